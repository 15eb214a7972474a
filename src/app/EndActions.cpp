#include "app/EndActions.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "component/FileClaims.h"

namespace app {

namespace {

bool Same(const struct stat& St, const TFileIdentity& Id) {
  return Id.Known && S_ISREG(St.st_mode) && St.st_dev == Id.Device && St.st_ino == Id.Inode;
}

// Removes the part at Path only when it is still the file the task left and no process
// holds its lock (a conversion that took the name over writes under that lock). The lock
// is held through the removal. Empty on success, else why it stays.
std::string RemoveOwnPart(const std::string& Path, const TFileIdentity& Part) {
  const int fd = open(Path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT ? std::string() : Path + ": could not remove the unfinished part (" + std::strerror(errno) + ")";
  struct TClose {
    int Fd;
    ~TClose() { close(Fd); }
  } closer{fd};
  struct stat opened {}, named {};
  if (fstat(fd, &opened) != 0 || !Same(opened, Part))
    return Path + ": another file took the unfinished part's name; it is left as it is";
  if (flock(fd, LOCK_EX | LOCK_NB) != 0)
    return Path + ": another conversion is writing this file now; it is left as it is";
  // The name must still lead to the file locked here.
  if (lstat(Path.c_str(), &named) != 0 || !Same(named, Part))
    return Path + ": another file took the unfinished part's name; it is left as it is";
  if (unlink(Path.c_str()) != 0)
    return Path + ": could not remove the unfinished part (" + std::strerror(errno) + ")";
  return {};
}

void AddNote(task_end::TEndActions& Actions, const std::string& Text) {
  if (Text.empty()) return;
  Actions.Note += (Actions.Note.empty() ? "" : "; ") + Text;
}

}  // namespace

TFileIdentity IdentityNow(const std::string& Path) {
  TFileIdentity id;
  struct stat st {};
  if (!Path.empty() && stat(Path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    id.Known = true;
    id.Device = st.st_dev;
    id.Inode = st.st_ino;
  }
  return id;
}

task_end::TEndActions ApplyRecordedEnd(const TRecordedEnd& Recorded, const task_end::TEndSwitches& Switches) {
  task_end::TTaskEnd end = Recorded.End;
  task_end::TEndSwitches switches = Switches;
  task_end::TEndActions mine;
  // The stopped part goes here, under its lock; the shared policy only reports on it.
  if (end.Outcome == task_end::TOutcome::Stopped && switches.RemoveUnfinished && !end.KeptPart.empty() &&
      TFileClaims::IsTemporary(end.KeptPart)) {
    const std::string why = RemoveOwnPart(end.KeptPart, Recorded.Part);
    mine.PartRemoved = why.empty();
    AddNote(mine, why);
    end.KeptPart.clear();
  }
  switches.RemoveUnfinished = false;
  if (end.Outcome == task_end::TOutcome::Done && switches.TrashSource && !end.InputPath.empty()) {
    if (!Recorded.SourceUsedBy.empty()) {
      AddNote(mine, end.InputPath + ": the source is not moved to the trash: " + Recorded.SourceUsedBy +
                        " of the list still converts it");
      switches.TrashSource = false;
    } else if (Recorded.Input.Known && !IdentityNow(end.InputPath).SameAs(Recorded.Input)) {
      AddNote(mine, end.InputPath + ": the source is not moved to the trash: another file took its name while it "
                                    "was converted");
      switches.TrashSource = false;
    }
  }
  task_end::TEndActions actions = task_end::Apply(end, switches);
  actions.PartRemoved = mine.PartRemoved;
  if (!mine.Note.empty()) actions.Note = actions.Note.empty() ? mine.Note : mine.Note + "; " + actions.Note;
  return actions;
}

}  // namespace app
