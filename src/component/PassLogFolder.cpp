#include "component/PassLogFolder.h"

#include <dirent.h>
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
constexpr size_t kRandomPart = 6;                    // mkdtemp's XXXXXX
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

// A name that mkdtemp gave one of our folders: the prefix and six characters, nothing else.
bool IsOurName(const char* Name) {
  return std::strncmp(Name, kPrefix, std::strlen(kPrefix)) == 0 &&
         std::strlen(Name) == std::strlen(kPrefix) + kRandomPart && !std::strchr(Name, '/');
}

// A folder of ours as mkdtemp made it: a real folder (no link), of this user, mode 0700.
bool IsOurFolder(const struct stat& St) {
  return S_ISDIR(St.st_mode) && St.st_uid == geteuid() && (St.st_mode & 07777) == 0700;
}

// Removes the flat entries of the open folder Folder (files, never sub-folders or what
// lies under them), then the folder itself by its Name under Parent when it is empty.
void RemoveFlat(int Parent, const char* Name, int Folder) {
  const int Listing = dup(Folder);
  if (Listing < 0) return;
  DIR* Dir = fdopendir(Listing);
  if (!Dir) {
    close(Listing);
    return;
  }
  std::vector<std::string> Files;
  while (const dirent* Entry = readdir(Dir)) {
    struct stat St {};
    if (std::strcmp(Entry->d_name, ".") == 0 || std::strcmp(Entry->d_name, "..") == 0) continue;
    if (fstatat(Folder, Entry->d_name, &St, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(St.st_mode))
      Files.emplace_back(Entry->d_name);
  }
  closedir(Dir);
  for (const std::string& File : Files) unlinkat(Folder, File.c_str(), 0);
  unlinkat(Parent, Name, AT_REMOVEDIR);  // fails, harmlessly, unless empty
}

// Removes the folders of ours under Parent whose owner is gone: a lock file that nobody
// holds and that is older than the grace. A folder is looked at only when it is ours
// alone (see IsOurFolder), through descriptors that follow no link, and only its flat
// entries go. Anything else (no lock file, a link, another user's folder) stays.
void RemoveStale(const fs::path& Parent) {
  const int ParentFd = open(Parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (ParentFd < 0) return;
  std::vector<std::string> Names;
  if (const int Listing = dup(ParentFd); Listing >= 0) {
    if (DIR* Dir = fdopendir(Listing)) {
      while (const dirent* Entry = readdir(Dir))
        if (IsOurName(Entry->d_name)) Names.emplace_back(Entry->d_name);
      closedir(Dir);
    } else {
      close(Listing);
    }
  }
  for (const std::string& Name : Names) {
    struct stat Named {}, Opened {};
    if (fstatat(ParentFd, Name.c_str(), &Named, AT_SYMLINK_NOFOLLOW) != 0 || !IsOurFolder(Named)) continue;
    const int Folder = openat(ParentFd, Name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (Folder < 0) continue;
    // The folder opened is the one looked at, not one put under its name meanwhile.
    if (fstat(Folder, &Opened) != 0 || !IsOurFolder(Opened) || Opened.st_dev != Named.st_dev ||
        Opened.st_ino != Named.st_ino) {
      close(Folder);
      continue;
    }
    const int Lock = openat(Folder, kLockName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat St {};
    const bool Old = Lock >= 0 && fstat(Lock, &St) == 0 && S_ISREG(St.st_mode) && St.st_uid == geteuid() &&
                     std::time(nullptr) - St.st_mtime > kLockGraceSeconds;
    if (Old && flock(Lock, LOCK_EX | LOCK_NB) == 0) RemoveFlat(ParentFd, Name.c_str(), Folder);
    if (Lock >= 0) close(Lock);
    close(Folder);
  }
  close(ParentFd);
}

// Removes the flat entries of the folder at Path and the folder, never following a link.
void RemoveOwn(const std::string& Path) {
  const fs::path Folder(Path);
  const int Parent = open(Folder.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Parent < 0) return;
  const std::string Name = Folder.filename().string();
  if (const int Fd = openat(Parent, Name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); Fd >= 0) {
    RemoveFlat(Parent, Name.c_str(), Fd);
    close(Fd);
  }
  close(Parent);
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
    RemoveOwn(Template);
  }
  Error = std::string("no folder for the first pass's statistics could be made: ") + std::strerror(Code);
  return nullptr;
}

TPassLogFolder::~TPassLogFolder() {
  RemoveOwn(Path_);
  close(Lock_);
}
