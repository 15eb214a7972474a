// What was on disk before a run is never lost, and what a run leaves under a final name
// is a complete file: tessavid-cli as a child process, with the ways users lose files
// (an input of the same run named as an output, a "file:" spelling, a failed overwrite,
// a killed process, a full disk, an input cut short).
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <thread>

#include "cli/CliProcess.h"
#include "media/AVProbe.h"
#include "media/Helpers.h"
#include "media/MediaLibraries.h"

namespace {

namespace fs = std::filesystem;
using cli_test::Describe;
using cli_test::Ended;
using cli_test::Media;
using cli_test::RunCli;
using cli_test::TCliResult;
using cli_test::TTempFolder;


std::string Bytes(const std::string& File) {
  std::ifstream in(File, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Duration in ms as the probe reads the file again; -1 when it does not open.
int64_t DurationMs(const std::string& File) {
  TAVProbe probe;
  if (!probe.LoadFile("file:" + File)) return -1;
  TFileInfo info;
  probe.GetFileInfo(info);
  return info.Duration / 1000;
}

// The files of a folder whose names end in ".part".
int PartFiles(const std::string& Folder) {
  int n = 0;
  for (const auto& entry : fs::directory_iterator(Folder)) n += entry.path().extension() == ".part";
  return n;
}

class CliDataSafety : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(LoadMediaLibraries(media::LibraryFolder(), true)) << MediaLibraryError(); }
  int FilesUnderTmp() const {
    return int(std::distance(fs::directory_iterator(Tmp.Path()), fs::directory_iterator()));
  }
  TTempFolder Tmp;
};

TEST_F(CliDataSafety, AnInputOfTheRunIsNeverAnOutput) {
  // An earlier output converted again with --overwrite: the rule's next name is taken
  // by an input, so the outputs go elsewhere and every input stays as it was.
  fs::create_directory(Tmp / "out");
  fs::copy_file(Media("clip.mp4"), Tmp / "out/y_(new).mp4");
  fs::copy_file(Media("clip.avi"), Tmp / "out/y.mp4");
  const std::string before = Bytes(Tmp / "out/y_(new).mp4");
  const TCliResult r = RunCli({"-q", "--overwrite", "--output-folder", "out", "out/y_(new).mp4", "out/y.mp4"}, Tmp.Path());
  EXPECT_EQ(r.Status, 0) << Describe(r);
  EXPECT_EQ(Bytes(Tmp / "out/y_(new).mp4"), before);
  EXPECT_NEAR(double(DurationMs(Tmp / "out/y_(new)_(new).mp4")), 2000, 200);
  EXPECT_NEAR(double(DurationMs(Tmp / "out/y_(new_1).mp4")), 2000, 200);

  // -o naming an input through the library's own spelling of a file.
  fs::copy_file(Media("clip.avi"), Tmp / "v.avi");
  const std::string source = Bytes(Tmp / "v.avi");
  const TCliResult spelled = RunCli({"-q", "--overwrite", "-p", "11", "-o", "v.avi", "file:v.avi"}, Tmp.Path());
  EXPECT_EQ(spelled.Status, 1) << Describe(spelled);
  EXPECT_NE(spelled.Err.find("the output would replace the input"), std::string::npos) << Describe(spelled);
  EXPECT_EQ(Bytes(Tmp / "v.avi"), source);
}

TEST_F(CliDataSafety, AFailedOverwriteKeepsTheEarlierOutputAndLeavesNothing) {
  const std::string out = Tmp / "kept.mp4";
  const TCliResult good = RunCli({"-q", "-o", out, Media("clip.avi")});
  ASSERT_EQ(good.Status, 0) << Describe(good);
  const std::string before = Bytes(out);
  // A job that ends without a frame fails after its header was written.
  const TCliResult failed = RunCli({"-q", "--overwrite", "-O", "vframes=0", "-o", out, Media("clip.avi")});
  EXPECT_EQ(failed.Status, 1) << Describe(failed);
  EXPECT_EQ(Bytes(out), before);
  EXPECT_EQ(PartFiles(Tmp.Path()), 0);
  // A failed task whose output was new leaves no file at all.
  const TCliResult fresh = RunCli({"-q", "-O", "vframes=0", "-o", Tmp / "new.mp4", Media("clip.avi")});
  EXPECT_EQ(fresh.Status, 1) << Describe(fresh);
  EXPECT_FALSE(fs::exists(Tmp / "new.mp4"));
  EXPECT_EQ(PartFiles(Tmp.Path()), 0);
}

TEST_F(CliDataSafety, AKilledRunLeavesNoFileUnderTheFinalName) {
  bool killed = false;
  const TCliResult r = RunCli({"--output-folder", Tmp.Path(), "-I", "re=1", Media("clip.avi")}, "",
                              [&](pid_t Pid, const std::string& Out) {
                                if (!killed && Out.find("%") != std::string::npos) {
                                  killed = true;
                                  kill(Pid, SIGKILL);
                                }
                              });
  ASSERT_TRUE(killed) << Describe(r);
  EXPECT_EQ(r.Signal, SIGKILL);
  EXPECT_FALSE(fs::exists(Tmp / "clip_(new).mp4"));
  EXPECT_TRUE(fs::exists(Tmp / "clip_(new).mp4.tessavid.part"));
  // The next run takes the unfinished file over and completes the output.
  const TCliResult again = RunCli({"-q", "--output-folder", Tmp.Path(), Media("clip.avi")});
  EXPECT_EQ(again.Status, 0) << Describe(again);
  EXPECT_NEAR(double(DurationMs(Tmp / "clip_(new).mp4")), 2000, 200);
  EXPECT_EQ(PartFiles(Tmp.Path()), 0);
}

// A conversion that does not complete never takes the final name: what it converted is
// kept as the temporary file, and an earlier output under the name stays as it was.
TEST_F(CliDataSafety, AnInputCutShortFailsAndKeepsItsPartBesideTheEarlierOutput) {
  const std::string whole = Bytes(Media("multi.mkv"));  // its header says how long it is
  std::ofstream(Tmp / "cut.mkv", std::ios::binary) << whole.substr(0, whole.size() / 2);
  const TCliResult r = RunCli({"--output-folder", Tmp.Path(), Tmp / "cut.mkv"});
  EXPECT_EQ(r.Status, 1) << Describe(r);
  EXPECT_NE(r.Err.find("nded early at "), std::string::npos) << Describe(r);
  EXPECT_NE(r.Err.find("kept as " + Tmp / "cut_(new).mp4.tessavid.part"), std::string::npos) << Describe(r);
  EXPECT_FALSE(fs::exists(Tmp / "cut_(new).mp4"));
  const int64_t kept = DurationMs(Tmp / "cut_(new).mp4.tessavid.part");
  EXPECT_GT(kept, 300);
  EXPECT_LT(kept, 1700);

  // With --overwrite over a complete earlier output.
  const std::string out = Tmp / "out.mp4";
  ASSERT_EQ(RunCli({"-q", "-o", out, Media("clip.avi")}).Status, 0);
  const std::string before = Bytes(out);
  const TCliResult over = RunCli({"--overwrite", "-o", out, Tmp / "cut.mkv"});
  EXPECT_EQ(over.Status, 1) << Describe(over);
  EXPECT_NE(over.Err.find("kept as " + out + ".tessavid.part"), std::string::npos) << Describe(over);
  EXPECT_EQ(Bytes(out), before);
  EXPECT_GT(DurationMs(out + ".tessavid.part"), 300);
}

// A read that stops short of the declared end by more than two frames is a cut input,
// however little is missing: with --overwrite over a complete output of the whole file,
// each run fails and the earlier output stays as it was. An input start is no cut.
TEST_F(CliDataSafety, InputsCutByAFewPercentFailAndLeaveTheEarlierOutput) {
  for (const char* Source : {"long20.mkv", "long20.mp4"}) {
    const std::string out = Tmp / (std::string("out_") + Source + ".mp4");
    ASSERT_EQ(RunCli({"-q", "-o", out, Media(Source)}).Status, 0);
    const std::string before = Bytes(out);
    const TCliResult started = RunCli({"-q", "-I", "ss=5", "-o", Tmp / (std::string("started_") + Source + ".mp4"), Media(Source)});
    EXPECT_EQ(started.Status, 0) << Describe(started);
    const std::string whole = Bytes(Media(Source));
    for (const double percent : {99.0, 98.0, 97.5, 96.0}) {
      SCOPED_TRACE(std::string(Source) + " cut to " + std::to_string(percent) + " %");
      const std::string cut = Tmp / (std::string("cut_") + Source);
      std::ofstream(cut, std::ios::binary | std::ios::trunc) << whole.substr(0, size_t(double(whole.size()) * percent / 100));
      const TCliResult r = RunCli({"-q", "--overwrite", "-o", out, cut});
      EXPECT_EQ(r.Status, 1) << Describe(r);
      // The part of an earlier cut run is kept too, so later ones take numbered part names.
      EXPECT_NE(r.Err.find("kept as " + out), std::string::npos) << Describe(r);
      EXPECT_NE(r.Err.find(".tessavid.part"), std::string::npos) << Describe(r);
      EXPECT_EQ(Bytes(out), before);
    }
  }
}

TEST_F(CliDataSafety, AStoppedOverwriteKeepsTheEarlierOutputAndItsPart) {
  const std::string out = Tmp / "out.mp4", part = out + ".tessavid.part";
  ASSERT_EQ(RunCli({"-q", "-o", out, Media("clip.avi")}).Status, 0);
  const std::string before = Bytes(out);
  const std::regex percent(R"re("event":"progress".*"percent":([0-9.]+))re");
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    fs::remove(part);
    // Read at the input's own pace and stopped at about half.
    bool sent = false;
    const TCliResult r = RunCli({"--json", "--overwrite", "-I", "re=1", "-o", out, Media("clip.avi")}, "",
                                [&](pid_t Pid, const std::string& Out) {
                                  std::smatch m;
                                  const std::string last = Out.substr(std::min(Out.rfind('{'), Out.size()));
                                  if (!sent && std::regex_search(last, m, percent) && std::stod(m[1]) >= 40) {
                                    sent = true;
                                    kill(Pid, signal);
                                  }
                                });
    ASSERT_TRUE(sent) << Describe(r);
    EXPECT_EQ(r.Status, 128 + signal) << Describe(r);
    EXPECT_EQ(Bytes(out), before);
    // The part is playable, and the run reports what it holds.
    const int64_t kept = DurationMs(part);
    EXPECT_GT(kept, 300);
    EXPECT_LT(kept, 1900);
    EXPECT_NE(r.Out.find("\"outcome\":\"stopped\",\"part\":\"" + part + "\",\"size\":" +
                         std::to_string(fs::file_size(part)) + ",\"duration_ms\":" + std::to_string(kept) + ","),
              std::string::npos)
        << Describe(r);
  }
}

