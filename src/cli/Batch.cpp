/*
 * Supports batches split over processes and folders. ParseShard reads --shard's K/N, and InShard
 * places each path relative to the batch root by a hash of its text alone, so every machine given
 * the same inputs agrees on the split. CommonFolder finds that root and RelativeTo strips it from
 * a path. MediaFilesUnder walks the folders given with -r, and FolderReadError explains afterwards
 * why a folder the walk could not list failed.
 */
#include "cli/Batch.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "cli/Arguments.h"
#include "engine/StagedOutput.h"
#include "media/MediaExtensions.h"

namespace cli {

namespace fs = std::filesystem;

// A slash at position 0 means an empty K, and "1/2/3" fails because "2/3" is not all digits. K has
// at most 6 digits, so stoi cannot overflow, and must be below N: "3/3" is refused, while "0/1"
// keeps everything.
std::optional<TShard> ParseShard(const std::string& Text) {
  const size_t slash = Text.find('/');
  if (slash == std::string::npos || slash == 0) return std::nullopt;
  const std::optional<int> count = ParseCount(Text.substr(slash + 1), 100000);
  const std::string index = Text.substr(0, slash);
  if (!count || index.find_first_not_of("0123456789") != std::string::npos || index.size() > 6) return std::nullopt;
  const int k = std::stoi(index);
  if (k >= *count) return std::nullopt;
  return TShard{k, *count};
}

// Each byte is XORed in before the unsigned, wrapping multiply, so the result depends on the order
// of the bytes but not on the platform.
uint64_t StableHash(const std::string& Text) {
  uint64_t hash = 14695981039346656037ull;
  for (const unsigned char c : Text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

// With a Count of 1, every path leaves remainder 0, so shard 0/1 keeps all inputs.
bool InShard(const std::string& RelativePath, const TShard& Shard) {
  return StableHash(RelativePath) % uint64_t(Shard.Count) == uint64_t(Shard.Index);
}

std::string CommonFolder(const std::vector<std::string>& Paths, const std::vector<bool>& IsFolder) {
  std::optional<fs::path> common;
  for (size_t i = 0; i < Paths.size(); ++i) {
    const fs::path path(Paths[i]);
    // Relative paths are skipped, so with no absolute path the root comes out empty and RelativeTo
    // returns paths unchanged.
    if (!path.is_absolute()) continue;  // a URL has no folder
    const fs::path folder = i < IsFolder.size() && IsFolder[i] ? path : path.parent_path();
    if (!common) {
      common = folder;
      continue;
    }
    // Keeps the shared leading components: "/a/b" and "/a/c" share "/a", and absolute paths always
    // share at least "/".
    fs::path shared;
    for (auto a = common->begin(), b = folder.begin(); a != common->end() && b != folder.end() && *a == *b; ++a, ++b)
      shared /= *a;
    common = shared;
  }
  // Trailing '/' characters are trimmed, except for the root "/" itself.
  std::string root = common ? common->string() : std::string();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

std::string RelativeTo(const std::string& Root, const std::string& Path) {
  if (Root.empty()) return Path;
  // The prefix ends in '/', so "/ab/x" does not count as lying under "/a".
  const std::string prefix = Root == "/" ? Root : Root + "/";
  return Path.compare(0, prefix.size(), prefix) == 0 ? Path.substr(prefix.size()) : Path;
}

namespace {

// Identifies a folder by device and inode, so a Skip folder is recognised under any spelling or
// link.
struct TFolderId {
  dev_t Device;
  ino_t Inode;
  bool operator==(const TFolderId&) const = default;
};

}  // namespace

TFolderScan MediaFilesUnder(const std::string& Folder, const std::function<bool(const std::string&)>& IsMedia,
                            const std::vector<std::string>& Skip) {
  TFolderScan scan;
  std::vector<TFolderId> skip;
  for (const std::string& folder : Skip)
    if (struct stat st {}; stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) skip.push_back({st.st_dev, st.st_ino});
  // A stack of folders still to list. The walk is depth-first, but the final sort fixes the order,
  // and Folder itself is entered even when it is in Skip.
  std::vector<fs::path> folders = {fs::path(Folder).lexically_normal()};
  while (!folders.empty()) {
    const fs::path folder = std::move(folders.back());
    folders.pop_back();
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
      const std::string path = it->path().string();
      struct stat st {};
      // lstat does not follow links, so a link to a folder is not a directory here and is never
      // entered.
      if (lstat(path.c_str(), &st) != 0) continue;  // gone meanwhile
      if (S_ISDIR(st.st_mode)) {
        if (std::find(skip.begin(), skip.end(), TFolderId{st.st_dev, st.st_ino}) == skip.end())
          folders.push_back(it->path());
        continue;
      }
      // A link to a file counts as the file; links to folders are not followed.
      if (S_ISLNK(st.st_mode) && (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))) continue;
      // After the re-stat, a link to a regular file passes as that file; the temporary names of
      // unfinished outputs are dropped.
      if (!S_ISREG(st.st_mode) || engine_io::IsTemporaryName(path)) continue;
      // A known media extension is enough. An unknown or missing extension needs IsMedia, which is
      // asked only when given.
      if (media::HasMediaExtension(path) || (media::ExtensionUnknown(path) && IsMedia && IsMedia(path)))
        scan.Files.push_back(path);
    }
    // ec is set when opening the folder or a step of its listing fails.
    if (ec) scan.Unreadable.push_back(folder.string());
  }
  std::sort(scan.Files.begin(), scan.Files.end());
  std::sort(scan.Unreadable.begin(), scan.Unreadable.end());
  return scan;
}

std::string FolderReadError(const std::string& Folder) {
  std::error_code ec;
  for (fs::directory_iterator it(Folder, ec), end; !ec && it != end; it.increment(ec)) {
  }
  // The folder is listed again to get a current error; if it now lists, a fixed sentence is used
  // instead. The first letter is lowered so the reason continues the sentence.
  std::string reason = ec ? ec.message() : "it could not be read while the inputs were gathered";
  if (!reason.empty()) reason[0] = char(std::tolower(static_cast<unsigned char>(reason[0])));
  return "this folder cannot be searched for media files: " + reason;
}

}  // namespace cli
