#pragma once
// The preferences' end-of-task switches as the window applies them, some time after the
// task ended and while other rows of the list may read the same source: each acts only
// on the very file the task recorded (by device and inode, and under the part's own lock),
// never on whatever holds its name by then, and the source stays while a row still
// needs it.
#include <string>

#include "component/Converter.h"
#include "component/TaskEnd.h"

namespace app {

struct TRecordedEnd {
  task_end::TTaskEnd End;
  TFileIdentity Input;  // the source as the task was given it
  TFileIdentity Part;   // the unfinished part as the task left it
  // Another row of the list that has not ended and reads the same source ("row 3"),
  // empty when none.
  std::string SourceUsedBy;
};

task_end::TEndActions ApplyRecordedEnd(const TRecordedEnd& Recorded, const task_end::TEndSwitches& Switches);

// The identity of the file at Path now (links followed), unknown when none is there.
TFileIdentity IdentityNow(const std::string& Path);

}  // namespace app
