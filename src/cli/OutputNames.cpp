/*
 * Names batch outputs within the file system's name limit. NameLimit asks pathconf for the limit,
 * walking up to the nearest folder that exists. BatchFileName frees room for "_(new)" and the
 * extension, and FittedName shortens the input name into that room with a hash tag.
 * SpecialFileKind uses stat to say what other than a regular file stands under a name.
 */
#include "cli/OutputNames.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "cli/Batch.h"

namespace cli {

namespace fs = std::filesystem;

namespace {

constexpr const char* NewMark = "_(new)";
constexpr size_t DefaultNameLimit = 255;

}  // namespace

size_t NameLimit(const std::string& Folder) {
  // A mirrored sub-folder is made only as its first output is planned: ask its parent.
  for (fs::path folder = Folder.empty() ? fs::path(".") : fs::path(Folder);; folder = folder.parent_path()) {
    // pathconf returns -1 both when there is no limit and on error, so errno is cleared to tell
    // these apart.
    errno = 0;
    const long limit = pathconf(folder.c_str(), _PC_NAME_MAX);
    if (limit > 0) return size_t(limit);
    if (errno != ENOENT && errno != ENOTDIR) return DefaultNameLimit;
    // Stops at the root, or when a relative path has no parent left to try.
    if (!folder.has_relative_path() || folder == folder.parent_path()) return DefaultNameLimit;
  }
}

std::string FittedName(const std::string& Name, size_t Room) {
  if (Name.size() <= Room) return Name;
  char tag[16];
  std::snprintf(tag, sizeof tag, "~%08x", unsigned(StableHash(Name) & 0xffffffffu));
  const size_t tagSize = std::char_traits<char>::length(tag);
  // A Room smaller than the 9-byte tag keeps only the tag, which is then longer than Room.
  size_t keep = Room > tagSize ? Room - tagSize : 0;
  while (keep > 0 && (static_cast<unsigned char>(Name[keep]) & 0xC0) == 0x80) --keep;
  return Name.substr(0, keep) + tag;
}

std::string BatchFileName(const std::string& InputName, const std::string& Ext, size_t Limit, bool& Shortened) {
  // With ".mp4" the fixed part is 10 bytes, leaving 245 of a 255-byte limit for the input name.
  const size_t fixed = std::char_traits<char>::length(NewMark) + Ext.size();
  const size_t room = Limit > fixed ? Limit - fixed : 0;
  const std::string name = FittedName(InputName, room);
  Shortened = name != InputName;
  return name + NewMark + Ext;
}

std::string SpecialFileKind(const std::string& Name) {
  struct stat st {};
  // A missing name or a regular file gives the empty text.
  if (Name.empty() || stat(Name.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return {};
  if (S_ISDIR(st.st_mode)) return "a folder";
  if (S_ISFIFO(st.st_mode)) return "a pipe";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
  return "not a regular file";
}

}  // namespace cli
