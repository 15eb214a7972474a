// The split of a batch into shards: every input falls in exactly one shard of N, the same
// on every run, and the batch root that the hashed paths are relative to.
#include <gtest/gtest.h>

#include <map>

#include "cli/Batch.h"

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

}  // namespace
