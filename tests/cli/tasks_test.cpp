// From arguments to task records: which inputs may be opened, and each output record
// (the profile with its adjusted values, or --raw's bare record) with its file name.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "cli/OutputMark.h"
#include "cli/TempFolder.h"
#include "cli/Tasks.h"
#include "engine/StagedOutput.h"

namespace {

using cli::TArguments;
using cli::TInputCheck;
using cli::TOutputPlanner;
using cli_test::TTempFolder;
namespace fs = std::filesystem;

void Touch(const std::string& Path) { std::ofstream(Path) << "x"; }

TArguments Args(const std::vector<std::string>& Argv) {
  cli::TParseResult r = cli::ParseArguments(Argv);
  EXPECT_TRUE(r.Ok()) << r.Error;
  return r.Args;
}

TEST(CliInputs, RegularFilesByAbsolutePathOthersRefusedOrPassedOn) {
  TTempFolder tmp;
  Touch(tmp / "pipe:clip.avi");
  ASSERT_EQ(mkfifo((tmp / "fifo.avi").c_str(), 0600), 0);
  ASSERT_EQ(symlink("gone.avi", (tmp / "dangling.avi").c_str()), 0);
  ASSERT_EQ(symlink("pipe:clip.avi", (tmp / "link.avi").c_str()), 0);

  TInputCheck file = cli::CheckInput(tmp / "pipe:clip.avi");
  EXPECT_TRUE(file.Ok && file.Local);
  EXPECT_EQ(file.Name, tmp / "pipe:clip.avi");
  TInputCheck link = cli::CheckInput(tmp / "link.avi");
  EXPECT_TRUE(link.Ok && link.Local);
  EXPECT_EQ(link.Name, tmp / "link.avi");

  const struct {
    std::string Name, Error;
  } refused[] = {
      {tmp.Path(), "is a directory"},
      {tmp / "fifo.avi", "is a pipe, not a regular file"},
      {"/dev/null", "not a regular file"},
      {tmp / "dangling.avi", "No such file or directory"},
      {tmp / "pipe:clip.avi/inside", ""},  // below a file: not on disk, the library says why
  };
  for (const auto& r : refused) {
    const TInputCheck check = cli::CheckInput(r.Name);
    if (r.Error.empty()) {
      EXPECT_TRUE(check.Ok && !check.Local) << r.Name;
      continue;
    }
    EXPECT_FALSE(check.Ok) << r.Name;
    EXPECT_EQ(check.Error, r.Error) << r.Name;
  }

  // A name that is not on disk goes to the library as it stands: a URL, or a file that
  // the library reports missing.
  for (const char* name : {"http://example.invalid/a.mp4", "missing.avi"}) {
    const TInputCheck check = cli::CheckInput(name);
    EXPECT_TRUE(check.Ok && !check.Local) << name;
    EXPECT_EQ(check.Name, name);
  }
  EXPECT_EQ(cli::AbsolutePath("a/../pipe:x.mp4"), (fs::current_path() / "pipe:x.mp4").string());
}

class CliOutputs : public ::testing::Test {
 protected:
  profiles::TConvertOptions Profiles{TESSAVID_DATA_DIR};
  TTempFolder Tmp;

