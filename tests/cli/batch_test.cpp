// Batches as users run them: the same command again after a killed run converts only
// what is missing; shards of one command split a batch with each input converted once;
// folders as inputs, with their sub-folders mirrored.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "cli/CliProcess.h"

namespace {

namespace fs = std::filesystem;
using cli_test::Describe;
using cli_test::Media;
using cli_test::RunCli;
using cli_test::TCliResult;
using cli_test::TTempFolder;

int Count(const std::string& Text, const std::string& What) {
  int n = 0;
  for (size_t at = Text.find(What); at != std::string::npos; at = Text.find(What, at + 1)) ++n;
  return n;
}

// The files under Folder by their path relative to it.
std::map<std::string, uintmax_t> FilesUnder(const std::string& Folder) {
  std::map<std::string, uintmax_t> files;
  for (const auto& entry : fs::recursive_directory_iterator(Folder))
    if (entry.is_regular_file()) files[fs::relative(entry.path(), Folder).string()] = entry.file_size();
  return files;
}

// One JSON line as its members (strings unescaped for the simple cases used here,
// numbers and null as written); empty when the line is no flat JSON object.
std::map<std::string, std::string> ParseFlatObject(const std::string& Line) {
  std::map<std::string, std::string> members;
  size_t at = 0;
  const auto skip = [&] {
    while (at < Line.size() && Line[at] == ' ') ++at;
  };
  const auto text = [&](std::string& Out) {
    if (Line[at] != '"') return false;
    for (++at; at < Line.size() && Line[at] != '"'; ++at) {
      if (Line[at] == '\\') ++at;
      Out += Line[at];
    }
    return at++ < Line.size();
  };
  if (Line.empty() || Line[at++] != '{') return {};
  for (;;) {
    skip();
    std::string key, value;
    if (!text(key)) return {};
    skip();
    if (Line[at++] != ':') return {};
    skip();
    if (Line[at] == '"') {
      if (!text(value)) return {};
    } else {
      while (at < Line.size() && Line[at] != ',' && Line[at] != '}') value += Line[at++];
      if (value != "null" && value.find_first_not_of("-0123456789.") != std::string::npos) return {};
    }
    members[key] = value;
    skip();
    if (at >= Line.size()) return {};
    if (Line[at] == '}') return at + 1 == Line.size() ? members : std::map<std::string, std::string>{};
    if (Line[at++] != ',') return {};
  }
}

class CliBatch : public ::testing::Test {
 protected:
  TTempFolder Tmp;
};

TEST_F(CliBatch, SkipExistingAfterAKilledRunConvertsOnlyTheRest) {
  // Two inputs named alike: the rule names them s_(new).mp4 and s_(new_1).mp4 in every run.
  fs::create_directory(Tmp / "out");
  for (const char* name : {"s.avi", "s.mov", "t.avi"}) fs::copy_file(Media("clip.avi"), Tmp / name);
  const std::vector<std::string> command = {"--skip-existing", "--output-folder", "out", "s.avi", "s.mov", "t.avi"};
  const TCliResult killed = RunCli(command, Tmp.Path(), [](pid_t Pid, const std::string& Out) {
    if (Out.find(": done ->") != std::string::npos) kill(Pid, SIGKILL);
  });
  ASSERT_EQ(killed.Signal, SIGKILL) << Describe(killed);
  ASSERT_TRUE(fs::exists(Tmp / "out/s_(new).mp4")) << Describe(killed);
  ASSERT_FALSE(fs::exists(Tmp / "out/t_(new).mp4")) << Describe(killed);
  const uintmax_t first = fs::file_size(Tmp / "out/s_(new).mp4");
  // What a killed conversion leaves is never taken for a finished output.
  std::ofstream(Tmp / "out/t_(new).mp4.part") << "cut short";

  const TCliResult again = RunCli(command, Tmp.Path());
  EXPECT_EQ(again.Status, 0) << Describe(again);
  EXPECT_EQ(Count(again.Out, ": skipped,"), 1) << Describe(again);
  EXPECT_NE(again.Out.find("[1/3] s.avi: skipped, " + fs::canonical(Tmp / "out").string() + "/s_(new).mp4 exists"),
            std::string::npos)
      << Describe(again);
  EXPECT_EQ(Count(again.Out, ": done ->"), 2) << Describe(again);
  const std::map<std::string, uintmax_t> files = FilesUnder(Tmp / "out");
  EXPECT_EQ(files.size(), 3u) << Describe(again);
  EXPECT_EQ(files.at("s_(new).mp4"), first);
  EXPECT_GT(files.count("s_(new_1).mp4") ? files.at("s_(new_1).mp4") : 0, 1000u);
  EXPECT_GT(files.count("t_(new).mp4") ? files.at("t_(new).mp4") : 0, 1000u);

  // Once everything is there, the same command converts nothing and succeeds.
  const TCliResult done = RunCli(command, Tmp.Path());
  EXPECT_EQ(done.Status, 0) << Describe(done);
  EXPECT_EQ(Count(done.Out, ": skipped,"), 3) << Describe(done);
  EXPECT_EQ(FilesUnder(Tmp / "out"), files);
}

TEST_F(CliBatch, ShardsConvertEachInputOnce) {
  // Same stems in different folders, and names alike in one folder.
  const std::vector<std::string> inputs = {"a/x.avi", "a/y.avi", "b/x.avi", "b/c/z.avi", "b/c/z.mov", "w.avi"};
  fs::create_directories(Tmp / "in/b/c");
  fs::create_directories(Tmp / "in/a");
  fs::create_directory(Tmp / "out");
  for (const std::string& input : inputs) fs::copy_file(Media("one_frame.avi"), Tmp / ("in/" + input));
  std::string all;
  const int shards = 3;
  for (int k = 0; k < shards; ++k) {
    const TCliResult r = RunCli({"-r", "--shard", std::to_string(k) + "/" + std::to_string(shards), "--output-folder",
                                 Tmp / "out", Tmp / "in"});
    EXPECT_EQ(r.Status, 0) << Describe(r);
    all += r.Out;
  }
  EXPECT_EQ(Count(all, ": done ->"), int(inputs.size())) << all;
  const std::map<std::string, uintmax_t> files = FilesUnder(Tmp / "out");
  std::vector<std::string> names;
  for (const auto& [name, size] : files) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"a/x_(new).mp4", "a/y_(new).mp4", "b/c/z_(new).mp4",
                                             "b/c/z_(new_1).mp4", "b/x_(new).mp4", "w_(new).mp4"}))
      << all;
}

