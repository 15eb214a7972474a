#include "component/TaskEnd.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "component/FileClaims.h"
#include "engine/StagedOutput.h"

namespace fs = std::filesystem;

namespace task_end {

namespace {

std::string SystemText(int Errno) {
  std::string text = std::strerror(Errno);
  if (!text.empty()) text[0] = char(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

// The bytes of Path with everything but letters, digits, "-._~" and "/" escaped as in URLs.
std::string PercentEncoded(const std::string& Path) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : Path) {
    if (std::isalnum(c) || std::strchr("-._~/", c)) {
      out += char(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string LocalTimeText() {
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

// Makes Folder and its missing parents with mode 0700; false with Error set.
bool MakeFolders(const fs::path& Folder, std::string& Error) {
  fs::path made;
  for (const fs::path& part : Folder) {
    made /= part;
    if (mkdir(made.c_str(), 0700) == 0 || errno == EEXIST) continue;
    Error = made.string() + ": " + SystemText(errno);
    return false;
  }
  struct stat st {};
  if (stat(Folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    Error = Folder.string() + ": not a folder";
    return false;
  }
  return true;
}

// The device of Path, or of its nearest parent on disk.
bool DeviceOf(fs::path Path, dev_t& Device) {
  for (;;) {
    struct stat st {};
    if (stat(Path.c_str(), &st) == 0) {
      Device = st.st_dev;
      return true;
    }
    if (!Path.has_relative_path()) return false;
    Path = Path.parent_path();
  }
}

// The user's data folder: $XDG_DATA_HOME when absolute, else $HOME/.local/share; empty
// when neither gives one (a relative one would be under the current folder).
fs::path DataHome() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && data[0] == '/') return fs::path(data).lexically_normal();
  // The home folder itself must be there: only the folders under it are made.
  const char* home = std::getenv("HOME");
  struct stat st {};
  if (home && home[0] == '/' && stat(home, &st) == 0 && S_ISDIR(st.st_mode))
    return (fs::path(home) / ".local" / "share").lexically_normal();
  return {};
}

// The top folder of the file system that holds Path's folder: the last folder upwards
// on the same device.
fs::path TopFolder(const fs::path& Path, dev_t Device) {
  fs::path top = Path.parent_path();
  while (top.has_relative_path()) {
    struct stat st {};
    if (stat(top.parent_path().c_str(), &st) != 0 || st.st_dev != Device) break;
    top = top.parent_path();
  }
  return top;
}

// A folder of the trash: its files/ and info/ made as needed.
bool PrepareTrash(const fs::path& Trash, std::string& Error) {
  return MakeFolders(Trash / "files", Error) && MakeFolders(Trash / "info", Error);
}

}  // namespace

TOutcome OutcomeOf(bool Finished, bool Exception, bool Started) {
  if (Finished && !Exception) return TOutcome::Done;
  if (Exception) return TOutcome::Failed;
  return Started ? TOutcome::Stopped : TOutcome::NotStarted;
}

bool MoveToTrash(const std::string& Name, std::string& Error) {
  std::error_code ec;
  const fs::path path = fs::absolute(Name, ec).lexically_normal();
  struct stat st {};
  if (ec || Name.empty() || lstat(path.c_str(), &st) != 0) {
    Error = Name + ": " + SystemText(ec ? ec.value() : errno ? errno : ENOENT);
    return false;
  }
  // The home trash for a file on its file system, else the file system's own trash.
  fs::path trash;
  std::string infoPath;
  const fs::path data = DataHome();
  dev_t homeDevice = 0;
  if (!data.empty() && DeviceOf(data / "Trash", homeDevice) && homeDevice == st.st_dev) {
    trash = data / "Trash";
    infoPath = path.string();
  } else {
    const fs::path top = TopFolder(path, st.st_dev);
    trash = top / (".Trash-" + std::to_string(getuid()));
    if (mkdir(trash.c_str(), 0700) != 0 && errno != EEXIST) {
      Error = "cannot make the trash folder " + trash.string() + " (" + SystemText(errno) + ")";
      return false;
    }
    // Only a folder of ours, not a link to elsewhere.
    struct stat own {};
    if (lstat(trash.c_str(), &own) != 0 || !S_ISDIR(own.st_mode) || own.st_uid != getuid()) {
      Error = trash.string() + ": not a trash folder of this user";
      return false;
    }
    infoPath = path.lexically_relative(top).string();
  }
  std::string folderError;
  if (!PrepareTrash(trash, folderError)) {
    Error = "cannot make the trash folder (" + folderError + ")";
    return false;
  }

  const std::string stem = path.stem().string(), extension = path.extension().string();
  const std::string info = "[Trash Info]\nPath=" + PercentEncoded(infoPath) + "\nDeletionDate=" + LocalTimeText() + "\n";
  for (int n = 1; n < 10000; ++n) {
    const std::string name = n == 1 ? path.filename().string() : stem + "." + std::to_string(n) + extension;
    const fs::path infoFile = trash / "info" / (name + ".trashinfo");
    const fs::path target = trash / "files" / name;
    // The info file claims the name; it is made first, so that a trash never holds a
    // file without its record.
    const int fd = open(infoFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      Error = "cannot write in the trash " + trash.string() + " (" + SystemText(errno) + ")";
      return false;
    }
    const bool written = write(fd, info.data(), info.size()) == ssize_t(info.size());
    const int writeErrno = errno;
    if (close(fd) != 0 || !written) {
      unlink(infoFile.c_str());
      Error = "cannot write in the trash " + trash.string() + " (" + SystemText(written ? errno : writeErrno) + ")";
      return false;
    }
    // A file there without its record is left be: the next name is tried.
    if (engine_io::RenameNoReplace(path, target) == 0) return true;
    const int renameErrno = errno;
    unlink(infoFile.c_str());
    if (renameErrno == EEXIST) continue;
    Error = "cannot move it to the trash " + trash.string() + " (" + SystemText(renameErrno) + ")";
    return false;
  }
  Error = "the trash " + trash.string() + " has no free name for it";
  return false;
}

TEndActions Apply(const TTaskEnd& End, const TEndSwitches& Switches) {
  TEndActions actions;
  const std::string& part = End.KeptPart;
  // Only a temporary file of ours, never the final name, and never through a link.
  struct stat st {};
  const bool ownPart = !part.empty() && TFileClaims::IsTemporary(part) && lstat(part.c_str(), &st) == 0 &&
                       S_ISREG(st.st_mode) && (End.OutputPath.empty() || !TFileClaims::SameFile(part, End.OutputPath));
  if (End.Outcome == TOutcome::Stopped && Switches.RemoveUnfinished && ownPart) {
    if (unlink(part.c_str()) == 0) {
      actions.PartRemoved = true;
    } else {
      actions.Note = part + ": could not remove the unfinished part (" + SystemText(errno) + ")";
    }
  } else if (ownPart && End.Outcome != TOutcome::Done) {
    actions.Note = "the part converted is kept as " + part;
  }
  if (End.Outcome != TOutcome::Done || !Switches.TrashSource || End.InputPath.empty()) return actions;

  // The source goes only when its output is on disk under its final name, with content.
  struct stat out {};
  const bool outputThere = !End.OutputPath.empty() && stat(End.OutputPath.c_str(), &out) == 0 &&
                           S_ISREG(out.st_mode) && out.st_size > 0;
  const auto note = [&](const std::string& Text) {
    actions.Note += (actions.Note.empty() ? "" : "; ") + Text;
  };
  if (!outputThere) {
    note(End.InputPath + ": the source is not moved to the trash: the output " + End.OutputPath +
         " is missing or empty");
    return actions;
  }
  if (TFileClaims::SameFile(End.InputPath, End.OutputPath)) return actions;
  std::string error;
  if (MoveToTrash(End.InputPath, error))
    actions.SourceTrashed = true;
  else
    note(End.InputPath + ": could not move the source to the trash (" + error + ")");
  return actions;
}

}  // namespace task_end