TEST_F(CliDataSafety, AnOutputThatIsNoRegularFileIsABadArgument) {
  fs::create_directory(Tmp / "folder.mp4");
  ASSERT_EQ(mkfifo((Tmp / "fifo.mp4").c_str(), 0600), 0);
  const struct {
    std::string Name, Says;
  } cases[] = {{"folder.mp4", " is a folder"}, {"fifo.mp4", " is not a regular file"}};
  for (const auto& c : cases) {
    for (const bool overwrite : {false, true}) {
      std::vector<std::string> args = {"-o", Tmp / c.Name, Media("clip.avi")};
      if (overwrite) args.insert(args.begin(), "--overwrite");
      const TCliResult r = RunCli(args, "", nullptr, std::chrono::seconds(30));
      ASSERT_FALSE(r.TimedOut) << c.Name;
      EXPECT_EQ(r.Status, 2) << Describe(r);
      EXPECT_EQ(r.Err, "tessavid-cli: -o: " + Tmp / c.Name + c.Says + "\n") << Describe(r);
    }
  }
  EXPECT_TRUE(fs::is_empty(Tmp / "folder.mp4"));
  EXPECT_EQ(FilesUnderTmp(), 2);
}

// A full disk, made as a small file system in a mount namespace of the child's own.
TEST_F(CliDataSafety, AFullDiskSaysSoAndKeepsTheEarlierOutput) {
  const std::string disk = Tmp / "disk", listing = Tmp / "listing.txt", err = Tmp / "err.txt";
  fs::create_directory(disk);
  fs::copy_file(Media("clip.mp4"), Tmp / "old.mp4");
  const std::string before = Bytes(Tmp / "old.mp4");
  const std::string size = std::to_string((before.size() / 4096 + 8) * 4096);
  const std::string script = "cp \"$1/old.mp4\" \"$1/disk/clip.mp4\" && \"$2\" -q --overwrite -o \"$1/disk/clip.mp4\" \"$3\""
                             " 2>\"$1/err.txt\"; status=$?; ls -A \"$1/disk\" >\"$1/listing.txt\";"
                             " cmp -s \"$1/old.mp4\" \"$1/disk/clip.mp4\" && echo intact >>\"$1/listing.txt\"; exit $status";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tessavid-test", disk.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0)
      _exit(77);
    execl("/bin/sh", "sh", "-c", script.c_str(), "sh", Tmp.Path().c_str(), TESSAVID_CLI, Media("clip.avi").c_str(),
          static_cast<char*>(nullptr));
    _exit(78);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace here (not root?)";
  EXPECT_EQ(WEXITSTATUS(status), 1) << Bytes(err);
  EXPECT_NE(Bytes(err).find("/disk/clip.mp4: disk full"), std::string::npos) << Bytes(err);
  // Only the earlier output is there, whole: no temporary file is left behind.
  EXPECT_EQ(Bytes(listing), "clip.mp4\nintact\n");
}

