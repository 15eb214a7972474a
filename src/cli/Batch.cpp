#include "cli/Batch.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iterator>
#include <string_view>

#include "cli/Arguments.h"
#include "media/MediaLibraries.h"

namespace cli {

namespace fs = std::filesystem;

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

uint64_t StableHash(const std::string& Text) {
  uint64_t hash = 14695981039346656037ull;
  for (const unsigned char c : Text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

bool InShard(const std::string& RelativePath, const TShard& Shard) {
  return StableHash(RelativePath) % uint64_t(Shard.Count) == uint64_t(Shard.Index);
}

std::string CommonFolder(const std::vector<std::string>& Paths, const std::vector<bool>& IsFolder) {
  std::optional<fs::path> common;
  for (size_t i = 0; i < Paths.size(); ++i) {
    const fs::path path(Paths[i]);
    if (!path.is_absolute()) continue;  // a URL has no folder
    const fs::path folder = i < IsFolder.size() && IsFolder[i] ? path : path.parent_path();
    if (!common) {
      common = folder;
      continue;
    }
    fs::path shared;
    for (auto a = common->begin(), b = folder.begin(); a != common->end() && b != folder.end() && *a == *b; ++a, ++b)
      shared /= *a;
    common = shared;
  }
  std::string root = common ? common->string() : std::string();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

std::string RelativeTo(const std::string& Root, const std::string& Path) {
  if (Root.empty()) return Path;
  const std::string prefix = Root == "/" ? Root : Root + "/";
  return Path.compare(0, prefix.size(), prefix) == 0 ? Path.substr(prefix.size()) : Path;
}

namespace {

// Demuxers of text (text art, subtitles) whose extensions name no audio or video: a
// folder's notes and subtitle files are not inputs.
constexpr const char* TextDemuxers[] = {"tty", "srt", "ass", "webvtt", "microdvd", "subviewer", "subviewer1", "sami",
                                        "realtext", "jacosub", "mpl2", "mpsub", "pjs", "stl", "vplayer", "lrc",
                                        "aqtitle", "scc", "sup", "vobsub"};

bool IsTextDemuxer(const char* Name) {
  return std::any_of(std::begin(TextDemuxers), std::end(TextDemuxers),
                     [&](const char* Text) { return std::string_view(Name) == Text; });
}

}  // namespace

std::set<std::string> MediaExtensions() {
  std::set<std::string> extensions;
  void* state = nullptr;
  while (const AVInputFormat* format = lib::av_demuxer_iterate(&state)) {
    if (!format->extensions || IsTextDemuxer(format->name)) continue;
    std::string list = format->extensions;
    std::transform(list.begin(), list.end(), list.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    for (size_t at = 0; at <= list.size();) {
      const size_t comma = std::min(list.find(',', at), list.size());
      if (comma > at) extensions.insert(list.substr(at, comma - at));
      at = comma + 1;
    }
  }
  return extensions;
}

std::vector<std::string> MediaFilesUnder(const std::string& Folder, const std::set<std::string>& Extensions,
                                         const std::function<bool(const std::string&)>& IsMedia) {
  std::vector<std::string> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(Folder, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::string extension = it->path().extension().string();
    if (extension.empty()) {  // camera and recorder dumps often have none: the libraries decide
      if (IsMedia && IsMedia(it->path().string())) files.push_back(it->path().lexically_normal().string());
      continue;
    }
    if (extension.size() < 2) continue;
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (Extensions.count(extension.substr(1))) files.push_back(it->path().lexically_normal().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace cli
