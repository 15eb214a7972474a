#include "engine/StagedOutput.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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

std::string PartName(const std::string& Path) { return Path + ".part"; }

bool BeingWritten(const std::string& Path) {
  const int fd = open(PartName(Path).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  const bool locked = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return locked;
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
    default:
      return Path + ": " + std::strerror(Errno);
  }
}

std::string WriteErrorText(const std::string& Call, const std::string& OutputName, int AvError) {
  const int error = -AvError;
  if (error > 0 && error < 4096 && error != EINVAL && error != ENOMEM) {
    // A running job's container names its temporary file; the user knows the final one.
    std::string path = LocalPath(OutputName);
    if (path.size() > 5 && path.compare(path.size() - 5, 5, ".part") == 0) path.resize(path.size() - 5);
    return Call + ": " + DiskErrorText(path.empty() ? OutputName : path, error);
  }
  return media::OpenErrorText(Call, AvError);
}

TStagedOutput::TStagedOutput(TStagedOutput&& Other) noexcept
    : Final_(std::move(Other.Final_)), Part_(std::move(Other.Part_)), Lock_(std::exchange(Other.Lock_, -1)) {}

TStagedOutput& TStagedOutput::operator=(TStagedOutput&& Other) noexcept {
  if (this != &Other) {
    Discard();
    Final_ = std::move(Other.Final_);
    Part_ = std::move(Other.Part_);
    Lock_ = std::exchange(Other.Lock_, -1);
  }
  return *this;
}

std::string TStagedOutput::Begin(const std::string& FinalName, std::string& Error) {
  Discard();
  const std::string path = LocalPath(FinalName);
  struct stat st {};
  const bool exists = !path.empty() && stat(path.c_str(), &st) == 0;
  if (path.empty() || (exists && !S_ISREG(st.st_mode))) return FinalName;  // a URL, a device, a pipe

  const std::string part = PartName(path);
  // Not truncated before the lock is ours: another process may be writing it. A link
  // planted under the temporary name is not followed.
  const int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    Error = DiskErrorText(errno == ELOOP ? part : path, errno);
    return {};
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    Error = path + ": another conversion is writing it now";
    close(fd);
    return {};
  }
  // What is left there was an unfinished output of a job that is gone.
  if (ftruncate(fd, 0) != 0) {
    Error = DiskErrorText(path, errno);
    close(fd);
    return {};
  }
  // A replaced file keeps its permissions.
  if (exists) (void)fchmod(fd, st.st_mode & 07777);
  Final_ = path;
  Part_ = part;
  Lock_ = fd;
  return "file:" + part;
}

namespace {

// A rename that fails with EEXIST rather than replace; link and unlink where the file
// system has no such rename.
int RenameNoReplace(const std::string& From, const std::string& To) {
  if (renameat2(AT_FDCWD, From.c_str(), AT_FDCWD, To.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  if (link(From.c_str(), To.c_str()) != 0) return -1;
  unlink(From.c_str());
  return 0;
}

}  // namespace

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
  if ((Replace ? rename(Part_.c_str(), Final_.c_str()) : RenameNoReplace(Part_, Final_)) != 0) {
    if (errno == EEXIST) {
      Error = Final_ + ": another file took this name while converting; the output is kept as " + Part_;
      close(Lock_);
      Lock_ = -1;
      return false;
    }
    Error = DiskErrorText(Final_, errno);
    Discard();
    return false;
  }
  // The new name itself survives a power cut once the folder is on disk too.
  const int folder = open(FolderOf(Final_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    fsync(folder);
    close(folder);
  }
  close(Lock_);
  Lock_ = -1;
  return true;
}

void TStagedOutput::Discard() {
  if (Lock_ < 0) return;
  unlink(Part_.c_str());
  close(Lock_);
  Lock_ = -1;
}

}  // namespace engine_io
