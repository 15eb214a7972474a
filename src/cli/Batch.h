#pragma once
// Batches over many files and machines: the batch root, the stable split into shards,
// and folders given as inputs.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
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

// The lower-case file extensions the loaded demuxers declare.
std::set<std::string> MediaExtensions();

// The files under Folder, searched through, whose extension is one of Extensions, in name
// order (byte order of the whole path, so a folder's files come together); links to
// folders are not followed.
// A file without an extension counts when IsMedia (when given) says so of it.
std::vector<std::string> MediaFilesUnder(const std::string& Folder, const std::set<std::string>& Extensions,
                                         const std::function<bool(const std::string&)>& IsMedia = nullptr);

}  // namespace cli
