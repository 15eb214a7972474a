#include "app/ActionState.h"

namespace app {
namespace {

// One cell of the table: leave the action as it is, switch it on or off, or on only
// while rows remain in the list.
enum TCell : char { Keep, On, Off, Rows };

constexpr TCell Table[9][RunActionCount] = {
    //  Add   Remove Clear Start Stop  Pause Resume
    {On, Off, Off, Off, Off, Off, Off},          // 0 window creation
    {Keep, On, On, On, Keep, Keep, Keep},        // 1 a task added
    {On, Off, Off, Off, Keep, Keep, Keep},       // 2 Clear
    {Keep, Rows, Rows, Rows, Keep, Keep, Keep},  // 3 Remove
    {Off, Off, Off, Off, On, On, Off},           // 4 Start
    {Keep, Keep, Keep, Keep, Off, Keep, Keep},   // 5 Stop
    {Keep, Keep, Keep, Keep, Keep, Off, On},     // 6 Pause
    {Keep, Keep, Keep, Keep, Keep, On, Off},     // 7 Resume
    {Off, Off, On, Off, Off, Off, Off},          // 8 all tasks ended
};

}  // namespace

TRunActionStates NextActionStates(int State, const TRunActionStates& Current, bool RowsRemain) {
  if (State < 0 || State > 8) return Current;
  TRunActionStates next = Current;
  for (int a = 0; a < RunActionCount; ++a) {
    switch (Table[State][a]) {
      case Keep: break;
      case On: next[a] = true; break;
      case Off: next[a] = false; break;
      case Rows: next[a] = RowsRemain; break;
    }
  }
  return next;
}

}  // namespace app
