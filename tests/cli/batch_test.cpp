// Batches as users run them: the same command again after a killed run converts only
// what is missing; shards of one command split a batch with each input converted once;
// folders as inputs, with their sub-folders mirrored.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <sstream>

#include "cli/CliProcess.h"
#include "engine/StagedOutput.h"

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

// The names of the files under Folder, relative to it, in order.
std::vector<std::string> NamesUnder(const std::string& Folder) {
  std::vector<std::string> names;
  for (const auto& [name, size] : FilesUnder(Folder)) names.push_back(name);
  return names;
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
  // Two inputs of one stem: each is named by its whole name, s.avi_(new).mp4 and
  // s.mov_(new).mp4, in every run.
  fs::create_directory(Tmp / "out");
  for (const char* name : {"s.avi", "s.mov", "t.avi"}) fs::copy_file(Media("clip.avi"), Tmp / name);
  const std::vector<std::string> command = {"--skip-existing", "--output-folder", "out", "s.avi", "s.mov", "t.avi"};
  const TCliResult killed = RunCli(command, Tmp.Path(), [](pid_t Pid, const std::string& Out) {
    if (Out.find(": done ->") != std::string::npos) kill(Pid, SIGKILL);
  });
  ASSERT_EQ(killed.Signal, SIGKILL) << Describe(killed);
  ASSERT_TRUE(fs::exists(Tmp / "out/s.avi_(new).mp4")) << Describe(killed);
  ASSERT_FALSE(fs::exists(Tmp / "out/t.avi_(new).mp4")) << Describe(killed);
  const uintmax_t first = fs::file_size(Tmp / "out/s.avi_(new).mp4");
  // What a killed conversion leaves is never taken for a finished output (and is taken over).
  const TCliResult cut = RunCli({"-I", "re=1", "-o", "out/t.avi_(new).mp4", "t.avi"}, Tmp.Path(),
                                [](pid_t Pid, const std::string& Out) {
                                  if (Out.find('%') != std::string::npos) kill(Pid, SIGKILL);
                                });
  ASSERT_EQ(cut.Signal, SIGKILL) << Describe(cut);
  ASSERT_TRUE(fs::exists(engine_io::PartName(Tmp / "out/t.avi_(new).mp4"))) << Describe(cut);

  const TCliResult again = RunCli(command, Tmp.Path());
  EXPECT_EQ(again.Status, 0) << Describe(again);
  EXPECT_EQ(Count(again.Out, ": skipped,"), 1) << Describe(again);
  EXPECT_NE(again.Out.find("[1/3] s.avi: skipped, " + fs::canonical(Tmp / "out").string() + "/s.avi_(new).mp4 exists"),
            std::string::npos)
      << Describe(again);
  EXPECT_EQ(Count(again.Out, ": done ->"), 2) << Describe(again);
  const std::map<std::string, uintmax_t> files = FilesUnder(Tmp / "out");
  EXPECT_EQ(files.size(), 3u) << Describe(again);
  EXPECT_EQ(files.at("s.avi_(new).mp4"), first);
  EXPECT_GT(files.count("s.mov_(new).mp4") ? files.at("s.mov_(new).mp4") : 0, 1000u);
  EXPECT_GT(files.count("t.avi_(new).mp4") ? files.at("t.avi_(new).mp4") : 0, 1000u);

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
  const std::vector<std::string> names = NamesUnder(Tmp / "out");
  EXPECT_EQ(names, (std::vector<std::string>{"a/x.avi_(new).mp4", "a/y.avi_(new).mp4", "b/c/z.avi_(new).mp4",
                                             "b/c/z.mov_(new).mp4", "b/x.avi_(new).mp4", "w.avi_(new).mp4"}))
      << all;
}