  TInputCheck Local(const std::string& Name) {
    Touch(Tmp / Name);
    return cli::CheckInput(Tmp / Name);
  }
};

TEST_F(CliOutputs, ProfileRecordWithTheAdjustedValuesAndTheRawOptions) {
  const TArguments a = Args({"--size", "160X120", "--video-bitrate", "500", "--frame-rate", "23.976", "--audio-bitrate",
                             "64", "--sample-rate", "22050", "--channels", "1", "-O", "g=12", "-O", "title=a=b", "x"});
  TOutputPlanner planner(a, &Profiles, 0);
  ASSERT_EQ(planner.CheckArguments(), "");
  ASSERT_EQ(planner.CheckProfile(), "");
  TOutputOptions o;
  std::string error;
  ASSERT_TRUE(planner.Plan(Local("clip.avi"), o, error)) << error;
  EXPECT_EQ(o.FileName, Tmp / "clip_(new).mp4");
  EXPECT_EQ(o.VideoCodec, "mpeg4");
  EXPECT_EQ(o.AudioCodec, "aac");
  EXPECT_EQ(o.FrameSize, "160x120");
  EXPECT_EQ(o.VideoBitrate, 500000);
  EXPECT_EQ(o.FrameRate, "23.976");
  EXPECT_EQ(o.AudioBitrate, 64000);
  EXPECT_EQ(o.AudioSampleRate, 22050);
  EXPECT_EQ(o.AudioChannels, 1);
  EXPECT_EQ(o.Timestamp, 0);
  EXPECT_EQ(o.ExtOptions, "g=12\ntitle=a=b");

  // Nothing given: the profile's own values.
  const TArguments plain = Args({"x"});
  TOutputPlanner own(plain, &Profiles, 0);
  ASSERT_TRUE(own.Plan(Local("clip.mpg"), o, error)) << error;
  EXPECT_EQ(o.FrameSize, "");  // same as the source
  EXPECT_EQ(o.VideoBitrate, 1200000);
  EXPECT_EQ(o.AudioSampleRate, 44100);
  EXPECT_EQ(o.AudioChannels, 2);
  EXPECT_EQ(o.ExtOptions, "");
}

TEST_F(CliOutputs, OutputsOfOneRunNeverShareAName) {
  Touch(Tmp / "clip_(new).mp4");
  const TInputCheck avi = Local("clip.avi"), mpg = Local("clip.mpg");
  std::string error;
  TOutputOptions o;
  {
    TOutputPlanner keep(Args({"x"}), &Profiles, 0);
    ASSERT_TRUE(keep.Plan(avi, o, error));
    EXPECT_EQ(o.FileName, Tmp / "clip_(new_1).mp4");  // the file on disk stays
    ASSERT_TRUE(keep.Plan(mpg, o, error));
    EXPECT_EQ(o.FileName, Tmp / "clip_(new_2).mp4");  // the name the first one took
  }
  {
    const TArguments overwrite = Args({"--overwrite", "x"});
    TOutputPlanner replace(overwrite, &Profiles, 0);
    ASSERT_TRUE(replace.Plan(avi, o, error));
    EXPECT_EQ(o.FileName, Tmp / "clip_(new).mp4");  // replaces the file on disk
    ASSERT_TRUE(replace.Plan(mpg, o, error));
    EXPECT_EQ(o.FileName, Tmp / "clip_(new_1).mp4");  // but not the first output
  }
}

// Planning writes nothing; a name is never one of the run's inputs (in any spelling,
// hard links included) nor a file that another conversion is writing now.
TEST_F(CliOutputs, NamesAvoidTheRunsInputsAndFilesBeingWritten) {
  const TInputCheck avi = Local("clip.avi");
  Touch(Tmp / "clip_(new).mp4");  // an earlier output, converted again in this run
  ASSERT_EQ(link((Tmp / "clip_(new).mp4").c_str(), (Tmp / "clip_(new_1).mp4").c_str()), 0);
  std::string error;
  TOutputOptions o;
  TOutputPlanner planner(Args({"--overwrite", Tmp / "clip.avi", Tmp / "./clip_(new).mp4"}), &Profiles, 0);
  ASSERT_TRUE(planner.Plan(avi, o, error)) << error;
  EXPECT_EQ(o.FileName, Tmp / "clip_(new_2).mp4");
  EXPECT_FALSE(fs::exists(o.FileName));

  // Another conversion holds the lock of the temporary file of the next name.
  const int held = open(engine_io::PartName(Tmp / "clip_(new_3).mp4").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  ASSERT_TRUE(planner.Plan(avi, o, error)) << error;
  EXPECT_EQ(o.FileName, Tmp / "clip_(new_4).mp4");
  close(held);

  // -o naming another input of the run, through a link: refused, even with --overwrite.
  ASSERT_EQ(symlink("clip_(new).mp4", (Tmp / "alias.mp4").c_str()), 0);
  TOutputPlanner named(Args({"--overwrite", "-o", Tmp / "alias.mp4", Tmp / "clip_(new).mp4"}), &Profiles, 0);
  EXPECT_FALSE(named.Plan(cli::CheckInput(Tmp / "clip_(new).mp4"), o, error));
  EXPECT_EQ(error, Tmp / "alias.mp4" + ": the output would replace the input " + Tmp / "clip_(new).mp4");
}

TEST_F(CliOutputs, FixedProfilesRefuseTheirFixedValues) {
  // Profile 1 (an iPod profile) fixes size, rate, audio bit rate, sample rate and channels.
  ASSERT_FALSE(Profiles.Titles().empty());
  const struct {
    std::vector<std::string> Argv;
    std::string Error;
  } cases[] = {
      {{"--size", "640x480", "x"}, "--size: profile 1 (" + Profiles.Titles()[1] + ") has a fixed frame size"},
      {{"--frame-rate", "25", "x"}, "--frame-rate: profile 1 (" + Profiles.Titles()[1] + ") has a fixed frame rate"},
      {{"--channels", "1", "x"}, "--channels: profile 1 (" + Profiles.Titles()[1] + ") has a fixed channel count"},
      {{"--video-bitrate", "400", "x"}, ""},  // the video bit rate can always be changed
  };
  for (const auto& c : cases) {
    const TArguments a = Args(c.Argv);
    EXPECT_EQ(TOutputPlanner(a, &Profiles, 1).CheckArguments(), c.Error);
  }
}

// An output folder that does not exist yet is made with its parents (the batch recipes
// name one); one that is a file, or lies under a file, is a bad argument.
TEST_F(CliOutputs, OutputFolderIsMadeWhenMissing) {
  const TArguments missing = Args({"--output-folder", Tmp / "new/deeper", "x"});
  EXPECT_EQ(TOutputPlanner(missing, &Profiles, 0).CheckArguments(), "");
  EXPECT_TRUE(fs::is_directory(Tmp / "new/deeper"));
  EXPECT_EQ(TOutputPlanner(missing, &Profiles, 0).CheckArguments(), "");  // there now

  Touch(Tmp / "file");
  for (const std::string& folder : {Tmp / "file", Tmp / "file/under"}) {
    const TArguments a = Args({"--output-folder", folder, "x"});
    EXPECT_EQ(TOutputPlanner(a, &Profiles, 0).CheckArguments(), "--output-folder: '" + folder + "' is not a folder");
  }
  // Fixed values are refused before anything is made.
  const TArguments fixed = Args({"--size", "640x480", "--output-folder", Tmp / "never", "x"});
  EXPECT_NE(TOutputPlanner(fixed, &Profiles, 1).CheckArguments(), "");
  EXPECT_FALSE(fs::exists(Tmp / "never"));
}

// A batch (--skip-existing or --shard) names each input by itself: its whole file name,
// so inputs of one stem never share a name and no other input, claim or file on disk
// moves it. A file under that name is kept (the input refused) unless --overwrite; a
// folder, pipe or device there is refused in any case, and so is an input there.
TEST_F(CliOutputs, BatchNamesComeFromTheInputAlone) {
  const TInputCheck avi = Local("x.avi"), mkv = Local("x.mkv"), wav = Local("x.wav"), mp4 = Local("x.mp4");
  Touch(Tmp / "x.mkv_(new).mp4");  // an earlier run's output, or another shard's
  const int held = open(engine_io::PartName(Tmp / "x.wav_(new).mp4").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  ASSERT_EQ(mkfifo((Tmp / "x.mp4_(new).mp4").c_str(), 0600), 0);
  std::string error;
  TOutputOptions o;
  for (const std::vector<std::string>& mode : {std::vector<std::string>{"--skip-existing", "x"}, {"--shard", "1/2", "x"}}) {
    SCOPED_TRACE(mode[0]);
    TOutputPlanner planner(Args(mode), &Profiles, 0);
    // The first input is another shard's (or skipped): only its name is claimed.
    EXPECT_EQ(planner.ClaimPlanned(avi), Tmp / "x.avi_(new).mp4");
    planner.ClaimPlanned(mkv);
    EXPECT_FALSE(planner.Plan(mkv, o, error));
    EXPECT_EQ(error, Tmp / "x.mkv_(new).mp4" +
                         ": already exists (--skip-existing takes it as done when it is this input's complete "
                         "output, --overwrite replaces it)");
    planner.ClaimPlanned(wav);
    ASSERT_TRUE(planner.Plan(wav, o, error)) << error;  // being written by another run: still its name
    EXPECT_EQ(o.FileName, Tmp / "x.wav_(new).mp4");
    planner.ClaimPlanned(mp4);
    EXPECT_FALSE(planner.Plan(mp4, o, error));
    EXPECT_EQ(error, Tmp / "x.mp4_(new).mp4" + " is a pipe, not a regular file: no output is written under that name");
  }
  TOutputPlanner replace(Args({"--skip-existing", "--overwrite", "x"}), &Profiles, 0);
  ASSERT_TRUE(replace.Plan(mkv, o, error)) << error;
  EXPECT_EQ(o.FileName, Tmp / "x.mkv_(new).mp4");
  EXPECT_FALSE(replace.Plan(mp4, o, error));  // never through a pipe, not even with --overwrite
  // An input of the run under the name is never replaced.
  const TInputCheck named = Local("x.avi_(new).mp4");
  TOutputPlanner inputs(Args({"--skip-existing", "--overwrite", Tmp / "x.avi", Tmp / "x.avi_(new).mp4"}), &Profiles, 0);
  EXPECT_FALSE(inputs.Plan(avi, o, error));
  EXPECT_EQ(error, Tmp / "x.avi_(new).mp4" + ": the output would replace the input " + Tmp / "x.avi_(new).mp4");

  TOutputPlanner fresh(Args({"x"}), &Profiles, 0);
  EXPECT_EQ(fresh.ClaimPlanned(avi), "");  // a single run claims as it plans
  ASSERT_TRUE(fresh.Plan(avi, o, error)) << error;
  EXPECT_EQ(o.FileName, Tmp / "x_(new).mp4");
  close(held);
}

// Special files under a name a run makes: with --overwrite a run's own name may be one
// (without it, names go around every file on disk, a link that leads nowhere too).
TEST_F(CliOutputs, SpecialFilesUnderAMadeNameAreRefused) {
  const TInputCheck avi = Local("a.avi");
  ASSERT_EQ(symlink("/dev/null", (Tmp / "a_(new).mp4").c_str()), 0);
  ASSERT_EQ(symlink("gone.mp4", (Tmp / "a_(new_1).mp4").c_str()), 0);
  std::string error;
  TOutputOptions o;
  TOutputPlanner around(Args({"x"}), &Profiles, 0);
  ASSERT_TRUE(around.Plan(avi, o, error)) << error;
  EXPECT_EQ(o.FileName, Tmp / "a_(new_2).mp4");
  TOutputPlanner overwrite(Args({"--overwrite", "x"}), &Profiles, 0);
  EXPECT_FALSE(overwrite.Plan(avi, o, error));
  EXPECT_EQ(error, Tmp / "a_(new).mp4" + " is a device, not a regular file: no output is written under that name");
  fs::create_directory(Tmp / "b.avi_(new).mp4");
  TOutputPlanner batch(Args({"--skip-existing", "--overwrite", "x"}), &Profiles, 0);
  EXPECT_FALSE(batch.Plan(Local("b.avi"), o, error));
  EXPECT_EQ(error, Tmp / "b.avi_(new).mp4" + " is a folder, not a regular file: no output is written under that name");
}

// A name longer than the file system takes (255 bytes a component here) is cut before
// anything converts, its extension kept, the input's part ending in a hash so that two
// long names cut alike still differ; the plan says so.
TEST_F(CliOutputs, LongNamesAreShortenedKeepingTheExtension) {
  const std::string stem(245, 'n');  // input names of 250 bytes
  const TInputCheck first = Local(stem + "1.avi"), second = Local(stem + "2.avi"), plain = Local("short.avi");
  for (const std::vector<std::string>& mode : {std::vector<std::string>{"x"}, {"--skip-existing", "x"}}) {
    SCOPED_TRACE(mode[0]);
    TOutputPlanner planner(Args(mode), &Profiles, 0);
    std::string error;
    TOutputOptions a, b;
    ASSERT_TRUE(planner.Plan(first, a, error)) << error;
    EXPECT_NE(planner.LastNotice().find("too long for the file system; shortened to " + a.FileName), std::string::npos);
    ASSERT_TRUE(planner.Plan(second, b, error)) << error;
    for (const std::string& name : {a.FileName, b.FileName}) {
      const std::string file = fs::path(name).filename().string();
      EXPECT_LE(file.size(), 255u) << file;
      EXPECT_EQ(file.substr(file.size() - 4), ".mp4");
      EXPECT_EQ(file.substr(0, 200), stem.substr(0, 200));
    }
    EXPECT_NE(a.FileName, b.FileName);
    ASSERT_TRUE(planner.Plan(plain, a, error)) << error;
    EXPECT_EQ(planner.LastNotice(), "");
  }
  // A batch's cut name is the same in every run.
  TOutputPlanner again(Args({"--skip-existing", "x"}), &Profiles, 0);
  EXPECT_EQ(again.ClaimPlanned(first), TOutputPlanner(Args({"--shard", "0/1", "x"}), &Profiles, 0).ClaimPlanned(first));
}

// -O adds to the profile's own engine options: a profile option stays unless the user
// names the same option (under any of its spellings), whose value then wins. A comment
// goes after the mark of the input, which stays the comment's first line.
TEST_F(CliOutputs, UserOptionsAddToTheProfilesOwn) {
  const struct {
    std::string Profile;
    std::vector<std::string> User;
    std::string Merged;
  } cases[] = {
      {"movflags=+faststart", {"g=50"}, "movflags=+faststart\ng=50"},
      {"movflags=+faststart", {"movflags=+frag_keyframe"}, "movflags=+frag_keyframe"},
      {"deadline=good\ncpu-used=4\nrow-mt=1", {"cpu-used=2"}, "deadline=good\nrow-mt=1\ncpu-used=2"},
      {"g=25", {"gop=12"}, "gop=12"},
      {"preset=8", {}, "preset=8"},
      {"", {"b:v=1M"}, "b:v=1M"},
  };
  for (const auto& c : cases) EXPECT_EQ(cli::WithUserOptions(c.Profile, c.User), c.Merged) << c.Profile;

  // Profile 18 writes its index first; the user's options come on top.
  const TArguments a = Args({"-O", "g=50", "-O", "comment=mine", "x"});
  TOutputPlanner planner(a, &Profiles, 18);
  TOutputOptions o;
  std::string error;
  const TInputCheck input = Local("clip.avi");
  ASSERT_TRUE(planner.Plan(input, o, error)) << error;
  EXPECT_EQ(o.ExtOptions, "movflags=+faststart\ng=50");
  const std::optional<cli::TSourceMark> mark = cli::ReadMark(o.Comment);
  ASSERT_TRUE(mark) << o.Comment;
  EXPECT_EQ(mark->Path, input.Name);
  EXPECT_EQ(mark->Size, 1);
  EXPECT_EQ(o.Comment.substr(o.Comment.find('\n') + 1), "mine");
  planner.AddSourceComment(o, "the source's");  // the user's comment wins
  EXPECT_EQ(o.Comment.substr(o.Comment.find('\n') + 1), "mine");
  TOutputPlanner plain(Args({"x"}), &Profiles, 18);
  ASSERT_TRUE(plain.Plan(input, o, error)) << error;
  const std::string line = o.Comment;
  plain.AddSourceComment(o, "the source's");
  EXPECT_EQ(o.Comment, line + "\nthe source's");
  // A source converted by this program passes on its comment, not its own mark.
  o.Comment = line;
  plain.AddSourceComment(o, "tessavid source: size=1 modified=2 path=x.avi\nfirst\nsecond");
  EXPECT_EQ(o.Comment, line + "\nfirst\nsecond");
}

// The mark an output carries of its input, read back, and when it names an input.
TEST(CliOutputMark, MarkNamesItsInput) {
  const cli::TSourceMark mark{1234, 1700000000, "sub/a.mp4", 0};
  const std::string line = cli::MarkLine(mark, 511);
  EXPECT_EQ(line, "tessavid source: size=1234 modified=1700000000 path=sub/a.mp4");
  const std::optional<cli::TSourceMark> read = cli::ReadMark(line + "\nthe rest");
  ASSERT_TRUE(read);
  const struct {
    cli::TSourceMark Input;
    bool Same;
  } cases[] = {
      {{1234, 1700000000, "sub/a.mp4", 0}, true},
      {{1234, 1700000000, "a.mp4", 0}, true},           // the batch root one folder further down
      {{1234, 1700000000, "in/sub/a.mp4", 0}, true},    // ... or up
      {{1234, 1700000000, "b/a.mp4", 0}, false},
      {{1234, 1700000000, "xsub/a.mp4", 0}, false},
      {{1235, 1700000000, "sub/a.mp4", 0}, false},     // changed since
      {{1234, 1700000001, "sub/a.mp4", 0}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(cli::SameSource(*read, c.Input), c.Same) << c.Input.Path;

  // A path too long for the comment is written as its hash, and still names its input.
  cli::TSourceMark deep{1, 2, std::string(600, 'd'), 0};
  deep.PathHash = cli::StableHash(deep.Path);
  const std::string hashed = cli::MarkLine(deep, 511);
  EXPECT_LE(hashed.size(), 511u);
  const std::optional<cli::TSourceMark> back = cli::ReadMark(hashed);
  ASSERT_TRUE(back) << hashed;
  EXPECT_TRUE(cli::SameSource(*back, deep));
  deep.Path += "e";
  deep.PathHash = cli::StableHash(deep.Path);
  EXPECT_FALSE(cli::SameSource(*back, deep));
  for (const char* other : {"", "a comment", "tessavid source: size=x modified=2 path=a", "tessavid source: size=1"})
    EXPECT_FALSE(cli::ReadMark(other)) << other;
  // What follows the mark is cut to the field, never the mark.
  const std::string comment = cli::CommentWith(line, std::string(1000, 'c'), 512);
  EXPECT_EQ(comment.size(), 511u);
  EXPECT_EQ(comment.substr(0, line.size() + 1), line + "\n");
}

// -r leaves out what the run writes beside its sources: any output name of another file
// found (the outputs of earlier runs too), whatever its number; and the file named by -o.
TEST_F(CliOutputs, OwnOutputsAreNoInputs) {
  const std::vector<std::string> files = {
      Tmp / "x.avi",          Tmp / "x_(new).mp4",     Tmp / "x_(new_12).mp4",  Tmp / "x_(new)_(new).mp4",
      Tmp / "x_(new_).mp4",   Tmp / "x_(new_1a).mp4",  Tmp / "x_(new).mkv",     Tmp / "y_(new).mp4",
      Tmp / "sub/x_(new).mp4", Tmp / "talk.mp4",      Tmp / "x.avi_(new).mp4", Tmp / "y.avi_(new).mp4"};
  std::vector<std::string> kept = TOutputPlanner(Args({"-r", "x"}), &Profiles, 0).WithoutOutputs(files);
  EXPECT_EQ(kept, (std::vector<std::string>{Tmp / "x.avi", Tmp / "x_(new_).mp4", Tmp / "x_(new_1a).mp4",
                                            Tmp / "x_(new).mkv", Tmp / "y_(new).mp4", Tmp / "sub/x_(new).mp4",
                                            Tmp / "talk.mp4", Tmp / "y.avi_(new).mp4"}));
  // With an output folder that is the searched folder, sub-folders mirrored.
  TArguments mirrored = Args({"-r", "--output-folder", Tmp.Path(), "x"});
  mirrored.BatchRoot = Tmp.Path();
  kept = TOutputPlanner(mirrored, &Profiles, 0).WithoutOutputs({Tmp / "sub/a.avi", Tmp / "sub/a_(new).mp4", Tmp / "a_(new).mp4"});
  EXPECT_EQ(kept, (std::vector<std::string>{Tmp / "sub/a.avi", Tmp / "a_(new).mp4"}));
  Touch(Tmp / "talk.mp4");
  kept = TOutputPlanner(Args({"-r", "--raw", "-o", Tmp / "./talk.mp4", "x"}), nullptr, -1).WithoutOutputs(files);
  EXPECT_EQ(kept.size(), files.size() - 1);
}

// --skip-existing: the length an output must have, and the tolerance.
TEST(CliSkipExisting, ExpectedLengthFollowsTheLimits) {
  const struct {
    std::vector<std::string> Argv;
    int64_t InputUs;
    std::optional<int64_t> ExpectedUs;
  } cases[] = {
      {{"x"}, 20000000, 20000000},
      {{"x"}, -1, std::nullopt},
      {{"-I", "ss=5", "x"}, 20000000, 15000000},
      {{"-O", "ss=00:00:30", "x"}, 20000000, 0},
      {{"-O", "t=1:02.5", "x"}, 600000000, 62500000},
      {{"-O", "t=1500ms", "-I", "t=3", "x"}, 20000000, 1500000},
      {{"-I", "ss=2", "-O", "t=30", "x"}, 20000000, 18000000},
      {{"-O", "t=later", "x"}, 20000000, std::nullopt},
      {{"-O", "fs=100000", "x"}, 20000000, std::nullopt},
      {{"-O", "vframes=10", "x"}, 20000000, std::nullopt},
      {{"-O", "title=t=1", "x"}, 20000000, 20000000},
  };
  for (const auto& c : cases) {
    const TArguments a = Args(c.Argv);
    EXPECT_EQ(cli::ExpectedOutputUs(a, c.InputUs), c.ExpectedUs) << c.Argv[1];
  }
  // Within two frames of the longer picture, whatever the length: 2 % of 100 s is no slack.
  EXPECT_TRUE(cli::LastsLongEnough(1960000, 2040000, 40000));
  EXPECT_FALSE(cli::LastsLongEnough(1950000, 2040000, 40000));
  EXPECT_TRUE(cli::LastsLongEnough(99900000, 100000000, 50000));
  EXPECT_FALSE(cli::LastsLongEnough(99000000, 100000000, 50000));
  EXPECT_TRUE(cli::LastsLongEnough(1930000, 2000000, 0));  // no picture: a 25 fps frame's length
  EXPECT_TRUE(cli::LastsLongEnough(30000000, 20000000, 40000));  // longer: no cut conversion is
}

TEST_F(CliOutputs, StoredValuesThatAreNoChoiceAreReported) {
  std::ofstream(Tmp / "Tessavid.ini") << "[Options]\nFormatNum=1\n[VideoFormat0]\nTitle=Odd\nVideoFormat=mp4\n"
                                         "FileType=.mp4\nFrameSize=999 x 999\nVideoBitrate=1200\n"
                                         "Framerate=25\nAudioBitrate=128\nSampleBitrate=44100\n";
  profiles::TConvertOptions odd(Tmp.Path());
  EXPECT_EQ(TOutputPlanner(Args({"x"}), &odd, 0).CheckProfile(),
            "profile 0 (Odd) holds a value that is not one of its choices: List index out of bounds (-1)");
  // A value given on the command line stands in for it.
  const TArguments sized = Args({"--size", "320x240", "x"});
  TOutputPlanner planner(sized, &odd, 0);
  EXPECT_EQ(planner.CheckProfile(), "");
  TOutputOptions o;
  std::string error;
  ASSERT_TRUE(planner.Plan(Local("a.avi"), o, error)) << error;
  EXPECT_EQ(o.FrameSize, "320x240");
}

TEST_F(CliOutputs, NamedOutputAndRawRecord) {
  const TInputCheck input = Local("clip.avi");
  std::string error;
  TOutputOptions o;

  // --raw: the record's defaults; only the name, the engine options and the mark of the
  // input are set.
  const TArguments raw = Args({"--raw", "-O", "target=pal-dvd", "-o", Tmp / "out.mpg", "x"});
  ASSERT_TRUE(TOutputPlanner(raw, nullptr, -1).Plan(input, o, error)) << error;
  EXPECT_EQ(o.FileName, Tmp / "out.mpg");
  EXPECT_EQ(o.ExtOptions, "target=pal-dvd");
  EXPECT_TRUE(cli::ReadMark(o.Comment)) << o.Comment;
  TOutputOptions defaults;
  defaults.Comment = o.Comment;
  EXPECT_EQ(OutputSettings(o, 0), OutputSettings(defaults, 0));
  EXPECT_EQ(TargetPreset(o), std::nullopt);

  // A relative name that looks like a protocol is made a path.
  const TArguments relative = Args({"-o", "pipe:out.mp4", "x"});
  ASSERT_TRUE(TOutputPlanner(relative, &Profiles, 0).Plan(input, o, error)) << error;
  EXPECT_EQ(o.FileName, (fs::current_path() / "pipe:out.mp4").string());

  Touch(Tmp / "taken.mp4");
  const TArguments taken = Args({"-o", Tmp / "taken.mp4", "x"});
  EXPECT_FALSE(TOutputPlanner(taken, &Profiles, 0).Plan(input, o, error));
  EXPECT_EQ(error, Tmp / "taken.mp4" + ": already exists (--overwrite replaces it)");
  const TArguments replace = Args({"--overwrite", "-o", Tmp / "taken.mp4", "x"});
  EXPECT_TRUE(TOutputPlanner(replace, &Profiles, 0).Plan(input, o, error)) << error;

  // Never the input itself, not even with --overwrite, whatever the spelling.
  ASSERT_EQ(symlink("clip.avi", (Tmp / "alias.avi").c_str()), 0);
  const TArguments self = Args({"--overwrite", "--raw", "-o", Tmp / "alias.avi", "x"});
  EXPECT_FALSE(TOutputPlanner(self, nullptr, -1).Plan(input, o, error));
  EXPECT_EQ(error, Tmp / "alias.avi" + ": the output would replace the input " + Tmp / "clip.avi");
}

TEST_F(CliOutputs, InputNotOnDiskNeedsAnOutputPlace) {
  const TInputCheck url = cli::CheckInput("http://example.invalid/media/talk.mkv");
  std::string error;
  TOutputOptions o;
  EXPECT_FALSE(TOutputPlanner(Args({"x"}), &Profiles, 0).Plan(url, o, error));
  EXPECT_EQ(error, "not a file on disk: name its output with -o or --output-folder");
  const TArguments folder = Args({"--output-folder", Tmp.Path(), "x"});
  ASSERT_TRUE(TOutputPlanner(folder, &Profiles, 0).Plan(url, o, error)) << error;
  EXPECT_EQ(o.FileName, Tmp / "talk_(new).mp4");
}

}  // namespace
