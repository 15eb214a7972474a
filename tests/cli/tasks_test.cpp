// From arguments to task records: which inputs may be opened, and each output record
// (the profile with its adjusted values, or --raw's bare record) with its file name.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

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

// A batch (--skip-existing or --shard) names its inputs from their list alone: files on
// disk, ours or not, and files being written move no name; the rest of a run avoids them.
TEST_F(CliOutputs, BatchNamesComeFromTheInputListAlone) {
  const TInputCheck avi = Local("x.avi"), mkv = Local("x.mkv"), wav = Local("x.wav");
  Touch(Tmp / "x_(new_1).mp4");  // an earlier run's output, or another shard's
  const int held = open(engine_io::PartName(Tmp / "x_(new).mp4").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  std::string error;
  TOutputOptions o;
  for (const std::vector<std::string>& mode : {std::vector<std::string>{"--skip-existing", "x"}, {"--shard", "1/2", "x"}}) {
    TOutputPlanner planner(Args(mode), &Profiles, 0);
    // The first input is another shard's (or skipped): only its name is claimed.
    EXPECT_EQ(planner.ClaimPlanned(avi), Tmp / "x_(new).mp4") << mode[0];
    planner.ClaimPlanned(mkv);
    EXPECT_FALSE(planner.Plan(mkv, o, error)) << mode[0];  // its name is taken by a file that is not complete
    EXPECT_EQ(error, Tmp / "x_(new_1).mp4" +
                         ": already exists (--skip-existing takes it as done when it is complete, --overwrite "
                         "replaces it)");
    planner.ClaimPlanned(wav);
    ASSERT_TRUE(planner.Plan(wav, o, error)) << error;
    EXPECT_EQ(o.FileName, Tmp / "x_(new_2).mp4") << mode[0];
  }
  TOutputPlanner fresh(Args({"x"}), &Profiles, 0);
  EXPECT_EQ(fresh.ClaimPlanned(avi), "");  // a single run claims as it plans
  ASSERT_TRUE(fresh.Plan(avi, o, error)) << error;
  EXPECT_EQ(o.FileName, Tmp / "x_(new_2).mp4");
  close(held);
}

// -r leaves out what the run writes beside its sources: any output name of another file
// found (the outputs of earlier runs too), whatever its number; and the file named by -o.
TEST_F(CliOutputs, OwnOutputsAreNoInputs) {
  const std::vector<std::string> files = {
      Tmp / "x.avi",          Tmp / "x_(new).mp4",     Tmp / "x_(new_12).mp4",  Tmp / "x_(new)_(new).mp4",
      Tmp / "x_(new_).mp4",   Tmp / "x_(new_1a).mp4",  Tmp / "x_(new).mkv",     Tmp / "y_(new).mp4",
      Tmp / "sub/x_(new).mp4", Tmp / "talk.mp4"};
  std::vector<std::string> kept = TOutputPlanner(Args({"-r", "x"}), &Profiles, 0).WithoutOutputs(files);
  EXPECT_EQ(kept, (std::vector<std::string>{Tmp / "x.avi", Tmp / "x_(new_).mp4", Tmp / "x_(new_1a).mp4",
                                            Tmp / "x_(new).mkv", Tmp / "y_(new).mp4", Tmp / "sub/x_(new).mp4",
                                            Tmp / "talk.mp4"}));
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

  // --raw: the record's defaults; only the name and the engine options are set.
  const TArguments raw = Args({"--raw", "-O", "target=pal-dvd", "-o", Tmp / "out.mpg", "x"});
  ASSERT_TRUE(TOutputPlanner(raw, nullptr, -1).Plan(input, o, error)) << error;
  EXPECT_EQ(o.FileName, Tmp / "out.mpg");
  EXPECT_EQ(o.ExtOptions, "target=pal-dvd");
  TOutputOptions defaults;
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
