// The split of a batch into shards: every input falls in exactly one shard of N, the same
// on every run, and the batch root that the hashed paths are relative to.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "cli/Batch.h"
#include "cli/TempFolder.h"
#include "media/MediaExtensions.h"

namespace {

TEST(CliShard, EveryInputFallsInExactlyOneShard) {
  std::vector<std::string> paths;
  for (int i = 0; i < 60; ++i) paths.push_back("sub" + std::to_string(i % 4) + "/clip " + std::to_string(i) + ".avi");
  for (const int n : {1, 2, 3, 7}) {
    std::map<std::string, int> owners;
    std::vector<int> sizes(size_t(n), 0);
    for (int k = 0; k < n; ++k)
      for (const std::string& path : paths)
        if (cli::InShard(path, {k, n})) {
          ++owners[path];
          ++sizes[size_t(k)];
        }
    for (const std::string& path : paths) EXPECT_EQ(owners[path], 1) << path << " in shards of " << n;
    // A hash that put everything in one shard would split nothing.
    for (int k = 0; k < n && n > 1; ++k) EXPECT_GT(sizes[size_t(k)], 0) << "shard " << k << " of " << n;
  }
  // Stable across runs and machines: FNV-1a 64 of known text.
  EXPECT_EQ(cli::StableHash(""), 14695981039346656037ull);
  EXPECT_EQ(cli::StableHash("a"), 0xaf63dc4c8601ec8cull);
}

TEST(CliShard, ParsesKOfN) {
  const struct {
    const char* Text;
    int K, N;  // N 0: refused
  } cases[] = {{"0/1", 0, 1}, {"2/3", 2, 3}, {"6/7", 6, 7}, {"3/3", 0, 0}, {"0/0", 0, 0}, {"-1/3", 0, 0},
               {"1", 0, 0},   {"/3", 0, 0},  {"1/", 0, 0},  {"a/3", 0, 0}, {"1/3x", 0, 0}};
  for (const auto& c : cases) {
    const std::optional<cli::TShard> shard = cli::ParseShard(c.Text);
    if (c.N == 0) {
      EXPECT_FALSE(shard) << c.Text;
      continue;
    }
    ASSERT_TRUE(shard) << c.Text;
    EXPECT_EQ(shard->Index, c.K);
    EXPECT_EQ(shard->Count, c.N);
  }
}

TEST(CliShard, BatchRootIsTheFolderThatHoldsAllInputs) {
  EXPECT_EQ(cli::CommonFolder({"/m/a/x.avi", "/m/a/b/y.avi", "/m/a/c/z.avi"}, {}), "/m/a");
  EXPECT_EQ(cli::CommonFolder({"/m/a/x.avi"}, {}), "/m/a");
  EXPECT_EQ(cli::CommonFolder({"/m/a", "/m/ab/y.avi"}, {true, false}), "/m");
  EXPECT_EQ(cli::CommonFolder({"/m/a/x.avi", "http://host/y.avi"}, {}), "/m/a");
  EXPECT_EQ(cli::CommonFolder({"/x.avi", "/m/y.avi"}, {}), "/");
  EXPECT_EQ(cli::RelativeTo("/m/a", "/m/a/b/y.avi"), "b/y.avi");
  EXPECT_EQ(cli::RelativeTo("/m/a", "/m/ab/y.avi"), "/m/ab/y.avi");
  EXPECT_EQ(cli::RelativeTo("/", "/m/y.avi"), "m/y.avi");
}

// What -r, folder drops and the "All media files" filter take: media by extension
// (the common ones that no demuxer declares too), text and pictures never, and anything
// else left to a probe.
TEST(CliFolders, MediaExtensionTable) {
  const struct {
    const char* Path;
    bool Media, Unknown;
  } cases[] = {
      {"/m/a.wav", true, false},   {"/m/a.MPG", true, false},     {"/m/a.mpv", true, false},
      {"/m/a.opus", true, false},  {"/m/a.wv", true, false},      {"/m/a.ts", true, false},
      {"/m/a.srt", false, false},  {"/m/a.txt", false, false},    {"/m/a.m3u8", false, false},
      {"/m/a.jpg", false, false},  {"/m/a.mp4.part", false, false}, {"/m/camera0001", false, true},
      {"/m/.hidden", false, true}, {"/m/a.xyz", false, true},     {"/m.d/a", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(media::HasMediaExtension(c.Path), c.Media) << c.Path;
    EXPECT_EQ(media::ExtensionUnknown(c.Path), c.Unknown) << c.Path;
  }
  const std::vector<std::string> all = media::MediaExtensions();
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

// The walk: media files in byte order, links to folders not followed, the output folder
// and our temporary files left out, files of unknown kind asked about.
TEST(CliFolders, WalkTakesMediaAndSkipsWhatIsNot) {
  namespace fs = std::filesystem;
  cli_test::TTempFolder tmp;
  for (const char* folder : {"in/b", "in/out", "elsewhere"}) fs::create_directories(tmp / folder);
  for (const char* file : {"in/z.wav", "in/a.mpg", "in/b/c.MTS", "in/b/notes.txt", "in/b/dump", "in/b/dump.bin",
                           "in/b/empty.bin", "in/out/x.avi", "in/x.mp4.tessavid.part", "elsewhere/e.avi"})
    std::ofstream(tmp / file) << "x";
  fs::create_directory_symlink(tmp / "elsewhere", tmp / "in/link");
  fs::create_symlink(tmp / "elsewhere/e.avi", tmp / "in/e.avi");
  std::vector<std::string> asked;
  const cli::TFolderScan scan = cli::MediaFilesUnder(
      tmp / "in",
      [&](const std::string& File) {
        asked.push_back(File);
        return File.find("empty") == std::string::npos;
      },
      {tmp / "./in/out"});
  EXPECT_EQ(scan.Files, (std::vector<std::string>{tmp / "in/a.mpg", tmp / "in/b/c.MTS", tmp / "in/b/dump",
                                                  tmp / "in/b/dump.bin", tmp / "in/e.avi", tmp / "in/z.wav"}));
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::string>{tmp / "in/b/dump", tmp / "in/b/dump.bin", tmp / "in/b/empty.bin"}));
  EXPECT_TRUE(scan.Unreadable.empty());
  // A folder that cannot be listed is noted, not dropped silently.
  const cli::TFolderScan missing = cli::MediaFilesUnder(tmp / "gone");
  EXPECT_EQ(missing.Unreadable, std::vector<std::string>{tmp / "gone"});
}

}  // namespace
