// The command line as parsed, without running anything: the accepted spellings, the
// values each option checks, the combinations refused, and the choice of profile.
#include <gtest/gtest.h>

#include "cli/Arguments.h"

namespace {

using cli::ParseArguments;
using cli::TAction;

// One call mixes the accepted spellings: option and value as two words (--size 640x480), joined by
// "=" (--video-bitrate=1500), and a short option glued to its value (-Ovcodec=mpeg4, -j2). -O and
// --option both append to OutputOptions in command-line order, which gives {"vcodec=mpeg4",
// "g=12"}.
TEST(CliArguments, EveryOptionReachesItsField) {
  const cli::TParseResult r = ParseArguments(
      {"-p", "MP4 MPEG-4 Video (*.mp4)", "--size", "640x480", "--video-bitrate=1500", "--frame-rate", "30000/1001",
       "--audio-bitrate", "96", "--sample-rate", "22050", "--channels", "1", "--output-folder", "out", "--overwrite",
       "-Ovcodec=mpeg4", "--option", "g=12", "-I", "re=1", "-j2", "--log-level", "debug", "a.avi", "b.mpg"});
  // ASSERT rather than EXPECT: when parsing fails, r.Args is not checked field by field, and the
  // message shows r.Error.
  ASSERT_TRUE(r.Ok()) << r.Error;
  const cli::TArguments& a = r.Args;
  EXPECT_EQ(a.Action, TAction::Convert);
  EXPECT_EQ(a.Inputs, (std::vector<std::string>{"a.avi", "b.mpg"}));
  EXPECT_EQ(a.Profile, "MP4 MPEG-4 Video (*.mp4)");
  EXPECT_EQ(a.FrameSize, "640x480");
  EXPECT_EQ(a.VideoBitrate, 1500);
  EXPECT_EQ(a.FrameRate, "30000/1001");
  EXPECT_EQ(a.AudioBitrate, 96);
  EXPECT_EQ(a.SampleRate, 22050);
  EXPECT_EQ(a.Channels, 1);
  EXPECT_EQ(a.OutputFolder, "out");
  EXPECT_TRUE(a.Overwrite);
  EXPECT_EQ(a.OutputOptions, (std::vector<std::string>{"vcodec=mpeg4", "g=12"}));
  EXPECT_EQ(a.InputOptions, (std::vector<std::string>{"re=1"}));
  EXPECT_EQ(a.Jobs, 2);
  // The level is read through EffectiveLogLevel, because -q and --log-level combine there (see
  // LogLevelFollowsQuietUnlessGiven).
  EXPECT_EQ(a.EffectiveLogLevel(), cli::LogDebug);
}

TEST(CliArguments, OtherActionsAndNamesThatLookLikeOptions) {
  // These parse with no input files; only the Action is checked, not Ok().
  EXPECT_EQ(ParseArguments({"--help"}).Args.Action, TAction::Help);
  EXPECT_EQ(ParseArguments({"-h"}).Args.Action, TAction::Help);
  EXPECT_EQ(ParseArguments({"--version"}).Args.Action, TAction::Version);
  EXPECT_EQ(ParseArguments({"--list-profiles"}).Args.Action, TAction::ListProfiles);

  // "x.mkv" is the value of --probe, so it lands in ProbeFile and not in Inputs.
  cli::TParseResult probe = ParseArguments({"--probe", "x.mkv", "--json"});
  ASSERT_TRUE(probe.Ok()) << probe.Error;
  EXPECT_EQ(probe.Args.Action, TAction::Probe);
  EXPECT_EQ(probe.Args.ProbeFile, "x.mkv");
  EXPECT_TRUE(probe.Args.Json);

  // After "--" everything is an input; "-" alone is a name anywhere.
  cli::TParseResult names = ParseArguments({"-", "--", "-o", "--size"});
  ASSERT_TRUE(names.Ok()) << names.Error;
  // The leading "-" stays an input and "--" itself is dropped, so three inputs remain of the four
  // words.
  EXPECT_EQ(names.Args.Inputs, (std::vector<std::string>{"-", "-o", "--size"}));

  // This passes because -o names the container and no profile or profile value is given, which the
  // --raw cases in RefusedArgumentsSayWhy refuse.
  cli::TParseResult raw = ParseArguments({"--raw", "-O", "target=pal-dvd", "-o", "out.mpg", "in.avi"});
  ASSERT_TRUE(raw.Ok()) << raw.Error;
  EXPECT_TRUE(raw.Args.Raw);
  EXPECT_EQ(raw.Args.Output, "out.mpg");
}

// With neither -q nor --log-level the level is LogError; -q lowers it to LogQuiet, and an explicit
// --log-level given after -q wins (LogInfo).
TEST(CliArguments, LogLevelFollowsQuietUnlessGiven) {
  EXPECT_EQ(ParseArguments({"a"}).Args.EffectiveLogLevel(), cli::LogError);
  EXPECT_EQ(ParseArguments({"-q", "a"}).Args.EffectiveLogLevel(), cli::LogQuiet);
  EXPECT_EQ(ParseArguments({"-q", "--log-level", "info", "a"}).Args.EffectiveLogLevel(), cli::LogInfo);
  EXPECT_EQ(ParseArguments({"--log-level", "all", "a"}).Args.EffectiveLogLevel(), cli::LogAll);
}

TEST(CliArguments, RefusedArgumentsSayWhy) {
  // Each case expects the exact sentence, so rewording any error message breaks this test. The
  // cases include values that overflow (99999999 kbit/s), signs inside a size (640x-480), and a
  // value split over two lines by "\n".
  const struct {
    std::vector<std::string> Argv;
    std::string Error;
  } cases[] = {
      {{"--frobnicate", "a"}, "unknown option '--frobnicate'"},
      {{"-x", "a"}, "unknown option '-x'"},
      {{"a", "--size"}, "option '--size' needs a value"},
      {{"--overwrite=1", "a"}, "option '--overwrite' takes no value"},
      {{"--size", "640", "a"}, "--size: bad value '640': expected WIDTHxHEIGHT, such as 640x480"},
      {{"--size", "0x480", "a"}, "--size: bad value '0x480': expected WIDTHxHEIGHT, such as 640x480"},
      {{"--size", "640x-480", "a"}, "--size: bad value '640x-480': expected WIDTHxHEIGHT, such as 640x480"},
      {{"--channels", "3", "a"}, "--channels: bad value '3': expected 1 (mono) or 2 (stereo)"},
      {{"--video-bitrate", "-5", "a"}, "--video-bitrate: bad value '-5': expected kbit/s, a whole number above 0"},
      {{"--audio-bitrate", "99999999", "a"}, "--audio-bitrate: bad value '99999999': expected kbit/s, a whole number above 0"},
      {{"--sample-rate", "44.1", "a"}, "--sample-rate: bad value '44.1': expected Hz, a whole number above 0, such as 44100"},
      {{"--frame-rate", "0", "a"}, "--frame-rate: bad value '0': expected frames per second, such as 25, 23.976 or 30000/1001"},
      {{"-j", "0", "a"}, "-j: bad value '0': expected a number of conversions from 1 to 64"},
      {{"--log-level", "loud", "a"}, "--log-level: bad value 'loud': expected quiet, error, info, debug or all"},
      {{"-O", "vcodec", "a"}, "-O: bad value 'vcodec': expected NAME=VALUE on one line"},
      {{"-I", "=1", "a"}, "-I: bad value '=1': expected NAME=VALUE on one line"},
      {{"-O", "title=x\nvcodec=rawvideo", "a"}, "-O: bad value 'title=x\nvcodec=rawvideo': expected NAME=VALUE on one line"},
      {{}, "no input files"},
      {{"-o", "x.mp4", "a", "b"}, "-o names the output of one input only; use --output-folder for several"},
      {{"-o", "x.mp4", "--output-folder", "d", "a"}, "-o and --output-folder cannot be used together"},
      {{"--raw", "a"}, "--raw needs -o FILE: its extension chooses the container"},
      {{"--raw", "-p", "0", "-o", "x.mpg", "a"}, "--raw uses no profile: -p cannot be used with it"},
      {{"--raw", "--size", "64x64", "-o", "x.mpg", "a"},
       "--raw uses no profile: give its values as engine options (-O s=WxH, -O ab=128000 ...)"},
      {{"--probe", "x", "a"}, "--probe describes one file and takes no input files"},
      {{"--list-profiles", "a"}, "--list-profiles takes no input files"},
  };
  for (const auto& c : cases) {
    const cli::TParseResult r = ParseArguments(c.Argv);
    // EXPECT keeps the loop going through every case, and the printed argv tells which one failed.
    EXPECT_EQ(r.Error, c.Error) << ::testing::PrintToString(c.Argv);
  }
}

TEST(CliArguments, ValueChecks) {
  // An upper-case X is accepted, and each side may be at most 16384: 16384x16384 passes, 16385x2
  // does not. A sign, a leading space or a third number is refused.
  for (const char* good : {"1x1", "640x480", "720X576", "16384x16384"}) EXPECT_TRUE(cli::IsFrameSize(good)) << good;
  for (const char* bad : {"", "x", "640x", "x480", "640*480", "640x480x2", "16385x2", " 640x480", "+640x480"})
    EXPECT_FALSE(cli::IsFrameSize(bad)) << bad;
  for (const char* good : {"25", "23.976", "0.5", "30000/1001", "1000", "15000/1001"})
    EXPECT_TRUE(cli::IsFrameRate(good)) << good;
  // Decimals and N/D ratios pass, but zero, negatives, exponents, suffixes, a zero denominator and
  // 0/1 do not. 1000 passes while 1001/1 is refused.
  for (const char* bad : {"", "0", "0.0", ".", "-25", "1e3", "25fps", "30000/0", "0/1", "1001/1", "nan", "1.2.3"})
    EXPECT_FALSE(cli::IsFrameRate(bad)) << bad;
  // ParseCount(text, max) takes max itself, gives nullopt above it, and also gives nullopt for a
  // 20-digit number, which is beyond the range of 64-bit integers.
  EXPECT_EQ(cli::ParseCount("64", 64), 64);
  EXPECT_EQ(cli::ParseCount("65", 64), std::nullopt);
  EXPECT_EQ(cli::ParseCount("99999999999999999999", 64), std::nullopt);
}

TEST(CliArguments, ProfileByNumberOrTitle) {
  const std::vector<std::string> titles = {"MP4 MPEG-4 Video (*.mp4)", "DivX Video Format (*.avi)"};
  std::string error;
  // With no choice, the index from the settings (0 here) is returned. "1" is read as an index, and
  // a title matches regardless of letter case. error stays empty on success.
  EXPECT_EQ(cli::ResolveProfile(titles, 0, std::nullopt, error), 0);
  EXPECT_EQ(cli::ResolveProfile(titles, 0, std::string("1"), error), 1);
  EXPECT_EQ(cli::ResolveProfile(titles, 0, std::string("divx video format (*.AVI)"), error), 1);
  EXPECT_EQ(error, "");

  // "2" is past the last index of two titles, a partial title such as "DivX" matches nothing, and
  // an index too large for an int also gives -1.
  EXPECT_EQ(cli::ResolveProfile(titles, 0, std::string("2"), error), -1);
  EXPECT_EQ(error, "unknown profile '2' (see --list-profiles)");
  EXPECT_EQ(cli::ResolveProfile(titles, 0, std::string("DivX"), error), -1);
  EXPECT_EQ(error, "unknown profile 'DivX' (see --list-profiles)");
  EXPECT_EQ(cli::ResolveProfile(titles, 0, std::string("99999999999"), error), -1);

  // A saved index past the end (5 of 2) is refused only when -p gives nothing. An empty title list
  // gets its own message.
  EXPECT_EQ(cli::ResolveProfile(titles, 5, std::nullopt, error), -1);
  EXPECT_EQ(error, "the settings file selects no profile; choose one with -p (see --list-profiles)");
  EXPECT_EQ(cli::ResolveProfile({}, 0, std::nullopt, error), -1);
  EXPECT_EQ(error, "the settings file holds no output profiles");
}

// Each spelling must appear verbatim, including the "Exit status" section, so renaming an option
// or its placeholder breaks this test.
TEST(CliArguments, HelpNamesEveryOption) {
  const std::string help = cli::HelpText();
  for (const char* option :
       {"-p, --profile N|TITLE", "--list-profiles", "--size WxH", "--video-bitrate KBPS", "--frame-rate R",
        "--audio-bitrate KBPS", "--sample-rate HZ", "--channels 1|2", "--output-folder DIR", "--overwrite",
        "-o, --output FILE", "-O, --option NAME=VALUE", "-I, --input-option NAME=VALUE", "--raw", "-j, --jobs N",
        "--log-level LEVEL", "-q, --quiet", "--probe FILE", "--json", "-h, --help", "--version", "Exit status"})
    EXPECT_NE(help.find(option), std::string::npos) << option;
}

}  // namespace