// An overlapping scheduled run: the same batch started again while the first one is
// converting. The two share the work: an output one of them is writing is left to it, and
// each input is converted once, by one of them; both end well, and no temporary file is
// left anywhere.
TEST_F(CliDataSafety, TheSameBatchRunTwiceAtOnceConvertsEachInputOnce) {
  const std::vector<std::string> names = {"a.avi", "b.avi", "c.avi"};
  fs::create_directories(Tmp / "in");
  fs::create_directories(Tmp / "out");
  for (const std::string& name : names) fs::copy_file(Media("clip.avi"), Tmp / ("in/" + name));
  // Read at the inputs' own pace, each conversion lasts about two seconds.
  const std::vector<std::string> command = {"--json", "-r", "--skip-existing", "-I", "re=1", "--size",
                                            "160x120", "--output-folder", "out", "in"};
  TCliResult second;
  std::thread secondRun;
  const TCliResult first = RunCli(command, Tmp.Path(), [&](pid_t, const std::string& Out) {
    if (!secondRun.joinable() && Out.find("\"event\":\"progress\"") != std::string::npos)
      secondRun = std::thread([&] { second = RunCli(command, Tmp.Path()); });
  });
  ASSERT_TRUE(secondRun.joinable()) << Describe(first);
  secondRun.join();
  EXPECT_EQ(first.Status, 0) << Describe(first);
  EXPECT_EQ(second.Status, 0) << Describe(second);

  std::map<std::string, int> done;
  const TCliResult& secondResult = second;
  for (const TCliResult* run : {&first, &secondResult}) {
    const auto ends = Ended(run->Out);
    EXPECT_EQ(ends.size(), names.size()) << Describe(*run);
    for (const auto& [file, outcome] : ends) {
      EXPECT_TRUE(outcome == "done" || outcome == "skipped") << file << ": " << outcome << "\n" << Describe(*run);
      done[file] += outcome == "done";
    }
  }
  // The input the first run was converting when the second started is the first's.
  EXPECT_EQ(Ended(second.Out).find("in/a.avi")->second, "skipped") << Describe(second);
  for (const std::string& name : names) EXPECT_EQ(done["in/" + name], 1) << name;
  std::vector<std::string> outputs;
  for (const auto& entry : fs::directory_iterator(Tmp / "out")) outputs.push_back(entry.path().filename());
  std::sort(outputs.begin(), outputs.end());
  EXPECT_EQ(outputs, (std::vector<std::string>{"a.avi_(new).mp4", "b.avi_(new).mp4", "c.avi_(new).mp4"}));
  for (const std::string& output : outputs) EXPECT_NEAR(double(DurationMs(Tmp / ("out/" + output))), 2000, 200);
  EXPECT_EQ(PartFiles(Tmp / "in"), 0);
}

