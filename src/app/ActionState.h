#pragma once
// The enabled state of the seven run actions of the main window, driven by a table of
// window states.
#include <array>

namespace app {

enum TRunAction { raAdd, raRemove, raClear, raStart, raStop, raPause, raResume, RunActionCount };

using TRunActionStates = std::array<bool, RunActionCount>;

// The window states that SetActionState takes.
enum TActionState {
  asCreated = 0,   // window creation
  asTaskAdded = 1,
  asCleared = 2,
  asRemoved = 3,
  asStarted = 4,
  asStopped = 5,
  asPaused = 6,
  asResumed = 7,
  asAllEnded = 8,
};

// The states after entering State from Current. RowsRemain answers the "on if rows
// remain" cells of state 3. A State outside 0..8 leaves everything unchanged.
TRunActionStates NextActionStates(int State, const TRunActionStates& Current, bool RowsRemain);

}  // namespace app
