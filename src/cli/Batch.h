#pragma once
// Batches over many files and machines: the batch root, the stable split into shards,
// and folders given as inputs.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace cli {

// One shard of N: K from 0 to N-1.
struct TShard {
  int Index = 0;
  int Count = 1;
};

// "K/N" with N from 1 to 100000 and K below N.
std::optional<TShard> ParseShard(const std::string& Text);

// FNV-1a, 64 bits: the same on every machine and every run.
uint64_t StableHash(const std::string& Text);

// The shard a path relative to the batch root falls in.
bool InShard(const std::string& RelativePath, const TShard& Shard);

// The deepest folder that holds every one of Paths (absolute, lexically normal, with no
// trailing "/"); for a single file, its folder. Folders among Paths count as themselves.
std::string CommonFolder(const std::vector<std::string>& Paths, const std::vector<bool>& IsFolder);

// Path relative to Root when it lies under it; otherwise Path as it stands.
std::string RelativeTo(const std::string& Root, const std::string& Path);

// The media files under folders given with -r, and the folders that could not be read.
struct TFolderScan {
  std::vector<std::string> Files;
  std::vector<std::string> Unreadable;  // folders whose listing failed, with every file under them left out
};

// The files under Folder, searched through, that media::HasMediaExtension takes, or whose
// extension is unknown (or missing) and of which IsMedia (when given) says so; in name
// order (byte order of the whole path, so a folder's files come together). Links to
// folders are not followed; the folders of Skip (compared as files on disk) are not
// entered, nor are the temporary files of unfinished outputs taken. A folder that cannot
// be listed is noted and the walk goes on with the others.
TFolderScan MediaFilesUnder(const std::string& Folder, const std::function<bool(const std::string&)>& IsMedia = nullptr,
                            const std::vector<std::string>& Skip = {});

// Why Folder, which a walk could not list, cannot be searched, as a plain sentence.
std::string FolderReadError(const std::string& Folder);

}  // namespace cli