// GNU parallel runs the shards of one command as it would on several machines sharing a
// folder; two local job slots stand in for two machines.
TEST_F(CliBatch, GnuParallelSplitsOneBatchOverTwoSlots) {
  if (std::system("command -v parallel >/dev/null 2>&1") != 0) GTEST_SKIP() << "GNU parallel is not installed";
  fs::create_directories(Tmp / "in/sub");
  fs::create_directory(Tmp / "out");
  const std::vector<std::string> inputs = {"a.avi", "b.avi", "c.avi", "sub/d.avi", "sub/e.avi"};
  for (const std::string& input : inputs) fs::copy_file(Media("one_frame.avi"), Tmp / ("in/" + input));
  const std::string command = "parallel --will-cite -j 2 --halt now,fail=1 '" + std::string(TESSAVID_CLI) +
                              "' -q -r --shard {}/2 --output-folder '" + Tmp / "out" + "' '" + Tmp / "in" +
                              "' ::: 0 1 >'" + Tmp / "log.txt" + "' 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::vector<std::string> names;
  for (const auto& [name, size] : FilesUnder(Tmp / "out")) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"a_(new).mp4", "b_(new).mp4", "c_(new).mp4", "sub/d_(new).mp4",
                                             "sub/e_(new).mp4"}));
}

