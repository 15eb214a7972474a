// The command line with the constant-quality profiles: --quality within the profile's
// range converts and moves the size, anything else is a bad argument before anything
// converts; --list-profiles lists the new profiles after the old ones.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/CliProcess.h"
#include "cli/TempFolder.h"

using namespace cli_test;

namespace {

namespace fs = std::filesystem;

std::string Media(const std::string& Name) { return std::string(TESSAVID_TEST_MEDIA_DIR) + "/" + Name; }

TEST(CliQuality, SetsTheConstantQualityOfTheProfile) {
  TTempFolder dir;
  const std::string fine = dir.Path() + "/fine.mp4", coarse = dir.Path() + "/coarse.mp4";
  for (const auto& [quality, out] : {std::pair{"16", fine}, std::pair{"40", coarse}}) {
    const TCliResult r = RunCli({"-q", "-p", "18", "--quality", quality, "-o", out, Media("clip.mp4")});
    ASSERT_EQ(r.Status, 0) << r.Err;
  }
  EXPECT_GT(fs::file_size(fine), 3 * fs::file_size(coarse) / 2);
}

TEST(CliQuality, RefusesWhatTheProfileCannotTake) {
  TTempFolder dir;
  const struct {
    std::vector<std::string> Args;
    const char* Says;
  } cases[] = {
      {{"-p", "10", "--quality", "20"}, "profile 10 (MP4 MPEG-4 AVC Video (*.mp4)) has no constant quality"},
      {{"-p", "18", "--quality", "52"}, "takes 0 to 51 (lower is better)"},
      {{"-p", "20", "--quality", "64"}, "takes 0 to 63"},
      {{"-p", "18", "--video-bitrate", "800"}, "has a constant quality; it takes --quality"},
      {{"-p", "18", "--quality", "-1"}, "--quality"},
      {{"--raw", "--quality", "20"}, "--raw uses no profile"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.Args;
    for (const std::string& more : {std::string("-o"), dir.Path() + "/x.mp4", Media("clip.mp4")}) args.push_back(more);
    const TCliResult r = RunCli(args);
    EXPECT_EQ(r.Status, 2) << ::testing::PrintToString(c.Args) << r.Err;
    EXPECT_NE(r.Err.find(c.Says), std::string::npos) << r.Err;
    EXPECT_FALSE(fs::exists(dir.Path() + "/x.mp4"));
  }
}

TEST(CliQuality, ListsTheNewProfilesAfterTheOldOnes) {
  const TCliResult r = RunCli({"--list-profiles"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  for (const char* line : {"*  0: MP4 MPEG-4 Video (*.mp4)\n", "  17: MPEG-2/SVCD/DVD Video (*.mpg)\n",
                           "  18: MP4 H.264 + AAC (*.mp4) - Plays everywhere\n", "  21: WebM AV1 + Opus (*.webm)\n",
                           "  22: Matroska - Keep everything (*.mkv)\n", "  25: FLAC Sound only - Lossless (*.flac)\n",
                           "  29: Fits in 50 MB - MP4 H.264 + AAC (*.mp4)\n"})
    EXPECT_NE(r.Out.find(line), std::string::npos) << line << r.Out;
}

}  // namespace