// A file of the user's under the temporary name, and the part that a failed conversion
// kept and said it kept: the next run of the same output leaves both as they are, says
// where it writes instead, and ends with its output and no other temporary file.
TEST_F(CliDataSafety, AFileUnderTheTemporaryNameAndAKeptPartOutliveTheNextRun) {
  const std::string whole = Bytes(Media("multi.mkv"));
  std::ofstream(Tmp / "cut.mkv", std::ios::binary) << whole.substr(0, whole.size() / 2);
  const struct {
    const char* Name;
    std::vector<std::string> Before;  // the command that leaves the file under the name
  } cases[] = {
      {"a file of the user's", {}},
      {"a part kept by a failed run", {"-o", Tmp / "out.mp4", Tmp / "cut.mkv"}},
  };
  const std::string out = Tmp / "out.mp4", part = out + ".tessavid.part";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Before.empty()) {
      std::ofstream(part) << "my own video";
    } else {
      const TCliResult failed = RunCli(c.Before);
      ASSERT_EQ(failed.Status, 1) << Describe(failed);
      ASSERT_NE(failed.Err.find("kept as " + part), std::string::npos) << Describe(failed);
    }
    const std::string before = Bytes(part);
    const TCliResult r = RunCli({"-o", out, Media("clip.avi")});
    EXPECT_EQ(r.Status, 0) << Describe(r);
    EXPECT_NE(r.Err.find(part + ": left as it is (not a part of a stopped conversion of ours); the output is written "
                                "as " + out + ".1.tessavid.part until it is finished"),
              std::string::npos)
        << Describe(r);
    EXPECT_EQ(Bytes(part), before);
    EXPECT_NEAR(double(DurationMs(out)), 2000, 200);
    EXPECT_EQ(PartFiles(Tmp.Path()), 1);
    fs::remove(part);
    fs::remove(out);
  }
}

// A symbolic link that leads nowhere under the output's name refuses the output before
// anything is converted, in plain words, and is left as it is.
TEST_F(CliDataSafety, ADanglingLinkUnderTheOutputNameIsRefusedUpFront) {
  const std::string out = Tmp / "out.mp4";
  fs::create_symlink(Tmp / "gone/out.mp4", out);
  for (const bool overwrite : {false, true}) {
    std::vector<std::string> args = {"--json", "-o", out, Media("clip.avi")};
    if (overwrite) args.insert(args.begin(), "--overwrite");
    const TCliResult r = RunCli(args);
    EXPECT_EQ(r.Status, 1) << Describe(r);
    EXPECT_NE(r.Out.find(Media("clip.avi") + ": a symbolic link that leads to no file has the output's name; "
                                             "nothing is written through it"),
              std::string::npos)
        << Describe(r);
    EXPECT_EQ(r.Out.find("\"event\":\"progress\""), std::string::npos) << Describe(r);
    EXPECT_TRUE(fs::is_symlink(out));
    EXPECT_EQ(FilesUnderTmp(), 1);
  }
}

}  // namespace