// --json: every line of standard output is one JSON object; the events of a converted
// clip and of a refused file carry their figures, and a summary ends the run.
TEST_F(CliBatch, JsonLinesCarryTheRunsEvents) {
  std::ofstream(Tmp / "notes.avi") << "not a video";
  const TCliResult r = RunCli({"--json", "--output-folder", Tmp.Path(), Media("clip.avi"), Tmp / "notes.avi"});
  EXPECT_EQ(r.Status, 1) << Describe(r);
  std::map<std::string, std::vector<std::map<std::string, std::string>>> events;
  std::istringstream lines(r.Out);
  for (std::string line; std::getline(lines, line);) {
    const auto object = ParseFlatObject(line);
    ASSERT_FALSE(object.empty()) << line;
    events[object.at("event")].push_back(object);
  }
  ASSERT_EQ(events["added"].size(), 1u) << r.Out;
  EXPECT_EQ(events["added"][0].at("output"), Tmp / "clip_(new).mp4");
  ASSERT_FALSE(events["progress"].empty()) << r.Out;
  const auto& last = events["progress"].back();
  EXPECT_EQ(last.at("input"), "1");
  EXPECT_GT(std::stod(last.at("percent")), 0.0);
  EXPECT_EQ(last.at("total_ms"), "2040");
  ASSERT_EQ(events["ended"].size(), 2u) << r.Out;
  std::map<std::string, std::map<std::string, std::string>> ended;
  for (const auto& e : events["ended"]) ended[e.at("outcome")] = e;
  EXPECT_EQ(ended["done"].at("output"), Tmp / "clip_(new).mp4");
  EXPECT_EQ(std::stoll(ended["done"].at("size")), int64_t(fs::file_size(Tmp / "clip_(new).mp4")));
  EXPECT_EQ(ended["refused"].at("file"), Tmp / "notes.avi");
  EXPECT_NE(ended["refused"].at("error").find("not a media file"), std::string::npos);
  ASSERT_EQ(events["summary"].size(), 1u);
  const auto& summary = events["summary"][0];
  EXPECT_EQ(summary.at("inputs"), "2");
  EXPECT_EQ(summary.at("done"), "1");
  EXPECT_EQ(summary.at("refused"), "1");
  EXPECT_EQ(summary.at("status"), "1");
}

TEST_F(CliBatch, RecursiveTakesMediaFilesInNameOrderAndMirrorsFolders) {
  fs::create_directories(Tmp / "in/b/deeper");
  fs::create_directories(Tmp / "in/a");
  fs::create_directories(Tmp / "in/empty");
  for (const char* name : {"in/b/deeper/c.avi", "in/a/b.AVI", "in/a.avi"}) fs::copy_file(Media("one_frame.avi"), Tmp / name);
  std::ofstream(Tmp / "in/notes.txt") << "not media";
  std::ofstream(Tmp / "in/b/readme") << "not media";
  fs::copy_file(Media("one_frame.avi"), Tmp / "in/b/camera0001");  // no extension: probed
  std::ofstream(Tmp / "in/b/deeper/c.srt") << "1\n00:00:00,000 --> 00:00:01,000\nsubtitle\n";
  fs::create_directory(Tmp / "out");
  const TCliResult r = RunCli({"-r", "--output-folder", "out", "in"}, Tmp.Path());
  EXPECT_EQ(r.Status, 0) << Describe(r);
  const size_t first = r.Out.find("[1/4] a.avi: done"), second = r.Out.find("[2/4] b.AVI: done"),
               third = r.Out.find("[4/4] c.avi: done");
  EXPECT_NE(r.Out.find("[3/4] camera0001: done"), std::string::npos) << Describe(r);
  EXPECT_NE(first, std::string::npos) << Describe(r);
  EXPECT_NE(second, std::string::npos) << Describe(r);
  EXPECT_NE(third, std::string::npos) << Describe(r);
  const std::map<std::string, uintmax_t> files = FilesUnder(Tmp / "out");
  std::vector<std::string> names;
  for (const auto& [name, size] : files) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"a/b_(new).mp4", "a_(new).mp4", "b/camera0001_(new).mp4",
                                             "b/deeper/c_(new).mp4"}))
      << Describe(r);

  // Without -r a folder is still refused; a folder with no media is an error.
  const TCliResult plain = RunCli({"--output-folder", "out", "in"}, Tmp.Path());
  EXPECT_EQ(plain.Status, 1) << Describe(plain);
  EXPECT_NE(plain.Err.find("is a directory"), std::string::npos) << Describe(plain);
  const TCliResult empty = RunCli({"-r", "in/empty"}, Tmp.Path());
  EXPECT_EQ(empty.Status, 1) << Describe(empty);
  EXPECT_NE(empty.Err.find("no media files"), std::string::npos) << Describe(empty);
}

}  // namespace
