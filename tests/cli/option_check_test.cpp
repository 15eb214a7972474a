// The check of -I and -O engine options against the engine's table and the installed
// libraries: names of every kind that are known, names that are not (with and without a
// near name), names given on the wrong side, and values that the engine or the library
// refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/OptionCheck.h"
#include "media/AVUtilHlpr.h"
#include "media/Helpers.h"
#include "media/LogLevels.h"
#include "media/MediaLibraries.h"

namespace {

class CliOptionCheck : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(LoadMediaLibraries(media::LibraryFolder(), true)) << MediaLibraryError(); }
};

std::string CheckOutput(const std::string& Option) { return cli::CheckEngineOptions({}, {Option}); }
std::string CheckInput(const std::string& Option) { return cli::CheckEngineOptions({Option}, {}); }

TEST_F(CliOptionCheck, KnownNamesWithUsableValuesPass) {
  const char* const output[] = {
      "vcodec=mpeg4",              // the engine's table
      "croptop=16",                // a handler that looks at the input's frame size
      "target=dvd",                // a handler that looks at the input's frame rate
      "b=800000",                  // table name whose value goes to the library
      "g=25", "gop=25",            // a generic codec option, also under its older name
      "vb=800000",                 // a generic codec option with the engine's media prefix
      "flags=+scan_offset",        // a flag the engine hands to the encoders that have it now
      "sws_flags=bilinear",        // a generic scaler option
      "preset=slow", "crf=20",     // private options of an encoder (libx264)
      "movflags=+faststart",       // a private option of a muxer
      "pix_fmt=yuv420p", "pix_fmt=list",
  };
  for (const char* option : output) EXPECT_EQ(CheckOutput(option), "") << option;
  const char* const input[] = {"re=1", "probesize=5000000", "skip_frame=nokey", "ss=1"};
  for (const char* option : input) EXPECT_EQ(CheckInput(option), "") << option;
}

TEST_F(CliOptionCheck, RefusedOptionsSayWhy) {
  const struct {
    bool Input;
    const char* Option;
    std::string Error;
  } cases[] = {
      {false, "foo=bar", "unknown option \"foo\""},
      {false, "vcodex=mpeg4", "unknown option \"vcodex\" (did you mean \"vcodec\"?)"},
      {false, "Vcodec=mpeg4", "unknown option \"Vcodec\" (did you mean \"vcodec\"?)"},
      {false, "movflag=+faststart", "unknown option \"movflag\" (did you mean \"movflags\"?)"},
      {true, "prbesize=5000", "unknown option \"prbesize\" (did you mean \"probesize\"?)"},
      // values the library refuses, on generic and on private options
      {false, "b=zzz", "invalid value \"zzz\" for option \"b\": Invalid argument"},
      {false, "g=zzz", "invalid value \"zzz\" for option \"g\": Invalid argument"},
      {false, "movflags=+zzz", "invalid value \"+zzz\" for option \"movflags\": Invalid argument"},
      {false, "crf=abc", "invalid value \"abc\" for option \"crf\": Invalid argument"},
      {false, "pix_fmt=yuv42p", "invalid value \"yuv42p\" for option \"pix_fmt\": no such pixel format"},
      // values the engine's handlers refuse
      {false, "s=351x288", "invalid value \"351x288\" for option \"s\": Frame size must be a multiple of 2"},
      {false, "croptop=3", "invalid value \"3\" for option \"croptop\": Top crop size must be a multiple of 2"},
      {false, "target=vcdx", "invalid value \"vcdx\" for option \"target\": Unknown target type"},
      {true, "v=abc", "invalid value \"abc\" for option \"v\": 'abc' is not a valid integer value"},
      // names of the other side
      {true, "crf=20", "option \"crf\" is an output option (-O), not an input one"},
      {true, "g=25", "option \"g\" is an output option (-O), not an input one"},
      {false, "skip_frame=nokey", "option \"skip_frame\" is an input option (-I), not an output one"},
      {true, "pattern_type=glob",
       "option \"pattern_type\" belongs to a decoder or demuxer; the converter passes no options to those"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.Input ? CheckInput(c.Option) : CheckOutput(c.Option), c.Error) << c.Option;
}

TEST_F(CliOptionCheck, OptionsMeetTheOnesBeforeThemAndTheFirstRefusalWins) {
  // The handler of croptop sees the size that s set before it.
  EXPECT_EQ(cli::CheckEngineOptions({}, {"s=320x240", "croptop=240"})
                .rfind("invalid value \"240\" for option \"croptop\": Vertical crop dimensions", 0),
            0u);
  EXPECT_EQ(cli::CheckEngineOptions({"foo=1"}, {"bar=1"}), "unknown option \"foo\"");
  EXPECT_EQ(cli::CheckEngineOptions({"re=1"}, {"g=25", "xyzzy=1", "baz=1"}), "unknown option \"xyzzy\"");
}

TEST_F(CliOptionCheck, TheLibraryLogLevelIsLeftAsItWas) {
  media::SetLibraryLogLevel(1);
  const int level = lib::av_log_get_level();
  const int threshold = media::LibraryLogThreshold();
  EXPECT_NE(CheckOutput("b=zzz"), "");
  EXPECT_EQ(lib::av_log_get_level(), level);
  EXPECT_EQ(media::LibraryLogThreshold(), threshold);
}

}  // namespace
