#pragma once
// What happens to a task's files when it ends, the same for the window and the command
// line. The engine gives an output its final name only when the conversion ran to the
// end of its input; a stopped, cut or failed conversion leaves its part (if any) under
// the temporary name. Here the caller's switches act on that: the unfinished part is
// removed on request, and the source goes to the user's trash only after a complete
// conversion whose output is on disk.
#include <string>

namespace task_end {

enum class TOutcome { Done, Failed, Stopped, NotStarted };

// From the component's end event: finished, failed, and whether the task had started.
TOutcome OutcomeOf(bool Finished, bool Exception, bool Started);

struct TTaskEnd {
  TOutcome Outcome = TOutcome::NotStarted;
  std::string InputPath;   // local path of the source, empty for a URL
  std::string OutputPath;  // local final path of the output, empty for a URL
  std::string KeptPart;    // the unfinished part under its temporary name, empty when none
};

struct TEndSwitches {
  bool RemoveUnfinished = false;  // "delete target file when cancelled"
  bool TrashSource = false;       // "move the source to the trash" after a complete conversion
};

struct TEndActions {
  bool PartRemoved = false;
  bool SourceTrashed = false;
  // Plain words for the user when something is left or could not be done, e.g. "the
  // part converted is kept as X" or "X: could not move the source to the trash (...)".
  std::string Note;
};

// Never removes or replaces anything but the task's own unfinished part and, after a
// complete conversion, moves the source to the trash.
TEndActions Apply(const TTaskEnd& End, const TEndSwitches& Switches);

// Moves Path to the user's trash as the freedesktop.org trash specification says: the
// home trash ($XDG_DATA_HOME/Trash, created with its files/ and info/ folders when
// missing) for a file on the same file system, the top folder's .Trash-UID otherwise.
// Never deletes, never copies into the current folder. False with Error set.
bool MoveToTrash(const std::string& Path, std::string& Error);

}  // namespace task_end