// GNU parallel runs the shards of one command as it would on several machines sharing a
// folder; two local job slots stand in for two machines.
TEST_F(CliBatch, GnuParallelSplitsOneBatchOverTwoSlots) {
  if (std::system("command -v parallel >/dev/null 2>&1") != 0) GTEST_SKIP() << "GNU parallel is not installed";
  // As the README gives it, on an output folder that is not there yet: every shard makes it.
  fs::create_directories(Tmp / "in/sub");
  const std::vector<std::string> inputs = {"a.avi", "b.avi", "c.avi", "sub/d.avi", "sub/e.avi"};
  for (const std::string& input : inputs) fs::copy_file(Media("one_frame.avi"), Tmp / ("in/" + input));
  const std::string command = "parallel --will-cite -j 2 --halt now,fail=1 '" + std::string(TESSAVID_CLI) +
                              "' -q -r --skip-existing --shard {}/2 --output-folder '" + Tmp / "shared/converted" +
                              "' '" + Tmp / "in" + "' ::: 0 1 >'" + Tmp / "log.txt" + "' 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  const std::vector<std::string> names = NamesUnder(Tmp / "shared/converted");
  EXPECT_EQ(names, (std::vector<std::string>{"a.avi_(new).mp4", "b.avi_(new).mp4", "c.avi_(new).mp4",
                                             "sub/d.avi_(new).mp4", "sub/e.avi_(new).mp4"}));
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
  const size_t first = r.Out.find("[1/4] in/a.avi: done"), second = r.Out.find("[2/4] in/a/b.AVI: done"),
               third = r.Out.find("[4/4] in/b/deeper/c.avi: done");
  EXPECT_NE(r.Out.find("[3/4] in/b/camera0001: done"), std::string::npos) << Describe(r);
  EXPECT_NE(first, std::string::npos) << Describe(r);
  EXPECT_NE(second, std::string::npos) << Describe(r);
  EXPECT_NE(third, std::string::npos) << Describe(r);
  const std::vector<std::string> names = NamesUnder(Tmp / "out");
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

// -r takes what users call media (sound-only and MPEG files the demuxers declare no
// extension for, a file with no extension that holds pictures) and never what a run of the
// same command wrote beside it: run three times with --skip-existing it converts 5, 0, 0.
TEST_F(CliBatch, RecursiveTakesMediaButNotItsOwnOutputs) {
  fs::create_directories(Tmp / "in/sub");
  const std::pair<const char*, const char*> sources[] = {{"audio_only.wav", "in/a.wav"}, {"clip.mpg", "in/b.mpg"},
                                                         {"one_frame.avi", "in/x.avi"}, {"u8_mono.wav", "in/x.wav"},
                                                         {"one_frame.avi", "in/sub/camera"}};
  for (const auto& [media, name] : sources) fs::copy_file(Media(media), Tmp / name);
  std::ofstream(Tmp / "in/notes.txt") << "not media";
  // An unfinished output of ours and an old-style partial file, both playable, are no inputs.
  fs::copy_file(Media("clip.mp4"), Tmp / "in/sub/y_(new).mp4.tessavid.part");
  fs::copy_file(Media("clip.mp4"), Tmp / "in/sub/z_(new).mp4.part");
  const std::vector<std::string> command = {"-r", "--skip-existing", "in"};
  std::vector<int> converted;
  for (int run = 0; run < 3; ++run) {
    const TCliResult r = RunCli(command, Tmp.Path(), nullptr, std::chrono::seconds(180));
    EXPECT_EQ(r.Status, 0) << Describe(r);
    converted.push_back(Count(r.Out, ": done ->"));
    EXPECT_EQ(converted.back() + Count(r.Out, ": skipped,"), 5) << Describe(r);  // five inputs each time
    EXPECT_EQ(r.Out.find("/6] "), std::string::npos) << Describe(r);
    EXPECT_EQ(Count(r.Out, ": skipped,"), run == 0 ? 0 : 5) << Describe(r);
  }
  EXPECT_EQ(converted, (std::vector<int>{5, 0, 0}));
  const std::vector<std::string> names = NamesUnder(Tmp / "in");
  EXPECT_EQ(names, (std::vector<std::string>{"a.wav", "a.wav_(new).mp4", "b.mpg", "b.mpg_(new).mp4", "notes.txt",
                                             "sub/camera", "sub/camera_(new).mp4", "sub/y_(new).mp4.tessavid.part",
                                             "sub/z_(new).mp4.part", "x.avi", "x.avi_(new).mp4", "x.wav",
                                             "x.wav_(new).mp4"}));
}

// An output folder inside the searched folder is not searched, and is made when missing.
TEST_F(CliBatch, OutputFolderInsideTheTreeIsNotSearched) {
  fs::create_directories(Tmp / "in/sub");
  fs::copy_file(Media("one_frame.avi"), Tmp / "in/a.avi");
  fs::copy_file(Media("one_frame.avi"), Tmp / "in/sub/b.avi");
  for (int run = 0; run < 2; ++run) {
    const TCliResult r = RunCli({"-r", "--output-folder", "in/conv", "in"}, Tmp.Path());
    EXPECT_EQ(r.Status, 0) << Describe(r);
    EXPECT_EQ(Count(r.Out, ": done ->"), 2) << Describe(r);
    EXPECT_EQ(r.Out.find("/3] "), std::string::npos) << Describe(r);
  }
  const std::vector<std::string> names = NamesUnder(Tmp / "in/conv");
  // The second run named around the first one's outputs; nothing of conv/ became an input.
  EXPECT_EQ(names, (std::vector<std::string>{"a_(new).mp4", "a_(new_1).mp4", "sub/b_(new).mp4", "sub/b_(new_1).mp4"}));
}

// A folder that cannot be listed is reported as the plain sentence of a refused input,
// the rest is converted, and the run ends with status 1.
TEST_F(CliBatch, UnreadableFolderIsReportedAndTheRestConverts) {
  fs::create_directories(Tmp / "in/locked");
  fs::copy_file(Media("one_frame.avi"), Tmp / "in/a.avi");
  fs::copy_file(Media("one_frame.avi"), Tmp / "in/locked/b.avi");
  fs::copy_file(Media("one_frame.avi"), Tmp / "in/z.avi");
  fs::permissions(Tmp / "in/locked", fs::perms::none);
  // Root reads any folder: the program runs without the capabilities that allow it.
  const std::string prefix = geteuid() == 0 ? "setpriv --bounding-set -dac_override,-dac_read_search " : "";
  const auto run = [&](const std::string& Options, std::string& Out, std::string& Err) {
    const std::string command = "cd '" + Tmp.Path() + "' && " + prefix + "'" + TESSAVID_CLI + "' " + Options +
                                " -r in >out.txt 2>err.txt";
    const int status = std::system(command.c_str());
    std::stringstream out, err;
    out << std::ifstream(Tmp / "out.txt").rdbuf();
    err << std::ifstream(Tmp / "err.txt").rdbuf();
    Out = out.str();
    Err = err.str();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  std::string out, err;
  EXPECT_EQ(run("--skip-existing", out, err), 1) << out << err;
  fs::permissions(Tmp / "in/locked", fs::perms::owner_all);
  EXPECT_NE(err.find("in/locked: this folder cannot be searched for media files: permission denied"), std::string::npos)
      << err;
  EXPECT_EQ(Count(out, ": done ->"), 2) << out << err;
  EXPECT_TRUE(fs::exists(Tmp / "in/a.avi_(new).mp4"));
  EXPECT_TRUE(fs::exists(Tmp / "in/z.avi_(new).mp4"));

  fs::permissions(Tmp / "in/locked", fs::perms::none);
  EXPECT_EQ(run("--json --skip-existing", out, err), 1) << out << err;
  fs::permissions(Tmp / "in/locked", fs::perms::owner_all);
  std::map<std::string, std::string> outcomes;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (const auto object = ParseFlatObject(line); object.count("event") && object.at("event") == "ended")
      outcomes[object.at("file")] = object.at("outcome");
  EXPECT_EQ(outcomes.size(), 3u) << out;
  for (const auto& [file, outcome] : outcomes)
    EXPECT_EQ(outcome, file.find("locked") != std::string::npos ? "refused" : "skipped") << file;
}

// Shards started together name exactly as one whole batch run, whatever each one has
// written meanwhile: inputs of one stem in one folder.
TEST_F(CliBatch, ShardsStartedTogetherNameAsOneWholeRun) {
  fs::create_directories(Tmp / "in/a");
  const std::pair<const char*, const char*> sources[] = {
      {"clip.mpg", "in/x.mpg"},      {"one_frame.avi", "in/x.avi"},   {"audio_only.wav", "in/x.wav"},
      {"one_frame.avi", "in/x.mkv"}, {"one_frame.avi", "in/a/x.avi"}, {"u8_mono.wav", "in/a/x.wav"}};
  for (const auto& [media, name] : sources) fs::copy_file(Media(media), Tmp / name);
  // Input file -> output name relative to the output folder, from the "added" events.
  const auto names = [&](const TCliResult& R, const std::string& Folder, std::map<std::string, std::string>& Names) {
    std::istringstream lines(R.Out);
    for (std::string line; std::getline(lines, line);)
      if (const auto object = ParseFlatObject(line); object.count("event") && object.at("event") == "added")
        Names[object.at("file")] = fs::relative(object.at("output"), Folder).string();
  };
  std::map<std::string, std::string> whole, sharded;
  const TCliResult one = RunCli({"--json", "-r", "--skip-existing", "--output-folder", "whole", "in"}, Tmp.Path());
  EXPECT_EQ(one.Status, 0) << Describe(one);
  names(one, Tmp / "whole", whole);
  std::vector<std::future<TCliResult>> shards;
  for (int k = 0; k < 3; ++k)
    shards.push_back(std::async(std::launch::async, [&, k] {
      return RunCli({"--json", "-r", "--shard", std::to_string(k) + "/3", "--output-folder", "out", "in"}, Tmp.Path());
    }));
  for (std::future<TCliResult>& shard : shards) {
    const TCliResult r = shard.get();
    EXPECT_EQ(r.Status, 0) << Describe(r);
    names(r, Tmp / "out", sharded);
  }
  EXPECT_EQ(whole.size(), 6u);
  EXPECT_EQ(sharded, whole);
  EXPECT_EQ(FilesUnder(Tmp / "out").size(), 6u);
  // And a resumed whole run over the shards' outputs converts nothing again.
  const TCliResult resumed = RunCli({"-r", "--skip-existing", "--output-folder", "out", "in"}, Tmp.Path());
  EXPECT_EQ(resumed.Status, 0) << Describe(resumed);
  EXPECT_EQ(Count(resumed.Out, ": skipped,"), 6) << Describe(resumed);
}

// Only complete outputs of this command stand under a final name, each marked with its
// input. So --skip-existing takes anything else under an input's output name for a file
// of the user's: a file that does not open, one that is cut, one that lasts as long but
// carries no mark, and another input's output. Each is left alone and its input refused
// (exit 1) with a sentence naming it and --overwrite; with --overwrite it is replaced.
TEST_F(CliBatch, SkipExistingLeavesTheUsersFilesAlone) {
  for (const char* name : {"p.wav", "q.wav", "r.wav", "s.wav", "t.wav"}) fs::copy_file(Media("audio_only.wav"), Tmp / name);
  const TCliResult first = RunCli({"--skip-existing", "--output-folder", "made", "t.wav"}, Tmp.Path());
  ASSERT_EQ(first.Status, 0) << Describe(first);
  const uintmax_t size = fs::file_size(Tmp / "made/t.wav_(new).mp4");
  fs::create_directory(Tmp / "out");
  std::ofstream(Tmp / "out/p.wav_(new).mp4") << "my notes";                        // not media
  fs::copy_file(Tmp / "made/t.wav_(new).mp4", Tmp / "out/q.wav_(new).mp4");        // another input's output
  fs::copy_file(Tmp / "made/t.wav_(new).mp4", Tmp / "out/r.wav_(new).mp4");
  fs::resize_file(Tmp / "out/r.wav_(new).mp4", size / 2);                          // cut short
  fs::copy_file(Media("audio_only.mp3"), Tmp / "out/s.wav_(new).mp4");             // as long, but not ours
  const std::map<std::string, uintmax_t> users = FilesUnder(Tmp / "out");
  const std::vector<std::string> command = {"--skip-existing", "--output-folder", "out", "p.wav", "q.wav", "r.wav", "s.wav"};

  const TCliResult kept = RunCli(command, Tmp.Path());
  EXPECT_EQ(kept.Status, 1) << Describe(kept);
  EXPECT_EQ(Count(kept.Out, ": done ->") + Count(kept.Out, ": skipped,"), 0) << Describe(kept);
  const std::string out = fs::canonical(Tmp / "out").string();
  for (const char* reason : {"/p.wav_(new).mp4 is there but is not this input's complete output (it does not open",
                             "/q.wav_(new).mp4 is there but is not this input's complete output (it was converted from 't.wav'",
                             "/r.wav_(new).mp4 is there but is not this input's complete output (it",
                             "/s.wav_(new).mp4 is there but is not this input's complete output (it does not say which"})
    EXPECT_NE(kept.Err.find(out + reason), std::string::npos) << reason << "\n" << Describe(kept);
  EXPECT_EQ(Count(kept.Err, "it is left as it is: --overwrite replaces it"), 4) << Describe(kept);
  EXPECT_EQ(FilesUnder(Tmp / "out"), users);

  std::vector<std::string> overwrite = command;
  overwrite.insert(overwrite.begin(), "--overwrite");
  const TCliResult replaced = RunCli(overwrite, Tmp.Path());
  EXPECT_EQ(replaced.Status, 0) << Describe(replaced);
  EXPECT_EQ(Count(replaced.Out, ": done ->"), 4) << Describe(replaced);
  for (const auto& [name, bytes] : FilesUnder(Tmp / "out")) EXPECT_EQ(bytes, size) << name;
  // And the next run takes them as done.
  const TCliResult again = RunCli(command, Tmp.Path());
  EXPECT_EQ(again.Status, 0) << Describe(again);
  EXPECT_EQ(Count(again.Out, ": skipped,"), 4) << Describe(again);

  // A limited run's complete outputs last as long as the limit.
  const std::vector<std::string> limited = {"--skip-existing", "-O", "t=1", "--output-folder", "cut", "p.wav"};
  EXPECT_EQ(Count(RunCli(limited, Tmp.Path()).Out, ": done ->"), 1);
  const TCliResult limitedAgain = RunCli(limited, Tmp.Path());
  EXPECT_EQ(Count(limitedAgain.Out, ": skipped,"), 1) << Describe(limitedAgain);
}

// A folder that gains a file between two runs (the same stem, another extension, sorting
// first): the new file is converted, the old one skipped, each input converted once, and
// nothing is skipped that was not converted.
TEST_F(CliBatch, AFolderThatGainsAFileConvertsEachInputOnce) {
  fs::create_directory(Tmp / "in");
  fs::copy_file(Media("clip.mp4"), Tmp / "in/a.mp4");
  const std::vector<std::string> command = {"--json", "-r", "--skip-existing", "in"};
  const auto outcomes = [](const TCliResult& R) {
    std::map<std::string, std::string> ended;
    std::istringstream lines(R.Out);
    for (std::string line; std::getline(lines, line);)
      if (const auto object = ParseFlatObject(line); object.count("event") && object.at("event") == "ended")
        ended[object.at("file")] =
            object.at("outcome") + " " + fs::path(object.count("output") ? object.at("output") : "").filename().string();
    return ended;
  };
  const TCliResult first = RunCli(command, Tmp.Path());
  ASSERT_EQ(first.Status, 0) << Describe(first);
  EXPECT_EQ(outcomes(first), (std::map<std::string, std::string>{{"in/a.mp4", "done a.mp4_(new).mp4"}}));
  const uintmax_t size = fs::file_size(Tmp / "in/a.mp4_(new).mp4");
  fs::copy_file(Media("tracks.mkv"), Tmp / "in/a.mkv");
  const TCliResult second = RunCli(command, Tmp.Path());
  ASSERT_EQ(second.Status, 0) << Describe(second);
  EXPECT_EQ(outcomes(second), (std::map<std::string, std::string>{{"in/a.mkv", "done a.mkv_(new).mp4"},
                                                                   {"in/a.mp4", "skipped a.mp4_(new).mp4"}}));
  EXPECT_EQ(fs::file_size(Tmp / "in/a.mp4_(new).mp4"), size);
  const TCliResult third = RunCli(command, Tmp.Path());
  EXPECT_EQ(outcomes(third), (std::map<std::string, std::string>{{"in/a.mkv", "skipped a.mkv_(new).mp4"},
                                                                  {"in/a.mp4", "skipped a.mp4_(new).mp4"}}));
  const std::vector<std::string> names = NamesUnder(Tmp / "in");
  EXPECT_EQ(names, (std::vector<std::string>{"a.mkv", "a.mkv_(new).mp4", "a.mp4", "a.mp4_(new).mp4"}));
}

// A pipe, or a link to a device, under a name the run makes is refused before anything
// converts (no task is added, nothing opened through it), as -o refuses one; the run
// ends by itself with status 1.
TEST_F(CliBatch, SpecialFilesUnderMadeNamesAreRefusedBeforeConverting) {
  fs::create_directory(Tmp / "in");
  fs::copy_file(Media("one_frame.avi"), Tmp / "in/a.avi");
  fs::copy_file(Media("one_frame.avi"), Tmp / "in/b.avi");
  ASSERT_EQ(mkfifo((Tmp / "in/a_(new).mp4").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/null", (Tmp / "in/b_(new).mp4").c_str()), 0);
  ASSERT_EQ(mkfifo((Tmp / "in/a.avi_(new).mp4").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/null", (Tmp / "in/b.avi_(new).mp4").c_str()), 0);
  const std::vector<std::string> modes[] = {{"--overwrite"}, {"--skip-existing"}, {"--skip-existing", "--overwrite"}};
  for (const std::vector<std::string>& mode : modes) {
    SCOPED_TRACE(::testing::PrintToString(mode));
    std::vector<std::string> args = {"--json", "-r"};
    args.insert(args.end(), mode.begin(), mode.end());
    args.push_back("in");
    const TCliResult r = RunCli(args, Tmp.Path(), nullptr, std::chrono::seconds(120));
    ASSERT_FALSE(r.TimedOut) << Describe(r);
    EXPECT_EQ(r.Status, 1) << Describe(r);
    EXPECT_EQ(Count(r.Out, "\"event\":\"added\""), 0) << Describe(r);
    EXPECT_EQ(Count(r.Out, "\"outcome\":\"refused\""), 2) << Describe(r);
    EXPECT_EQ(Count(r.Out, "is a pipe, not a regular file: no output is written under that name"), 1) << Describe(r);
    EXPECT_EQ(Count(r.Out, "is a device, not a regular file: no output is written under that name"), 1) << Describe(r);
  }
  for (const char* name : {"in/a_(new).mp4", "in/a.avi_(new).mp4"}) EXPECT_TRUE(fs::is_fifo(Tmp / name)) << name;
  for (const char* name : {"in/b_(new).mp4", "in/b.avi_(new).mp4"}) EXPECT_TRUE(fs::is_symlink(Tmp / name)) << name;
  EXPECT_EQ(FilesUnder(Tmp / "in").size(), 2u);  // no part left beside them
}

// An input name of 250 bytes: its output name would pass the 255 bytes a name may have.
// It is shortened before converting (the run says so), keeps its extension, converts,
// and a resumed batch finds it under the same name.
TEST_F(CliBatch, AnOverlongOutputNameIsShortenedBeforeConverting) {
  fs::create_directory(Tmp / "in");
  const std::string name = std::string(246, 'l') + ".avi";
  fs::copy_file(Media("one_frame.avi"), Tmp / ("in/" + name));
  for (const std::vector<std::string>& mode : {std::vector<std::string>{"-r", "in"}, {"-r", "--skip-existing", "in"}}) {
    SCOPED_TRACE(mode[1]);
    const TCliResult r = RunCli(mode, Tmp.Path());
    EXPECT_EQ(r.Status, 0) << Describe(r);
    EXPECT_EQ(Count(r.Err, "the output's name would be too long for the file system; shortened to "), 1) << Describe(r);
    EXPECT_EQ(Count(r.Out, ": done ->"), 1) << Describe(r);
  }
  std::vector<std::string> outputs;
  for (const auto& [file, bytes] : FilesUnder(Tmp / "in"))
    if (file != name) outputs.push_back(file);
  ASSERT_EQ(outputs.size(), 2u);
  for (const std::string& output : outputs) {
    EXPECT_LE(output.size(), 255u) << output;
    EXPECT_EQ(output.substr(output.size() - 4), ".mp4");
    EXPECT_EQ(output.substr(0, 200), name.substr(0, 200));
  }
  const TCliResult again = RunCli({"-r", "--skip-existing", "in"}, Tmp.Path());
  EXPECT_EQ(again.Status, 0) << Describe(again);
  EXPECT_EQ(Count(again.Out, ": skipped,"), 1) << Describe(again);
}

}  // namespace
