#include "component/PassLogFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* kPrefix = "tessavid-passes-";  // also in /tmp, beside other programs' folders
constexpr const char* kLockName = "lock";
// A lock file younger than this may belong to a folder whose owner has not locked it yet.
constexpr time_t kLockGraceSeconds = 60;

std::vector<fs::path> Candidates() {
  std::vector<fs::path> Folders;
  if (const char* Cache = std::getenv("XDG_CACHE_HOME"); Cache && *Cache == '/')
    Folders.push_back(fs::path(Cache) / "tessavid");
  else if (const char* Home = std::getenv("HOME"); Home && *Home == '/')
    Folders.push_back(fs::path(Home) / ".cache" / "tessavid");
  std::error_code Ec;
  if (fs::path Temp = fs::temp_directory_path(Ec); !Ec) Folders.push_back(Temp);
  return Folders;
}

// Removes the folders of ours under Parent whose owner is gone: a lock file that nobody
// holds and that is older than the grace. Anything else (no lock file, a link) stays.
void RemoveStale(const fs::path& Parent) {
  std::error_code Ec;
  for (const fs::directory_entry& Entry : fs::directory_iterator(Parent, Ec)) {
    if (Entry.path().filename().string().rfind(kPrefix, 0) != 0 || !Entry.is_directory(Ec) || Entry.is_symlink(Ec))
      continue;
    const int Fd = open((Entry.path() / kLockName).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (Fd < 0) continue;
    struct stat St {};
    const bool Old = fstat(Fd, &St) == 0 && S_ISREG(St.st_mode) && St.st_uid == getuid() &&
                     std::time(nullptr) - St.st_mtime > kLockGraceSeconds;
    if (Old && flock(Fd, LOCK_EX | LOCK_NB) == 0) fs::remove_all(Entry.path(), Ec);
    close(Fd);
  }
}

}  // namespace

std::unique_ptr<TPassLogFolder> TPassLogFolder::Create(std::string& Error) {
  int Code = 0;
  for (const fs::path& Parent : Candidates()) {
    std::error_code Ec;
    fs::create_directories(Parent, Ec);
    RemoveStale(Parent);
    // mkdtemp makes it ours alone (mode 0700) under a name nobody else holds.
    std::string Template = (Parent / (std::string(kPrefix) + "XXXXXX")).string();
    if (!mkdtemp(Template.data())) {
      Code = errno;
      continue;
    }
    const int Lock = open((fs::path(Template) / kLockName).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (Lock >= 0 && flock(Lock, LOCK_EX) == 0)
      return std::unique_ptr<TPassLogFolder>(new TPassLogFolder(Template, Lock));
    Code = errno;
    if (Lock >= 0) close(Lock);
    fs::remove_all(Template, Ec);
  }
  Error = std::string("no folder for the first pass's statistics could be made: ") + std::strerror(Code);
  return nullptr;
}

TPassLogFolder::~TPassLogFolder() {
  std::error_code Ec;
  fs::remove_all(Path_, Ec);
  close(Lock_);
}
