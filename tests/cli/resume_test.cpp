// A batch as a scheduler treats it: the same command in nested folders, cut again and
// again by SIGTERM, SIGINT and SIGKILL at random moments and run again with
// --skip-existing until a run ends by itself. Then the outputs are those of one
// uninterrupted run, each whole, nothing else is left, and no input was converted twice.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <sstream>

#include "cli/CliProcess.h"
#include "engine/DecodeCheck.h"

namespace {

namespace fs = std::filesystem;
using cli_test::Describe;
using cli_test::Ended;
using cli_test::Media;
using cli_test::RunCli;
using cli_test::TCliResult;
using cli_test::TTempFolder;

// The files under Folder by their path relative to it.
std::vector<std::string> FilesUnder(const std::string& Folder) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(Folder))
    if (!entry.is_directory()) files.push_back(fs::relative(entry.path(), Folder).string());
  std::sort(files.begin(), files.end());
  return files;
}

// Where the video and the audio of a file end, in seconds, as they decode again; both
// -1 when the file does not decode to its end without errors.
std::pair<double, double> Ends(const std::string& File) {
  const TFileReport report = DecodeFile(File);
  if (!report.Opened || report.DecodeErrors() > 0) return {-1, -1};
  const TStreamReport* video = report.First(AVMEDIA_TYPE_VIDEO);
  const TStreamReport* audio = report.First(AVMEDIA_TYPE_AUDIO);
  return {video ? video->End : 0, audio ? audio->End : 0};
}

TEST(CliResume, ABatchCutAgainAndAgainEndsAsOneWholeRun) {
  std::string error;
  ASSERT_TRUE(LoadLibrariesForTest(error)) << error;
  TTempFolder Tmp;
  // A dozen two-second inputs in nested folders; stems repeat within a folder and across
  // folders.
  const std::vector<std::pair<std::string, std::string>> inputs = {
      {"in/x.avi", "clip.avi"},     {"in/x.mpg", "clip.mpg"},       {"in/y.mp4", "clip.mp4"},
      {"in/a/x.avi", "clip.avi"},   {"in/a/z.mpg", "clip.mpg"},     {"in/a/b/x.mp4", "clip.mp4"},
      {"in/a/b/w.avi", "clip.avi"}, {"in/a/b/w.mkv", "multi.mkv"},  {"in/c/v.avi", "video_only.avi"},
      {"in/c/x.avi", "clip.avi"},   {"in/c/d/u.mpg", "clip.mpg"},   {"in/c/d/t.avi", "clip.avi"},
  };
  for (const auto& [name, media] : inputs) {
    fs::create_directories(fs::path(Tmp / name).parent_path());
    fs::copy_file(Media(media), Tmp / name);
  }
  const auto command = [](const std::string& Out, int Jobs) {
    return std::vector<std::string>{"--json", "-r", "--skip-existing", "-j", std::to_string(Jobs), "--size",
                                    "160x120", "--output-folder", Out, "in"};
  };
  const TCliResult whole = RunCli(command("ref", 2), Tmp.Path());
  ASSERT_EQ(whole.Status, 0) << Describe(whole);
  const std::vector<std::string> expected = FilesUnder(Tmp / "ref");
  ASSERT_EQ(expected.size(), inputs.size()) << Describe(whole);

  const char* const seedText = std::getenv("TESSAVID_RESUME_SEED");
  const unsigned seed = seedText ? unsigned(std::strtoul(seedText, nullptr, 10)) : std::random_device{}();
  std::printf("resume seed %u (set TESSAVID_RESUME_SEED to repeat)\n", seed);
  RecordProperty("seed", std::to_string(seed));
  std::mt19937 random(seed);
  const int kSignals[] = {SIGTERM, SIGINT, SIGKILL};

  std::map<std::string, int> doneRound;  // input as given -> the round that converted it
  bool ended = false;
  for (int round = 0; round < 40 && !ended; ++round) {
    SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round));
    const int jobs = 1 + int(random() % 2);
    const int signal = kSignals[random() % 3];
    // The cut comes after a random count of JSON lines (each event is one) of the inputs
    // converted, not skipped; after a dozen rounds every run may end by itself.
    const size_t cutAfter = round < 12 ? 1 + random() % 8 : 1000000;
    bool sent = false;
    const TCliResult r = RunCli(command("out", jobs), Tmp.Path(), [&](pid_t Pid, const std::string& Out) {
      const size_t lines = size_t(std::count(Out.begin(), Out.end(), '\n'));
      size_t skipped = 0;
      for (size_t at = Out.find("\"skipped\""); at != std::string::npos; at = Out.find("\"skipped\"", at + 1))
        ++skipped;
      if (!sent && lines >= cutAfter + skipped) {
        sent = true;
        kill(Pid, signal);
      }
    });
    ASSERT_FALSE(r.TimedOut) << Describe(r);
    const std::multimap<std::string, std::string> ends = Ended(r.Out);
    if (sent && signal != SIGKILL && r.Status != 0) {
      EXPECT_EQ(r.Status, 128 + signal) << Describe(r);
    }
    if (sent && signal == SIGKILL) {
      EXPECT_TRUE(r.Signal == SIGKILL || r.Status == 0) << Describe(r);
    }
    if (!sent || r.Status == 0) {
      ASSERT_EQ(r.Status, 0) << Describe(r);
      ended = true;
    }
    // The run that ends by itself accounts for every input.
    if (ended) {
      EXPECT_EQ(ends.size(), inputs.size()) << Describe(r);
    }
    std::printf("round %d: -j %d, %s after %zu lines: status %d, signal %d, %zu done\n", round, jobs,
                sent ? strsignal(signal) : "no signal", cutAfter, r.Status, r.Signal,
                size_t(std::count_if(ends.begin(), ends.end(), [](const auto& E) { return E.second == "done"; })));
    for (const auto& [file, outcome] : ends) {
      // A file converted in one round is recognised as whole in every later one that
      // reaches it (a stop leaves the inputs after it not started, unlooked at).
      if (doneRound.count(file) && outcome != "not_started") {
        EXPECT_EQ(outcome, "skipped") << file << " was done in round " << doneRound[file];
      }
      if (outcome == "done") doneRound.emplace(file, round);
      EXPECT_NE(outcome, "failed") << file << "\n" << Describe(r);
    }
  }
  ASSERT_TRUE(ended) << "no run ended by itself";

  // The same names as one whole run, nothing else (no temporary file) beside them or the
  // inputs, and each output as long as the whole run's.
  EXPECT_EQ(FilesUnder(Tmp / "out"), expected);
  EXPECT_EQ(FilesUnder(Tmp / "in").size(), inputs.size());
  for (const std::string& name : expected) {
    const auto [refVideo, refAudio] = Ends(Tmp / ("ref/" + name));
    const auto [video, audio] = Ends(Tmp / ("out/" + name));
    ASSERT_GT(refVideo, 1.5) << name;
    EXPECT_NEAR(video, refVideo, 0.081) << name;  // within two frames at 25 per second
    EXPECT_NEAR(audio, refAudio, 0.05) << name;
  }
}

}  // namespace
