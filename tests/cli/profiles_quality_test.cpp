// The command line with the constant-quality profiles: --quality within the profile's
// range converts and moves the size, anything else is a bad argument before anything
// converts; --list-profiles lists the new profiles after the old ones. And each newer
// profile's own encoder and muxer options reach the file beside the user's -O.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>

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

// The top-level boxes of an MP4 file, in order.
std::vector<std::string> TopLevelBoxes(const std::string& File) {
  std::ifstream in(File, std::ios::binary);
  std::vector<std::string> boxes;
  for (unsigned char head[16]; in.read(reinterpret_cast<char*>(head), 8);) {
    uint64_t size = (uint64_t(head[0]) << 24) | (uint64_t(head[1]) << 16) | (uint64_t(head[2]) << 8) | head[3];
    uint64_t header = 8;
    if (size == 1) {
      if (!in.read(reinterpret_cast<char*>(head + 8), 8)) break;
      size = 0;
      for (int i = 8; i < 16; ++i) size = size << 8 | head[i];
      header = 16;
    }
    boxes.emplace_back(reinterpret_cast<char*>(head + 4), 4);
    if (size < header) break;  // 0: to the end of the file
    in.seekg(std::streamoff(size - header), std::ios::cur);
  }
  return boxes;
}

std::string Head(const std::string& File, size_t Bytes) {
  std::ifstream in(File, std::ios::binary);
  std::string text(Bytes, '\0');
  in.read(text.data(), std::streamsize(Bytes));
  text.resize(size_t(in.gcount()));
  return text;
}

// The index ahead of the media, so that a player starts before the whole file is there.
bool IndexFirst(const std::string& File, const std::string&) {
  const std::vector<std::string> boxes = TopLevelBoxes(File);
  const auto moov = std::find(boxes.begin(), boxes.end(), "moov"), mdat = std::find(boxes.begin(), boxes.end(), "mdat");
  return moov != boxes.end() && mdat != boxes.end() && moov < mdat;
}

// Each profile whose own options the command line once dropped, converted with a user's
// -O beside them: the written file (or the encoder's report of its settings) shows the
// profile's options, and the user's value for its own name only.
TEST(CliQuality, ProfilesKeepTheirOwnOptionsBesideTheUsers) {
  setenv("SVT_LOG", "3", 1);  // the AV1 encoder reports its settings
  TTempFolder dir;
  // Every pattern matches a line of the log.
  const auto notIndexFirst = [](const std::string& File, const std::string& Log) { return !IndexFirst(File, Log); };
  const auto logHas = [](std::vector<const char*> Patterns) {
    return [Patterns](const std::string&, const std::string& Log) {
      return std::all_of(Patterns.begin(), Patterns.end(), [&](const char* Pattern) {
        const std::regex pattern(Pattern);
        std::istringstream lines(Log);
        for (std::string line; std::getline(lines, line);)
          if (std::regex_search(line, pattern)) return true;
        return false;
      });
    };
  };
  const struct {
    int Profile;
    std::vector<std::string> User;
    const char* Ext;
    std::function<bool(const std::string& File, const std::string& Log)> Holds;
    const char* What;
  } cases[] = {
      {18, {"-O", "g=50"}, ".mp4", IndexFirst, "moov before mdat (+faststart)"},
      {19, {"-O", "g=50"}, ".mp4", IndexFirst, "moov before mdat (+faststart)"},
      {27, {"-O", "g=50"}, ".mp4", IndexFirst, "moov before mdat (+faststart)"},
      {28, {"-O", "g=50"}, ".mp4", IndexFirst, "moov before mdat (+faststart)"},
      {29, {"-O", "g=50"}, ".mp4", IndexFirst, "moov before mdat (+faststart)"},
      {18, {"-O", "movflags=+use_metadata_tags"}, ".mp4", notIndexFirst, "the user's movflags in place of the profile's"},
      {20, {"-O", "g=50"}, ".webm",
       logHas({R"(VP8E_SET_CPUUSED:\s+4$)", R"(VP9E_SET_ROW_MT:\s+1$)", "Using deadline: 1000000$"}),
       "cpu-used 4, row-mt, good deadline"},
      {20, {"-O", "cpu-used=5"}, ".webm", logHas({R"(VP8E_SET_CPUUSED:\s+5$)", R"(VP9E_SET_ROW_MT:\s+1$)"}),
       "the user's cpu-used, the profile's row-mt"},
      {21, {"-O", "g=50"}, ".webm", logHas({R"(preset / tune / pred struct\s*:\s*8 /)"}), "preset 8"},
      {23, {"-O", "title=x"}, ".mp3", [](const std::string& F, const std::string&) {
         const std::string head = Head(F, 4096);
         return head.find("Xing") != std::string::npos && head.find("Info") == std::string::npos;
       },
       "a VBR header (Xing), not a constant-rate one (Info)"},
  };
  for (const auto& c : cases) {
    const std::string out = dir.Path() + "/p" + std::to_string(c.Profile) + c.Ext;
    std::vector<std::string> args = {"--log-level", "debug", "--overwrite", "-p", std::to_string(c.Profile), "-o", out};
    args.insert(args.end(), c.User.begin(), c.User.end());
    args.push_back(Media("clip.avi"));
    const TCliResult r = RunCli(args, "", nullptr, std::chrono::seconds(300));
    ASSERT_EQ(r.Status, 0) << c.Profile << "\n" << r.Err;
    EXPECT_TRUE(c.Holds(out, r.Err)) << "profile " << c.Profile << " " << ::testing::PrintToString(c.User) << ": "
                                     << c.What;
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
