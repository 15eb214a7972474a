#include "engine/StagedOutput.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

#include "media/Helpers.h"

namespace engine_io {

namespace {

namespace fs = std::filesystem;

// "proto:..." as the media library reads a name: a scheme of letters, digits, "+", "-", ".".
bool HasScheme(const std::string& Name) {
  const size_t colon = Name.find(':');
  if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(Name[0]))) return false;
  for (size_t i = 1; i < colon; ++i) {
    const char c = Name[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

std::string FolderOf(const std::string& Path) {
  const std::string folder = fs::path(Path).parent_path().string();
  return folder.empty() ? "." : folder;
}

}  // namespace

std::string LocalPath(const std::string& Name) {
  std::string path = Name;
  if (path.rfind("file:", 0) == 0)
    path.erase(0, 5);
  else if (HasScheme(path))
    return {};
  if (path.empty()) return {};
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  return ec ? path : absolute.lexically_normal().string();
}

namespace {

constexpr const char* TemporarySuffix = ".tessavid.part";
constexpr size_t MaxNameBytes = 255;  // NAME_MAX of the common Linux file systems

// FNV-1a, 32 bits: a short stable tag for a name that had to be shortened.
uint32_t NameHash(const std::string& Text) {
  uint32_t h = 2166136261u;
  for (const unsigned char c : Text) h = (h ^ c) * 16777619u;
  return h;
}

// A descriptor and a name that lead to one file: the name was not replaced meanwhile.
bool SameFile(int Fd, const std::string& Name) {
  struct stat a {}, b {};
  return fstat(Fd, &a) == 0 && lstat(Name.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

std::string PartName(const std::string& Path, int Choice) {
  const fs::path path(Path);
  std::string base = path.filename().string();
  const std::string suffix = (Choice > 0 ? "." + std::to_string(Choice) : std::string()) + TemporarySuffix;
  if (base.size() + suffix.size() > MaxNameBytes) {
    char tag[16];
    std::snprintf(tag, sizeof tag, "~%08x", NameHash(base));
    size_t keep = MaxNameBytes - suffix.size() - std::strlen(tag);
    // Not inside a UTF-8 sequence.
    while (keep > 0 && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) --keep;
    base = base.substr(0, keep) + tag;
  }
  return (path.parent_path() / (base + suffix)).string();
}

bool IsTemporaryName(const std::string& Path) {
  const size_t n = std::strlen(TemporarySuffix);
  return Path.size() > n && Path.compare(Path.size() - n, n, TemporarySuffix) == 0;
}

namespace {

// The numbered temporary names tried after the first one.
constexpr int kPartChoices = 16;

// The refusals of Begin that other runs' work causes (see HandedOver).
constexpr const char* kBeingWritten = ": another conversion is writing it now";
constexpr const char* kAppeared = ": a file took this name as the conversion started; it is left as it is";

}  // namespace

bool BeingWritten(const std::string& Path) {
  for (int choice = 0; choice < kPartChoices; ++choice) {
    const int fd = open(PartName(Path, choice).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    const bool locked = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    if (locked) return true;
  }
  return false;
}

THandedOver HandedOver(const std::string& ErrorText) {
  if (ErrorText.find(kBeingWritten) != std::string::npos) return THandedOver::BeingWritten;
  if (ErrorText.find(kAppeared) != std::string::npos) return THandedOver::Appeared;
  return THandedOver::No;
}

std::string DiskErrorText(const std::string& Path, int Errno) {
  switch (Errno) {
    case ENOSPC:
    case EDQUOT:
      return Path + ": disk full";
    case EACCES:
    case EPERM:
      return FolderOf(Path) + ": permission denied";
    case EROFS:
      return FolderOf(Path) + ": read-only file system";
    case EMFILE:
    case ENFILE:
      return Path + ": too many open files";
    case ENOENT:
    case ENOTDIR:
      return FolderOf(Path) + ": no such folder";
    case EFBIG:
      return Path + ": file too large for the file system";
    case EIO:
      return Path + ": input/output error (the disk may be failing)";
    case ENOLCK:
      return FolderOf(Path) + ": no file locks available (a network share without its lock service?)";
    default:
      return Path + ": " + std::strerror(Errno);
  }
}

std::string WriteErrorText(const std::string& Call, const std::string& OutputName, int AvError) {
  const int error = -AvError;
  if (error > 0 && error < 4096 && error != EINVAL && error != ENOMEM) {
    // A running job's container names its temporary file; the user knows the final one.
    std::string path = LocalPath(OutputName);
    if (IsTemporaryName(path)) path.resize(path.size() - std::strlen(TemporarySuffix));
    return Call + ": " + DiskErrorText(path.empty() ? OutputName : path, error);
  }
  return media::OpenErrorText(Call, AvError);
}

TStagedOutput::TStagedOutput(TStagedOutput&& Other) noexcept
    : Final_(std::move(Other.Final_)),
      Part_(std::move(Other.Part_)),
      Kept_(std::move(Other.Kept_)),
      Note_(std::move(Other.Note_)),
      Lock_(std::exchange(Other.Lock_, -1)) {}

TStagedOutput& TStagedOutput::operator=(TStagedOutput&& Other) noexcept {
  if (this != &Other) {
    Discard();
    Final_ = std::move(Other.Final_);
    Part_ = std::move(Other.Part_);
    Kept_ = std::move(Other.Kept_);
    Note_ = std::move(Other.Note_);
    Lock_ = std::exchange(Other.Lock_, -1);
  }
  return *this;
}

namespace {

enum class TClaim { Created, Exists, TakeNext, Retry, Busy, Failed };

// The mark of a part that a later conversion of its output may take over. Its value names
// the file itself, by its device, inode and birth time, so that another file (a copy of a
// part, mark and all, even one that got the inode number of a part removed) is no part.
constexpr const char* kPartMark = "user.tessavid.part";

std::string MarkValue(int Fd) {
  struct statx st {};
  if (statx(Fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &st) != 0) return {};
  const bool born = st.stx_mask & STATX_BTIME;
  return std::to_string(st.stx_dev_major) + ":" + std::to_string(st.stx_dev_minor) + ":" + std::to_string(st.stx_ino) +
         ":" + std::to_string(born ? st.stx_btime.tv_sec : 0) + "." + std::to_string(born ? st.stx_btime.tv_nsec : 0);
}

// Where the file system keeps no such attributes the part goes unmarked: no conversion
// takes it over then, and the next one writes under the next name.
void MarkPart(int Fd) {
  const std::string value = MarkValue(Fd);
  if (!value.empty()) (void)fsetxattr(Fd, kPartMark, value.data(), value.size(), 0);
}

void UnmarkPart(int Fd) { (void)fremovexattr(Fd, kPartMark); }

bool MarkedAsOurs(int Fd) {
  char value[128];
  const ssize_t n = fgetxattr(Fd, kPartMark, value, sizeof value);
  return n > 0 && std::string(value, size_t(n)) == MarkValue(Fd);
}

// Makes Part a new file of ours, locked and marked. Where the file system can, it is made
// without a name, locked and marked, and only then linked in under Part, so that no other
// process ever sees it unlocked; elsewhere it is created exclusively and locked at once.
// A lock that fails for any reason but "held" is reported, and the new file goes.
TClaim CreatePart(const std::string& Part, int& Fd, int& Errno) {
  if (const int anonymous = open(FolderOf(Part).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666); anonymous >= 0) {
    if (flock(anonymous, LOCK_EX | LOCK_NB) != 0) {
      Errno = errno;
      close(anonymous);
      return TClaim::Failed;
    }
    MarkPart(anonymous);
    const std::string byFd = "/proc/self/fd/" + std::to_string(anonymous);
    if (linkat(AT_FDCWD, byFd.c_str(), AT_FDCWD, Part.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      Fd = anonymous;
      return TClaim::Created;
    }
    Errno = errno;
    close(anonymous);
    if (Errno == EEXIST) return TClaim::Exists;
    if (Errno == ENAMETOOLONG) return TClaim::TakeNext;
    // No /proc, or a file system that links no such file in: made by its name below.
  }
  Fd = open(Part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (Fd < 0) {
    Errno = errno;
    return Errno == EEXIST ? TClaim::Exists : Errno == ENAMETOOLONG ? TClaim::TakeNext : TClaim::Failed;
  }
  if (flock(Fd, LOCK_EX | LOCK_NB) != 0) {
    Errno = errno;
    if (SameFile(Fd, Part)) unlink(Part.c_str());
    close(Fd);
    Fd = -1;
    // Held: another run opened it between the creation and the lock; it leaves it alone.
    return Errno == EWOULDBLOCK ? TClaim::Retry : TClaim::Failed;
  }
  MarkPart(Fd);
  return TClaim::Created;
}

// A file is under Part already. Another process holding it is another conversion writing
// the output. It is taken over only when it is a part of ours whose conversion stopped or
// was killed (marked, a regular file of this user with no other link, held by nobody): it
// is then removed and made anew, never truncated. Anything else stays for the user.
TClaim TakeOver(const std::string& Part, int& Errno) {
  const int old = open(Part.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (old < 0) return errno == ENOENT ? TClaim::Retry : TClaim::TakeNext;  // a link, another user's file
  struct stat st {};
  if (fstat(old, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != geteuid()) {
    close(old);
    return TClaim::TakeNext;
  }
  if (flock(old, LOCK_EX | LOCK_NB) != 0) {
    Errno = errno;
    close(old);
    return Errno == EWOULDBLOCK ? TClaim::Busy : TClaim::Failed;
  }
  const bool ours = MarkedAsOurs(old);
  if (ours && SameFile(old, Part)) unlink(Part.c_str());
  close(old);
  return ours ? TClaim::Retry : TClaim::TakeNext;
}

TClaim ClaimPart(const std::string& Part, int& Fd, int& Errno) {
  const TClaim made = CreatePart(Part, Fd, Errno);
  return made == TClaim::Exists ? TakeOver(Part, Errno) : made;
}

void SyncFolderOf(const std::string& Path) {
  const int folder = open(FolderOf(Path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return;
  fsync(folder);
  close(folder);
}

}  // namespace

// A rename that fails with EEXIST rather than replace: link and unlink where the file
// system has no such rename, and where it has no links either, a rename after checking
// that the name is free (the one way left to finish the output there).
int RenameNoReplace(const std::string& From, const std::string& To) {
  if (renameat2(AT_FDCWD, From.c_str(), AT_FDCWD, To.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
  if (link(From.c_str(), To.c_str()) == 0) {
    unlink(From.c_str());
    return 0;
  }
  if (errno == EEXIST) return -1;
  struct stat st {};
  if (lstat(To.c_str(), &st) == 0) {
    errno = EEXIST;
    return -1;
  }
  return rename(From.c_str(), To.c_str());
}

std::string TStagedOutput::Begin(const std::string& FinalName, std::string& Error, bool Replace) {
  Discard();
  Kept_.clear();
  Note_.clear();
  const std::string path = LocalPath(FinalName);
  if (path.empty()) return FinalName;  // a URL
  struct stat st {};
  // Written through, such a link would make a file wherever it points.
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && stat(path.c_str(), &st) != 0) {
    Error = path + ": a symbolic link that leads to no file has this name; the output is not written through it";
    return {};
  }
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return FinalName;  // a device, a pipe

  int choice = 0, fd = -1, error = 0;
  for (int attempt = 0; attempt < 64 && choice < kPartChoices; ++attempt) {
    const std::string part = PartName(path, choice);
    switch (ClaimPart(part, fd, error)) {
      case TClaim::Created:
        Final_ = path;
        Part_ = part;
        Lock_ = fd;
        // Checked while the part is held: a conversion that finished this output gave it
        // its final name before it let its part go.
        if (!Replace && lstat(path.c_str(), &st) == 0) {
          Discard();
          Error = path + kAppeared;
          return {};
        }
        if (choice > 0)
          Note_ = PartName(path) + ": left as it is (not a part of a stopped conversion of ours); the output is written as " +
                  part + " until it is finished";
        // The writer opens the very file created and locked here, whatever its name
        // meets meanwhile.
        if (const std::string byFd = "/proc/self/fd/" + std::to_string(fd); access(byFd.c_str(), F_OK) == 0)
          return "file:" + byFd;
        return "file:" + part;
      case TClaim::TakeNext:
        ++choice;
        break;
      case TClaim::Exists:
      case TClaim::Retry:
        break;
      case TClaim::Busy:
        Error = path + kBeingWritten;
        return {};
      case TClaim::Failed:
        Error = DiskErrorText(error == ELOOP ? part : path, error);
        return {};
    }
  }
  Error = path + ": no temporary name is free beside it (" + PartName(path) + " and others are taken)";
  return {};
}

bool TStagedOutput::PartStillThere(std::string& Error) const {
  if (SameFile(Lock_, Part_)) return true;
  struct stat st {};
  const std::string folder = FolderOf(Final_);
  Error = stat(folder.c_str(), &st) != 0
              ? folder + ": the output folder was removed while converting; the output went with it"
              : Part_ + ": the temporary file was moved or removed while converting; the output is not kept";
  return false;
}

bool TStagedOutput::Commit(bool Replace, std::string& Error) {
  if (Lock_ < 0) return true;
  struct stat st {};
  if (fsync(Lock_) != 0 || fstat(Lock_, &st) != 0) {
    Error = DiskErrorText(Final_, errno);
    Discard();
    return false;
  }
  if (st.st_size == 0) {  // nothing to keep; what was under the final name stays
    Discard();
    return true;
  }
  // Never renames whatever else took the temporary name meanwhile.
  if (!PartStillThere(Error)) {
    Release();
    return false;
  }
  // A complete output is no part to take over, under whichever name it ends.
  UnmarkPart(Lock_);
  // A replaced file keeps its permissions; set now that the writer is done with it.
  struct stat old {};
  if (Replace && stat(Final_.c_str(), &old) == 0 && S_ISREG(old.st_mode)) (void)fchmod(Lock_, old.st_mode & 07777);
  if ((Replace ? rename(Part_.c_str(), Final_.c_str()) : RenameNoReplace(Part_, Final_)) != 0) {
    const int error = errno;
    if (!PartStillThere(Error)) {
      Release();
      return false;
    }
    Error = error == EEXIST ? Final_ + ": another file took this name while converting; the output is kept as " + Part_
                            : DiskErrorText(Final_, error) + "; the output is kept as " + Part_;
    Kept_ = Part_;
    Release();
    return false;
  }
  // The new name itself survives a power cut once the folder is on disk too.
  SyncFolderOf(Final_);
  Release();
  return true;
}

std::string TStagedOutput::Keep(bool Resumable) {
  if (Lock_ < 0) return {};
  struct stat st {};
  std::string gone;
  if (fsync(Lock_) != 0 || fstat(Lock_, &st) != 0 || st.st_size == 0 || !PartStillThere(gone)) {
    Discard();
    return {};
  }
  if (!Resumable) UnmarkPart(Lock_);
  SyncFolderOf(Part_);
  Kept_ = Part_;
  Release();
  return Kept_;
}

void TStagedOutput::Release() {
  if (Lock_ < 0) return;
  close(Lock_);
  Lock_ = -1;
}

void TStagedOutput::Discard() {
  if (Lock_ < 0) return;
  // Only while the name still leads to the file this job wrote.
  if (SameFile(Lock_, Part_)) unlink(Part_.c_str());
  Release();
}

}  // namespace engine_io
