// The engine's option table: every refusal and its message, the number syntaxes, the
// handlers that compute what they store, the generic library options with the names the
// library no longer knows, the defaults contexts, the release of the files, and garbage
// values for every option name.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/FFmpeg.h"
#include "media/Helpers.h"
#include "media/LogLevels.h"
#include "media/MediaLibraries.h"

namespace fs = std::filesystem;

namespace {

// Opens the engine's protected state to the tests and keeps its log lines.
struct TestEngine : TCustomFFmpeg {
  using TCustomFFmpeg::CodecDefaults;
  using TCustomFFmpeg::FormatDefaults;
  using TCustomFFmpeg::InputTsScales;
  using TCustomFFmpeg::MetaDataMaps;
  using TCustomFFmpeg::Opt;
  using TCustomFFmpeg::OutputFiles;
  using TCustomFFmpeg::PendingBitstreamFilters;
  using TCustomFFmpeg::RecordedOptions;
  using TCustomFFmpeg::ScalerDefaults;
  using TCustomFFmpeg::StreamMaps;

  // Each entry is a log level and its text, in the order the engine logged them.
  std::vector<std::pair<int, std::string>> Lines;
  void CatchLog() {
    // The handler captures this, so log lines reach Lines only while this engine is alive.
    LogHandler = [this](TCustomFFmpeg&, int Level, const std::string& Text) { Lines.emplace_back(Level, Text); };
  }
  // True only when one line matches both the level and the whole text exactly.
  bool Logged(int Level, const std::string& Text) const {
    for (const auto& l : Lines)
      if (l.first == Level && l.second == Text) return true;
    return false;
  }
};

// Every name of the option table.
const char* const kOptionNames[] = {
    "L", "h", "version", "formats", "f", "i", "y", "map", "map_meta_data", "t", "fs", "ss", "itsoffset",
    "itsscale", "title", "timestamp", "author", "copyright", "comment", "genre", "album", "dframes",
    "benchmark", "dump", "hex", "re", "loop_input", "loop_output", "v", "target", "threads", "vsync",
    "async", "vglobal", "programid", "adrift_threshold", "copyts", "shortest", "dts_delta_threshold",
    "xerror", "b", "vb", "vframes", "r", "s", "aspect", "pix_fmt", "croptop", "cropbottom", "cropleft",
    "cropright", "padtop", "padbottom", "padleft", "padright", "padcolor", "intra", "vn", "vdt", "qscale",
    "rc_override", "vcodec", "me_threshold", "sameq", "pass", "passlogfile", "deinterlace", "psnr",
    "vstats", "vstats_file", "vhook", "vfilters", "intra_matrix", "inter_matrix", "top", "dc", "vtag",
    "newvideo", "qphist", "ab", "aframes", "aq", "ar", "ac", "an", "acodec", "atag", "vol", "newaudio",
    "alang", "sample_fmt", "sn", "scodec", "newsubtitle", "slang", "vc", "tvstd", "isync", "muxdelay",
    "muxpreload", "absf", "vbsf", "sbsf", "apre", "vpre", "spre"};

// Builds "1,2,...,Count"; Numbers(3) gives "1,2,3" and Numbers(0) an empty string, used below for
// quantiser matrices of 63, 64 and 70 numbers.
std::string Numbers(int Count) {
  std::string s;
  for (int i = 1; i <= Count; ++i) s += (i > 1 ? "," : "") + std::to_string(i);
  return s;
}

// Every test gets its own engine with its log caught and its contexts made; the library log level
// is set to -1 before and after, so a verbosity set by one test does not reach the next.
class OptionsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(LoadMediaLibraries(media::LibraryFolder(), true)) << MediaLibraryError();
  }
  void SetUp() override {
    media::SetLibraryLogLevel(-1);
    E = std::make_unique<TestEngine>();
    E->CatchLog();
    E->InitContexts();
  }
  void TearDown() override {
    E.reset();
    media::SetLibraryLogLevel(-1);
  }
  // Reads an integer option from the defaults context of one media type; a failed read is reported
  // as a test failure and gives 0.
  int64_t IntOption(int MediaType, const char* Name) {
    int64_t v = 0;
    EXPECT_GE(lib::av_opt_get_int(E->CodecDefaults[size_t(MediaType)].get(), Name, 0, &v), 0) << Name;
    return v;
  }
  // Returns an empty string both for a missing dictionary and for a missing key, so the callers
  // cannot tell these apart from an empty value.
  std::string DictValue(const media::DictionaryPtr& D, const char* Key) {
    const AVDictionaryEntry* e = D ? lib::av_dict_get(D.get(), Key, nullptr, 0) : nullptr;
    return e ? e->value : "";
  }
  std::unique_ptr<TestEngine> E;
};

// ---- refusals ----

enum class Raises { Engine, Convert, Assertion };

// One refused option: name, value, which of the three exception types it must raise, and the
// expected message.
struct Refusal {
  const char* Name;
  std::string Value;
  Raises Kind;
  std::string Message;
};

TEST_F(OptionsTest, EveryRefusalRaisesItsMessage) {
  const std::string coeffs63 = Numbers(63);
  // Each refusal pairs an option with a value it must refuse; Raises::Convert marks values refused
  // by the number parsing itself rather than by the option's own check.
  const Refusal cases[] = {
      {"f", "nosuchformat", Raises::Engine, "Unknown input or output format: nosuchformat"},
      {"r", "abc", Raises::Engine, "Incorrect frame rate"},
      {"r", "0/0", Raises::Engine, "Incorrect frame rate"},
      {"s", "abc", Raises::Engine, "Incorrect frame size"},
      {"s", "351x288", Raises::Engine, "Frame size must be a multiple of 2"},
      {"croptop", "3", Raises::Engine, "Top crop size must be a multiple of 2"},
      {"cropbottom", "3", Raises::Engine, "Bottom crop size must be a multiple of 2"},
      {"cropleft", "3", Raises::Engine, "Left crop size must be a multiple of 2"},
      {"cropright", "3", Raises::Engine, "Right crop size must be a multiple of 2"},
      {"croptop", "576", Raises::Engine,
       "Vertical crop dimensions are outside the range of the original image.\nRemember to crop first and scale second."},
      {"cropbottom", "600", Raises::Engine,
       "Vertical crop dimensions are outside the range of the original image.\nRemember to crop first and scale second."},
      {"cropleft", "720", Raises::Engine,
       "Horizontal crop dimensions are outside the range of the original image.\nRemember to crop first and scale second."},
      {"cropright", "722", Raises::Engine,
       "Horizontal crop dimensions are outside the range of the original image.\nRemember to crop first and scale second."},
      {"padtop", "1", Raises::Engine, "Top pad size must be a multiple of 2"},
      {"padbottom", "1", Raises::Engine, "Bottom pad size must be a multiple of 2"},
      {"padleft", "1", Raises::Engine, "Left pad size must be a multiple of 2"},
      {"padright", "1", Raises::Engine, "Right pad size must be a multiple of 2"},
      {"aspect", "4:0", Raises::Engine, "Incorrect aspect ratio specification."},
      {"aspect", "0", Raises::Engine, "Incorrect aspect ratio specification."},
      {"aspect", "wide", Raises::Engine, "Incorrect aspect ratio specification."},
      {"qscale", "0", Raises::Engine, "qscale must be > 0.0 and <= 255"},
      {"qscale", "256", Raises::Engine, "qscale must be > 0.0 and <= 255"},
      {"qscale", "-1", Raises::Engine, "qscale must be > 0.0 and <= 255"},
      {"vtag", "DX50X", Raises::Assertion, "video tag parameter must be 4 chars"},
      {"atag", "ms", Raises::Assertion, "audio tag parameter must be 4 chars"},
      {"vbsf", "nosuch_bsf", Raises::Engine, "Unknown bitstream filter nosuch_bsf"},
      {"absf", "nosuch_bsf=arg ", Raises::Engine, "Unknown bitstream filter nosuch_bsf=arg"},
      {"t", "abc", Raises::Engine, "Invalid duration specification for t: abc"},
      {"ss", "1:xx", Raises::Engine, "Invalid duration specification for ss: 1:xx"},
      {"itsoffset", "later", Raises::Engine, "Invalid duration specification for itsoffset: later"},
      {"timestamp", "yesterday", Raises::Engine, "Invalid date specification for timestamp: yesterday"},
      {"itsscale", "20:2", Raises::Engine, "stream index over MAX_STREAMS(20)"},
      {"itsscale", "-1:2", Raises::Engine, "stream index over MAX_STREAMS(20)"},
      {"intra_matrix", coeffs63, Raises::Engine, "Syntax error in matrix \"" + coeffs63 + "\" at coeff 62"},
      {"inter_matrix", "8", Raises::Engine, "Syntax error in matrix \"8\" at coeff 0"},
      {"inter_matrix", "1,2,,4", Raises::Engine, "Invalid coefficient 0 in matrix \"1,2,,4\" at coeff 2"},
      {"intra_matrix", "65536", Raises::Engine, "Invalid coefficient 0 in matrix \"65536\" at coeff 0"},
      {"pass", "3", Raises::Engine, "pass number can be only 1 or 2"},
      {"pass", "0", Raises::Engine, "pass number can be only 1 or 2"},
      {"threads", "2", Raises::Engine, "TODO: option - threads"},
      {"newvideo", "", Raises::Engine, "At least one output file must be specified"},
      {"newaudio", "", Raises::Engine, "At least one output file must be specified"},
      {"newsubtitle", "", Raises::Engine, "At least one output file must be specified"},
      {"vframes", "ten", Raises::Convert, "'ten' is not a valid integer value"},
      {"v", "loud", Raises::Convert, "'loud' is not a valid integer value"},
      {"fs", "1MB", Raises::Convert, "'1MB' is not a valid integer value"},
      {"aq", "high", Raises::Convert, "'high' is not a valid floating point value"},
      {"croptop", "", Raises::Convert, "'' is not a valid integer value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Name) + "=" + c.Value);
    // The size is reset to 720x576 before each case, so every crop case is judged against that
    // size: a top crop of 576 leaves no height, and 720 or 722 leaves no width.
    E->Opt.FrameWidth = 720;
    E->Opt.FrameHeight = 576;
    try {
      E->ApplyOption(c.Name, c.Value);
      // Reached only when ApplyOption returns normally, which counts as a failure for every row.
      ADD_FAILURE() << "nothing raised";
    } catch (const FFMpegException& e) {
      // The row's Kind must match the exception type that was caught.
      EXPECT_EQ(c.Kind, Raises::Engine);
      EXPECT_EQ(e.what(), c.Message);
    } catch (const EConvertError& e) {
      EXPECT_EQ(c.Kind, Raises::Convert);
      EXPECT_EQ(e.what(), c.Message);
    } catch (const EAssertionFailed& e) {
      EXPECT_EQ(c.Kind, Raises::Assertion);
      // rfind at position 0 checks that what() starts with the message; anything after it is
      // allowed.
      EXPECT_EQ(std::string(e.what()).rfind(c.Message, 0), 0u) << e.what();
    }
  }
}

// The typed setters name their direction in the message, unlike the "f" option, whose message says
// "input or output".
TEST_F(OptionsTest, TypedFormatSettersNameTheirDirection) {
  EXPECT_THROW(
      {
        try {
          E->SetInputFormat("nosuchformat");
        } catch (const FFMpegException& e) {
          EXPECT_STREQ(e.what(), "Unknown input format: nosuchformat");
          throw;
        }
      },
      FFMpegException);
  EXPECT_THROW(
      {
        try {
          E->SetOutputFormat("nosuchformat");
        } catch (const FFMpegException& e) {
          EXPECT_STREQ(e.what(), "Unknown output format: nosuchformat");
          throw;
        }
      },
      FFMpegException);
  // Known one way only: stored where known, no error for the pair.
  E->ApplyOption("f", "mp4");
  // mp4 is known only as an output format here, so it lands in OutputFormat and raises nothing.
  EXPECT_NE(E->Opt.OutputFormat, nullptr);
  E->ApplyOption("f", "concat");
  EXPECT_NE(E->Opt.InputFormat, nullptr);
  // concat is known only as an input format; setting it also clears the output format stored just
  // before.
  EXPECT_EQ(E->Opt.OutputFormat, nullptr);
}

TEST_F(OptionsTest, PgmYuvBecomesImage2WithAWarning) {
  // pgmyuv sets UsingPgmYuv, swaps the input format for image2 and logs a warning at level 1.
  E->ApplyOption("f", "pgmyuv");
  EXPECT_EQ(E->Opt.UsingPgmYuv, 1);
  ASSERT_NE(E->Opt.InputFormat, nullptr);
  EXPECT_STREQ(E->Opt.InputFormat->name, "image2");
  EXPECT_TRUE(E->Logged(1, "pgmyuv format is deprecated, use image2"));
}

TEST_F(OptionsTest, FailedHandlersKeepWhatTheyStoredFirst) {
  // The size handler stores the width and height before checking them, so the refused odd width
  // stays behind.
  EXPECT_THROW(E->ApplyOption("s", "351x288"), FFMpegException);
  EXPECT_EQ(E->Opt.FrameWidth, 351);
  EXPECT_EQ(E->Opt.FrameHeight, 288);

  E->Opt.FrameRate = {25, 1};
  // An unreadable rate leaves the earlier rate as it was.
  EXPECT_THROW(E->ApplyOption("r", "fast"), FFMpegException);
  EXPECT_EQ(E->Opt.FrameRate.num, 25);

  // A refused matrix is dropped whole: a zero coefficient would crash the encoder.
  E->ApplyOption("intra_matrix", Numbers(64));
  EXPECT_THROW(E->ApplyOption("intra_matrix", Numbers(63)), FFMpegException);
  EXPECT_TRUE(E->Opt.IntraMatrix.empty());

  // A known format is stored first, to show that the refusal that follows clears both format
  // slots.
  E->ApplyOption("f", "avi");
  EXPECT_THROW(E->ApplyOption("f", "nosuchformat"), FFMpegException);
  EXPECT_EQ(E->Opt.InputFormat, nullptr);
  EXPECT_EQ(E->Opt.OutputFormat, nullptr);

  E->ApplyOption("v", "2");
  // The conversion fails before anything is stored, so Verbose keeps the 2 set just before.
  EXPECT_THROW(E->ApplyOption("v", "loud"), EConvertError);
  EXPECT_EQ(E->Opt.Verbose, 2);
}

TEST_F(OptionsTest, MapsAreBounded) {
  // The 400 maps the message names all go in; the 401st is refused and not appended.
  for (int i = 0; i < MAX_STREAM_MAPS; ++i) E->ApplyOption("map", "0:0");
  try {
    E->ApplyOption("map", "0:1");
    ADD_FAILURE();
  } catch (const FFMpegException& e) {
    EXPECT_STREQ(e.what(), "Too many stream maps: at most 400 are allowed");
  }
  EXPECT_EQ(E->StreamMaps.size(), size_t(MAX_STREAM_MAPS));

  // Meta-data maps are limited by MAX_FILE_COUNT, here 20.
  for (int i = 0; i < MAX_FILE_COUNT; ++i) E->ApplyOption("map_meta_data", "0:0");
  try {
    E->ApplyOption("map_meta_data", "0:0");
    ADD_FAILURE();
  } catch (const FFMpegException& e) {
    EXPECT_STREQ(e.what(), "Too many meta-data maps: at most 20 are allowed");
  }
  EXPECT_EQ(E->MetaDataMaps.size(), size_t(MAX_FILE_COUNT));
}

// ---- number syntaxes ----

TEST_F(OptionsTest, IntegersAreWholeDecimalOrHexadecimal) {
  // Integers may have leading spaces, a sign, and a $, 0x or 0X prefix for hexadecimal; trailing
  // text, decimals, exponents and non-ASCII digits are refused.
  struct Case {
    const char* Text;
    bool Valid;
    int32_t Value;
  } cases[] = {
      {"42", true, 42},          {"-7", true, -7},          {"+7", true, 7},     {"  12", true, 12},
      {"$1F", true, 31},         {"0x1f", true, 31},        {"0X1F", true, 31},  {"-$10", true, -16},
      {"$FFFFFFFF", true, -1},   {"2147483647", true, INT32_MAX},                {"-2147483648", true, INT32_MIN},
      {"2147483648", false, 0},  {"$100000000", false, 0},  {"12 ", false, 0},   {"1.5", false, 0},
      {"", false, 0},            {"0x", false, 0},          {"$", false, 0},     {"-", false, 0},
      {"1e3", false, 0},         {"0x-1", false, 0},        {"٣", false, 0},
  };
  // $FFFFFFFF fits 32 bits and is stored as -1, while the decimal 2147483648 and the 33-bit
  // $100000000 do not fit and are refused.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    // MaxFrames[0] is set to 99 first, so a refused value can be seen to leave the field
    // untouched.
    E->Opt.MaxFrames[0] = 99;
    if (c.Valid) {
      E->ApplyOption("vframes", c.Text);
      EXPECT_EQ(E->Opt.MaxFrames[0], c.Value);
    } else {
      EXPECT_THROW(E->ApplyOption("vframes", c.Text), EConvertError);
      EXPECT_EQ(E->Opt.MaxFrames[0], 99);
    }
  }
  // fs takes 64-bit values: INT64_MAX is accepted, 16 hexadecimal F digits give -1, and one more
  // than INT64_MAX written in decimal is refused.
  E->ApplyOption("fs", "9223372036854775807");
  EXPECT_EQ(E->Opt.LimitFileSize, INT64_MAX);
  E->ApplyOption("fs", "$FFFFFFFFFFFFFFFF");
  EXPECT_EQ(E->Opt.LimitFileSize, -1);
  EXPECT_THROW(E->ApplyOption("fs", "9223372036854775808"), EConvertError);
}

TEST_F(OptionsTest, FloatsAreDecimalWhateverTheLocale) {
  // Floats use a dot whatever the locale, may have spaces on either side and an exponent; nan,
  // inf, hexadecimal, units and a decimal comma are refused.
  struct Case {
    const char* Text;
    bool Valid;
    float Value;
  } cases[] = {
      {"0.5", true, 0.5f}, {" 2.25 ", true, 2.25f}, {"1e2", true, 100.0f}, {".5", true, 0.5f},
      {"-3", true, -3.0f}, {"+1.5", true, 1.5f},    {"1,5", false, 0},     {"nan", false, 0},
      {"inf", false, 0},   {"1e999", false, 0},      {"1e39", false, 0},    {"", false, 0},
      {"0x10", false, 0},  {"1.5s", false, 0},
  };
  // 1e39 is refused because it lies beyond the largest float, about 3.4e38, as does 1e999.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    // The field is set to 9 first, so a refused value can be seen to leave it untouched.
    E->Opt.AudioDriftThreshold = 9.0f;
    if (c.Valid) {
      E->ApplyOption("adrift_threshold", c.Text);
      EXPECT_FLOAT_EQ(E->Opt.AudioDriftThreshold, c.Value);
    } else {
      EXPECT_THROW(E->ApplyOption("adrift_threshold", c.Text), EConvertError);
      EXPECT_FLOAT_EQ(E->Opt.AudioDriftThreshold, 9.0f);
    }
  }
}

// ---- handlers that compute what they store ----

TEST_F(OptionsTest, CropReducesTheSizeCurrentAtThatMoment) {
  // From 720x576, top and bottom crops of 16 each leave 576 - 32 = 544 rows.
  E->Opt.FrameWidth = 720;
  E->Opt.FrameHeight = 576;
  E->ApplyOption("croptop", "16");
  E->ApplyOption("cropbottom", "16");
  EXPECT_EQ(E->Opt.FrameHeight, 544);
  // A negative crop is ignored: both the band and the height stay as they were.
  E->ApplyOption("croptop", "-2");  // ignored
  EXPECT_EQ(E->Opt.FrameTopBand, 16);
  EXPECT_EQ(E->Opt.FrameHeight, 544);
  // Left and right crops of 8 each leave 720 - 16 = 704 columns.
  E->ApplyOption("cropleft", "8");
  E->ApplyOption("cropright", "8");
  EXPECT_EQ(E->Opt.FrameWidth, 704);
  // The bottom crop is tested against what the top crop left over.
  EXPECT_THROW(E->ApplyOption("cropbottom", "544"), FFMpegException);

  // A size set after cropping replaces the reduced one.
  E->ApplyOption("s", "352x288");
  EXPECT_EQ(E->Opt.FrameWidth, 352);
  EXPECT_EQ(E->Opt.FrameHeight, 288);

  // A negative pad is ignored in the same way a negative crop is.
  E->ApplyOption("padtop", "-4");
  E->ApplyOption("padleft", "10");
  EXPECT_EQ(E->Opt.FramePadTop, 0);
  EXPECT_EQ(E->Opt.FramePadLeft, 10);
  EXPECT_EQ(E->Opt.FrameWidth, 352);  // padding does not change the size
}

// The colour value goes through the integer syntax, so the decimal and the $-prefixed hexadecimal
// rows take the same path; the Y, U and V parts end up in PaddingColor[0], [1] and [2].
TEST_F(OptionsTest, PadColourIsStoredAsYuv) {
  struct Case {
    const char* Colour;
    int Y, U, V;
  } cases[] = {
      {"0", 0, 128, 128},          {"255", 76, 85, 255},        {"$00FF00", 150, 43, 21},
      {"$FF0000", 29, 255, 107},   {"$FFFFFF", 255, 128, 128},  {"$FF00FFFF", 226, 0, 149},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Colour);
    E->ApplyOption("padcolor", c.Colour);
    EXPECT_EQ(E->Opt.PaddingColor[0], c.Y);
    EXPECT_EQ(E->Opt.PaddingColor[1], c.U);
    EXPECT_EQ(E->Opt.PaddingColor[2], c.V);
  }
}

// "a:b" is taken as a quotient and a plain number as it stands; a minus sign is kept, so -4:3
// gives a negative ratio.
TEST_F(OptionsTest, AspectForms) {
  struct Case {
    const char* Text;
    float Ratio;
  } cases[] = {{"16:9", 16.0f / 9.0f}, {"4:3", 4.0f / 3.0f}, {"-4:3", -4.0f / 3.0f}, {"1.85", 1.85f},
               {"2", 2.0f}, {"221:100", 2.21f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    E->ApplyOption("aspect", c.Text);
    EXPECT_FLOAT_EQ(E->Opt.FrameAspectRatio, c.Ratio);
  }
  // An empty value changes nothing, so the last ratio, 2.21, stays.
  E->ApplyOption("aspect", "");  // nothing
  EXPECT_FLOAT_EQ(E->Opt.FrameAspectRatio, 2.21f);
  EXPECT_THROW(E->ApplyOption("aspect", "x:3"), FFMpegException);
  // 1e300 lies beyond the range of a float and is refused.
  EXPECT_THROW(E->ApplyOption("aspect", "1e300"), FFMpegException);
}

// Map texts are split on ':', ',' or '.', and missing sync parts copy the file and stream indexes:
// "1" gives 1,0,1,0, while "2:3:4" gives a sync stream of 0.
TEST_F(OptionsTest, MapTexts) {
  struct Case {
    const char* Text;
    StreamMap Map;
  } cases[] = {
      {"0.1", {0, 1, 0, 1}},   {"0:1:1:0", {0, 1, 1, 0}}, {"1", {1, 0, 1, 0}},       {"", {0, 0, 0, 0}},
      {"2:3:4", {2, 3, 4, 0}}, {"0x1:010", {1, 8, 1, 8}}, {"1:2,3.4", {1, 2, 3, 4}}, {"a:b", {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    E->ApplyOption("map", c.Text);
    const StreamMap& m = E->StreamMaps.back();
    EXPECT_EQ(m.FileIndex, c.Map.FileIndex);
    EXPECT_EQ(m.StreamIndex, c.Map.StreamIndex);
    EXPECT_EQ(m.SyncFileIndex, c.Map.SyncFileIndex);
    EXPECT_EQ(m.SyncStreamIndex, c.Map.SyncStreamIndex);
  }
  // map_meta_data takes the output file first, then the input file.
  E->ApplyOption("map_meta_data", "1:0");
  EXPECT_EQ(E->MetaDataMaps.back().OutFile, 1);
  EXPECT_EQ(E->MetaDataMaps.back().InFile, 0);
}

TEST_F(OptionsTest, InputTimestampScales) {
  // "stream:scale" stores the scale at that stream's index; 19 is the highest index allowed, since
  // 20 is refused.
  E->ApplyOption("itsscale", "1:1.001");
  EXPECT_DOUBLE_EQ(E->InputTsScales[0][1], 1.001);
  E->ApplyOption("itsscale", "19:0.5");
  EXPECT_DOUBLE_EQ(E->InputTsScales[0][19], 0.5);
  // These values are unusable but raise nothing: each leaves its entry at 0.
  for (const char* unusable : {"2:abc", "3:nan", "4:1e999", "5"}) {
    SCOPED_TRACE(unusable);
    E->ApplyOption("itsscale", unusable);
  }
  for (size_t s = 2; s < 6; ++s) EXPECT_EQ(E->InputTsScales[0][s], 0.0);
  // ResetOptions clears the scales set above.
  E->ResetOptions();
  EXPECT_EQ(E->InputTsScales[0][1], 0.0);
}

TEST_F(OptionsTest, TimeTexts) {
  // Durations become microseconds: 00:01:30 is 90 s, 90000000 µs, and with no inputs the total
  // duration is that time in milliseconds, 90000.
  E->ApplyOption("t", "00:01:30");
  EXPECT_EQ(E->Opt.RecordingTime, 90000000);
  EXPECT_EQ(E->TotalOutputDuration(), 90000);
  E->ApplyOption("t", "01:00:00");
  EXPECT_EQ(E->Opt.RecordingTime, 3600000000LL);
  // A zero duration is ignored and the hour stays.
  E->ApplyOption("t", "0");
  EXPECT_EQ(E->Opt.RecordingTime, 3600000000LL);
  // SetRecordingTime takes milliseconds: 1500 ms is stored as 1500000 µs, and a negative value is
  // ignored.
  E->SetRecordingTime(1500);
  EXPECT_EQ(E->Opt.RecordingTime, 1500000);
  EXPECT_EQ(E->TotalOutputDuration(), 1500);
  E->SetRecordingTime(-5);
  EXPECT_EQ(E->TotalOutputDuration(), 1500);

  E->ApplyOption("ss", "1.5");
  EXPECT_EQ(E->Opt.StartTime, 1500000);
  E->ApplyOption("itsoffset", "-2");
  EXPECT_EQ(E->Opt.InputTsOffset, -2000000);

  struct Case {
    const char* Date;
    int64_t Seconds;
  } dates[] = {{"1970-01-01T00:00:10Z", 10}, {"1970-01-01T00:00:10.5Z", 10}, {"1970-01-01T00:00:11.5Z", 12},
               {"1970-01-01T00:00:11.4Z", 11}, {"2009-02-13T23:31:30Z", 1234567890}};
  // Dates are read as UTC and rounded to whole seconds with halves going to the even second: 10.5
  // gives 10 and 11.5 gives 12.
  for (const auto& d : dates) {
    SCOPED_TRACE(d.Date);
    E->ApplyOption("timestamp", d.Date);
    EXPECT_EQ(E->Opt.RecordingTimestamp, d.Seconds);
  }
}

TEST_F(OptionsTest, QuantiserMatrices) {
  // A matrix takes 64 comma-separated coefficients, stored in order from index 0.
  E->ApplyOption("intra_matrix", Numbers(64));
  ASSERT_EQ(E->Opt.IntraMatrix.size(), 64u);
  EXPECT_EQ(E->Opt.IntraMatrix[0], 1);
  EXPECT_EQ(E->Opt.IntraMatrix[63], 64);
  E->ApplyOption("inter_matrix", Numbers(70));  // text after the 64th number is ignored
  EXPECT_EQ(E->Opt.InterMatrix[63], 64);
  // Text after a number is skipped up to the next comma, so "16 apples" counts as 16 and the 63
  // numbers after it fill the rest.
  E->ApplyOption("inter_matrix", "16 apples," + Numbers(63));  // the leading number counts
  EXPECT_EQ(E->Opt.InterMatrix[0], 16);
  EXPECT_EQ(E->Opt.InterMatrix[1], 1);
}

TEST_F(OptionsTest, CodecTagsAndCopyFlags) {
  E->ApplyOption("vtag", "XVID");
  // A tag packs its four characters with the first in the lowest byte.
  EXPECT_EQ(E->Opt.VideoCodecTag, int32_t('X' | 'V' << 8 | 'I' << 16 | 'D' << 24));
  // The literal is split in two because "\xffabc" would make the hex escape take the letters a, b
  // and c as well.
  E->ApplyOption("atag", "\xff" "abc");
  EXPECT_EQ(uint32_t(E->Opt.AudioCodecTag), 0xFFu | uint32_t('a') << 8 | uint32_t('b') << 16 | uint32_t('c') << 24);
  // An empty tag changes nothing.
  E->ApplyOption("vtag", "");  // nothing
  EXPECT_EQ(E->Opt.VideoCodecTag, int32_t('X' | 'V' << 8 | 'I' << 16 | 'D' << 24));

  E->ApplyOption("vcodec", "mpeg4");
  // "copy" sets the copy flag and clears the name stored just before.
  E->ApplyOption("vcodec", "copy");
  EXPECT_EQ(E->Opt.VideoStreamCopy, 1);
  EXPECT_EQ(E->Opt.VideoCodecName, "");
  E->ApplyOption("vcodec", "libx264");  // a later name keeps the copy flag
  EXPECT_EQ(E->Opt.VideoStreamCopy, 1);
  EXPECT_EQ(E->Opt.VideoCodecName, "libx264");
  E->ApplyOption("acodec", "copy");
  E->ApplyOption("scodec", "copy");
  EXPECT_EQ(E->Opt.AudioStreamCopy, 1);
  EXPECT_EQ(E->Opt.SubtitleStreamCopy, 1);
  // An empty codec name leaves the copy flag set.
  E->ApplyOption("acodec", "");
  EXPECT_EQ(E->Opt.AudioStreamCopy, 1);
}

TEST_F(OptionsTest, LowBitRateWarning) {
  const std::string warning = "WARNING: The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s";
  struct Case {
    const char* Name;
    const char* Value;
    bool Warns;
  } cases[] = {{"ab", "128", true}, {"ab", "128000", false}, {"b", "999", true},
               {"vb", "200", true}, {"vb", "1000", false},   {"b", "oops", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Name) + "=" + c.Value);
    E->Lines.clear();
    E->ApplyOption(c.Name, c.Value);
    EXPECT_EQ(E->Logged(1, warning), c.Warns);
  }
  // ab reaches only the audio defaults and vb only the video ones; the later vb=1000 replaces the
  // earlier video rates.
  EXPECT_EQ(IntOption(AVMEDIA_TYPE_AUDIO, "b"), 128000);  // a picture's rate stays off the sound
  EXPECT_EQ(IntOption(AVMEDIA_TYPE_VIDEO, "b"), 1000);
  // The generic path alone does not warn.
  E->Lines.clear();
  // The generic path does accept the option, so the missing warning belongs to ApplyOption alone.
  EXPECT_TRUE(E->ApplyGenericOption("ab", "64"));
  EXPECT_TRUE(E->Lines.empty());
}

TEST_F(OptionsTest, FormatListsGoToTheLog) {
  // Counts the formats the library knows by walking the descriptor and name lookups up to the
  // first empty result.
  int pixelFormats = 0, sampleFormats = 0;
  while (lib::av_pix_fmt_desc_get(AVPixelFormat(pixelFormats))) ++pixelFormats;
  while (lib::av_get_sample_fmt_name(AVSampleFormat(sampleFormats))) ++sampleFormats;

  E->ApplyOption("pix_fmt", "yuv422p");
  E->ApplyOption("pix_fmt", "list");
  // "list" logs a header line plus one line per pixel format and leaves the stored pixel format as
  // it was.
  EXPECT_EQ(E->Lines.size(), size_t(pixelFormats) + 1);
  EXPECT_EQ(E->Opt.FramePixFmt, AV_PIX_FMT_YUV422P);
  EXPECT_NE(E->Lines[0].second.find("name"), std::string::npos);
  // The first format line starts with yuv420p, the format at index 0.
  EXPECT_EQ(E->Lines[1].second.rfind("yuv420p", 0), 0u);
  for (const auto& l : E->Lines) EXPECT_EQ(l.first, 1);

  E->Lines.clear();
  E->ApplyOption("sample_fmt", "list");
  EXPECT_EQ(E->Lines.size(), size_t(sampleFormats) + 1);
  // Listing does not set a sample format, so it stays at -1.
  EXPECT_EQ(E->Opt.AudioSampleFmt, -1);

  // Without a log handler, "list" writes nothing and still changes nothing.
  E->LogHandler = nullptr;  // silent without a log handler
  E->ApplyOption("pix_fmt", "list");
  EXPECT_EQ(E->Opt.FramePixFmt, AV_PIX_FMT_YUV422P);

  // An unknown pixel format name raises nothing and stores AV_PIX_FMT_NONE.
  E->ApplyOption("pix_fmt", "no-such-format");
  EXPECT_EQ(E->Opt.FramePixFmt, AV_PIX_FMT_NONE);
  E->ApplyOption("sample_fmt", "fltp");
  EXPECT_EQ(E->Opt.AudioSampleFmt, AV_SAMPLE_FMT_FLTP);
}

TEST_F(OptionsTest, IgnoredNamesAreLoggedOnlyWithAHandler) {
  // Each name the engine ignores logs exactly one level-1 line "Do nothing: option - " followed by
  // the name.
  for (const char* name : {"L", "h", "version", "formats", "i", "y", "benchmark", "apre", "vpre", "spre"}) {
    E->Lines.clear();
    E->ApplyOption(name, "");
    ASSERT_EQ(E->Lines.size(), 1u) << name;
    EXPECT_EQ(E->Lines[0], std::make_pair(1, std::string("Do nothing: option - ") + name));
  }
  E->LogHandler = nullptr;
  // With no handler, an ignored name neither logs nor raises.
  EXPECT_NO_THROW(E->ApplyOption("y", ""));
}

TEST_F(OptionsTest, PlainFieldsAndFlags) {
  E->ApplyOption("copyts", "no");  // flags ignore their value
  E->ApplyOption("xerror", "");
  E->ApplyOption("re", "0");
  // "$10" is hexadecimal 16.
  E->ApplyOption("vdt", "$10");
  E->ApplyOption("vfilters", "");
  E->ApplyOption("vol", "512");
  // A rate of 0 and -1 channels are ignored, so the defaults of 44100 Hz and 2 channels stay.
  E->ApplyOption("ar", "0");
  E->ApplyOption("ac", "-1");
  E->ApplyOption("vstats", "");
  EXPECT_TRUE(E->Opt.CopyTs);
  EXPECT_TRUE(E->Opt.ExitOnError);
  EXPECT_EQ(E->Opt.RateEmu, 1);
  EXPECT_EQ(E->Opt.VideoDiscard, 16);
  EXPECT_EQ(E->Opt.VFilters, "");
  EXPECT_EQ(E->Opt.AudioVolume, 512);
  EXPECT_EQ(E->Opt.AudioSampleRate, 44100);
  EXPECT_EQ(E->Opt.AudioChannels, 2);
  const std::string stats = E->Opt.VstatsFilename;
  EXPECT_EQ(stats.rfind("vstats_", 0), 0u) << stats;  // the current folder, never the program's
  // The stats name is "vstats_", six characters of time and ".log", with no folder in front.
  EXPECT_EQ(stats.size(), std::string("vstats_hhnnss.log").size());

  // The setters ignore values out of range: program id and volume stay, a zero mux preload keeps
  // the 0.5 default, and a negative start time leaves 0.
  E->SetProgramId(-1);
  E->SetVolume(-1);
  E->SetMuxPreload(0);
  E->SetStartTime(-5);
  E->SetTitle("");
  E->SetYear(0);
  EXPECT_EQ(E->Opt.ProgramId, 0);
  EXPECT_EQ(E->Opt.AudioVolume, 512);
  EXPECT_FLOAT_EQ(E->Opt.MuxPreload, 0.5f);
  EXPECT_EQ(E->Opt.StartTime, 0);
  E->ApplyOption("programid", "-1");  // the option stores what it is given
  EXPECT_EQ(E->Opt.ProgramId, -1);
}

TEST_F(OptionsTest, VerbositySetsTheLibraryLevel) {
  // Verbosity is stored in three places: the option field, the library's log level and the
  // threshold the log callback reads.
  E->ApplyOption("v", "2");
  EXPECT_EQ(E->Opt.Verbose, 2);
  EXPECT_EQ(media::GetLibraryLogLevel(), 2);
  EXPECT_EQ(media::LibraryLogThreshold().load(), 2);
  E->SetVerbose(0);
  EXPECT_EQ(media::GetLibraryLogLevel(), 0);
}

// ---- generic library options ----

TEST_F(OptionsTest, GenericOptionsReachTheContextsThatKnowThem) {
  // The old name "gop" still works; it is set under the library's name "g" on the video defaults.
  EXPECT_TRUE(E->ApplyGenericOption("gop", "18"));  // the library's name is now "g"
  EXPECT_EQ(E->CodecDefaults[AVMEDIA_TYPE_VIDEO]->gop_size, 18);
  // The integer overload sets the value without going through text.
  EXPECT_TRUE(E->ApplyGenericOption("maxrate", int64_t(2516000)));
  EXPECT_EQ(E->CodecDefaults[AVMEDIA_TYPE_VIDEO]->rc_max_rate, 2516000);
  const int64_t subtitleRate = E->CodecDefaults[AVMEDIA_TYPE_SUBTITLE]->bit_rate;
  // Generic "b" reaches the video and audio defaults, whose options carry b, but leaves the
  // subtitle defaults alone.
  EXPECT_TRUE(E->ApplyGenericOption("b", "1150000"));  // video and audio
  EXPECT_EQ(E->CodecDefaults[AVMEDIA_TYPE_VIDEO]->bit_rate, 1150000);
  EXPECT_EQ(E->CodecDefaults[AVMEDIA_TYPE_AUDIO]->bit_rate, 1150000);
  EXPECT_EQ(E->CodecDefaults[AVMEDIA_TYPE_SUBTITLE]->bit_rate, subtitleRate);
  EXPECT_TRUE(E->ApplyGenericOption("ab", "224000"));
  EXPECT_EQ(E->CodecDefaults[AVMEDIA_TYPE_AUDIO]->bit_rate, 224000);
  EXPECT_EQ(E->CodecDefaults[AVMEDIA_TYPE_VIDEO]->bit_rate, 1150000);
  // The prefixes v and a select the media type: "vb" is b on the video defaults and "abt" is bt on
  // the audio defaults.
  EXPECT_TRUE(E->ApplyGenericOption("vb", "800000"));  // "b" on the video defaults
  EXPECT_EQ(E->CodecDefaults[AVMEDIA_TYPE_VIDEO]->bit_rate, 800000);
  EXPECT_TRUE(E->ApplyGenericOption("abt", "4000"));  // "bt" on the audio defaults
  EXPECT_EQ(E->CodecDefaults[AVMEDIA_TYPE_AUDIO]->bit_rate_tolerance, 4000);
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"minrate", "0"}, {"bufsize", "1835008"}, {"bt", "1000"}, {"qmin", "2"}, {"qmax", "31"},
           {"mbd", "rd"}, {"trellis", "1"}, {"cmp", "2"}, {"subcmp", "2"}, {"bf", "2"}, {"qcomp", "0.6"},
           {"qdiff", "3"}, {"me_range", "16"}, {"g", "12"}})
    EXPECT_TRUE(E->ApplyGenericOption(name, value)) << name;
  EXPECT_EQ(E->CodecDefaults[AVMEDIA_TYPE_VIDEO]->rc_buffer_size, 1835008);
  // Options the codec contexts do not have go on to the format defaults and the scaler defaults.
  EXPECT_TRUE(E->ApplyGenericOption("packetsize", "2324"));
  EXPECT_EQ(E->FormatDefaults->packet_size, 2324u);
  EXPECT_TRUE(E->ApplyGenericOption("sws_flags", "bilinear"));
  int64_t swsFlags = 0;
  lib::av_opt_get_int(E->ScalerDefaults.get(), "sws_flags", 0, &swsFlags);
  EXPECT_EQ(swsFlags, SWS_BILINEAR);

  // Each success records the library's name once.
  std::vector<std::string> names;
  // The records come in the order the options succeeded, under the names written to the library:
  // "gop" is recorded as "g", "vb" as "b" and "abt" as "bt".
  for (const auto& r : E->RecordedOptions) names.push_back(r.Name);
  EXPECT_EQ(names[0], "g");
  EXPECT_EQ(names[1], "maxrate");
  EXPECT_EQ(names[2], "b");
  EXPECT_EQ(names[3], "ab");
  EXPECT_EQ(names[4], "b");
  EXPECT_EQ(names[5], "bt");
}

TEST_F(OptionsTest, GenericOptionsThatChangeNothing) {
  struct Case {
    const char* Name;
    const char* Value;
  } cases[] = {{"b", "   "}, {"  ", "1"}, {"", "1"}, {"b", ""}, {"Vcodec", "mpeg4"}, {"nosuchoption", "1"},
               {"b", "fast"}, {"g", "1e999"}, {"flags", "+nosuchflag"}, {"maxrate", "nan"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Name) + "=" + c.Value);
    EXPECT_FALSE(E->ApplyGenericOption(c.Name, c.Value));
  }
  E->ApplyOption("Vcodec", "mpeg4");  // not the vcodec entry: letter case counts
  EXPECT_EQ(E->Opt.VideoCodecName, "");
  // No refused option leaves a record or a pending private option behind.
  EXPECT_TRUE(E->RecordedOptions.empty());
  EXPECT_TRUE(E->PendingPrivateOptions().empty());
}

TEST_F(OptionsTest, PrivateEncoderAndMuxerOptionsAreKept) {
  // muxrate, preset and lmin are not options of the defaults contexts, yet they are accepted and
  // kept for the private options of the encoder or muxer.
  EXPECT_TRUE(E->ApplyGenericOption("muxrate", "1411200"));
  EXPECT_TRUE(E->ApplyGenericOption("preset", "fast"));
  EXPECT_TRUE(E->ApplyGenericOption("lmin", "2"));
  EXPECT_TRUE(E->ApplyGenericOption("flags", "+scan_offset"));  // moved out of the codec flags
  // The flags text is split: mv4 goes on the codec flags, while qprd and naq are kept for the
  // private mpv_flags as "+qp_rd-naq".
  EXPECT_TRUE(E->ApplyGenericOption("flags", "+mv4+qprd-naq"));
  EXPECT_TRUE(E->CodecDefaults[AVMEDIA_TYPE_VIDEO]->flags & AV_CODEC_FLAG_4MV);
  // Of the two flags calls, only one record results.
  ASSERT_EQ(E->RecordedOptions.size(), 1u);
  EXPECT_EQ(E->RecordedOptions[0].Name, "flags");

  const auto video = E->PrivateEncoderOptions(AVMEDIA_TYPE_VIDEO);
  EXPECT_EQ(DictValue(video, "preset"), "fast");
  EXPECT_EQ(DictValue(video, "lmin"), "2");
  EXPECT_EQ(DictValue(video, "scan_offset"), "1");
  EXPECT_EQ(DictValue(video, "mpv_flags"), "+qp_rd-naq");
  // Encoder and muxer options are kept apart: muxrate only reaches the muxer, and scan_offset only
  // the video encoder.
  EXPECT_EQ(DictValue(video, "muxrate"), "");
  EXPECT_EQ(DictValue(E->PrivateEncoderOptions(AVMEDIA_TYPE_AUDIO), "scan_offset"), "");
  const auto muxer = E->PrivateMuxerOptions();
  EXPECT_EQ(DictValue(muxer, "muxrate"), "1411200");
  EXPECT_EQ(DictValue(muxer, "preset"), "");

  // A second value for the same private option replaces the first.
  EXPECT_TRUE(E->ApplyGenericOption("muxrate", "10080000"));  // a later value replaces
  EXPECT_EQ(DictValue(E->PrivateMuxerOptions(), "muxrate"), "10080000");

  // Releasing the files drops every pending private option, so the muxer options become null.
  E->ReleaseFiles();
  EXPECT_TRUE(E->PendingPrivateOptions().empty());
  EXPECT_EQ(E->PrivateMuxerOptions(), nullptr);
}

TEST_F(OptionsTest, DebugFlagsTurnOnLibraryDebugging) {
  // A debug flag raises the verbosity to 2, in the option field and in the library alike.
  EXPECT_TRUE(E->ApplyGenericOption("debug", "pict"));
  EXPECT_EQ(E->Opt.Verbose, 2);
  EXPECT_EQ(media::GetLibraryLogLevel(), 2);
  EXPECT_EQ(media::LibraryLogThreshold().load(), 2);
}

TEST_F(OptionsTest, RecordedOptionsGoToContextsOfTheRightKind) {
  // Fresh video and audio encoder contexts (the audio one with a rate of its own) given
  // the recorded options.
  auto Recorded = [this] {
    std::pair<media::CodecContextPtr, media::CodecContextPtr> C(lib::avcodec_alloc_context3(nullptr),
                                                                lib::avcodec_alloc_context3(nullptr));
    // The audio context gets a rate of its own first, so the test can tell whether a recorded rate
    // replaced it.
    C.second->bit_rate = 64000;
    // Each context only takes the recorded options whose flags match the kind given, such as
    // encoding plus video.
    E->ApplyRecordedOptions(C.first.get(), E->CodecDefaults[AVMEDIA_TYPE_VIDEO].get(),
                            AV_OPT_FLAG_ENCODING_PARAM | AV_OPT_FLAG_VIDEO_PARAM);
    E->ApplyRecordedOptions(C.second.get(), E->CodecDefaults[AVMEDIA_TYPE_AUDIO].get(),
                            AV_OPT_FLAG_ENCODING_PARAM | AV_OPT_FLAG_AUDIO_PARAM);
    return C;
  };
  E->ApplyGenericOption("b", "500000");
  E->ApplyGenericOption("gop", "15");
  E->ApplyGenericOption("ab", "96000");
  E->ApplyGenericOption("packetsize", "2048");
  {
    const auto [video, audio] = Recorded();
    EXPECT_EQ(video->bit_rate, 500000);
    EXPECT_EQ(video->gop_size, 15);
    EXPECT_EQ(audio->bit_rate, 96000);
    // The audio context keeps the library default of 12 for gop_size.
    EXPECT_EQ(audio->gop_size, 12);  // "g" is a video option: the audio context keeps its default
  }
  media::OutputContextPtr container(lib::avformat_alloc_context());
  // The container context takes the recorded packetsize through the format defaults.
  E->ApplyRecordedOptions(container.get(), E->FormatDefaults.get(), AV_OPT_FLAG_ENCODING_PARAM);
  EXPECT_EQ(container->packet_size, 2048u);

  // Option b is the picture's bit rate: the sound encoder keeps its own rate.
  E->InitContexts();
  E->ApplyOption("b", "2000000");
  const auto [video, audio] = Recorded();
  EXPECT_EQ(video->bit_rate, 2000000);
  // b given as an engine option only sets the video rate, unlike the generic b, which also reached
  // the audio defaults.
  EXPECT_EQ(audio->bit_rate, 64000);
}

TEST_F(OptionsTest, FindCodecId) {
  // One lookup: name, media type, encoder or decoder, whether it must be found, the expected id
  // and, on failure, the expected LastError text.
  struct Case {
    const char* Name;
    AVMediaType Type;
    bool Encoder;
    bool Found;
    AVCodecID Id;
    const char* Error;
  } cases[] = {
      {"", AVMEDIA_TYPE_VIDEO, true, true, AV_CODEC_ID_NONE, ""},
      {"mpeg4", AVMEDIA_TYPE_VIDEO, true, true, AV_CODEC_ID_MPEG4, ""},
      {"mp2", AVMEDIA_TYPE_AUDIO, false, true, AV_CODEC_ID_MP2, ""},
      {"nosuch", AVMEDIA_TYPE_VIDEO, true, false, AV_CODEC_ID_NONE, "Unknown encoder 'nosuch'"},
      {"nosuch", AVMEDIA_TYPE_AUDIO, false, false, AV_CODEC_ID_NONE, "Unknown decoder 'nosuch'"},
      {"mp2", AVMEDIA_TYPE_VIDEO, true, false, AV_CODEC_ID_NONE, "Invalid encoder type 'mp2'"},
      {"mpeg4", AVMEDIA_TYPE_SUBTITLE, false, false, AV_CODEC_ID_NONE, "Invalid decoder type 'mpeg4'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The id starts at AV_CODEC_ID_PROBE, so a success that leaves it unwritten would show.
    AVCodecID id = AV_CODEC_ID_PROBE;
    EXPECT_EQ(E->FindCodecId(c.Name, c.Type, c.Encoder, id), c.Found);
    if (c.Found) EXPECT_EQ(id, c.Id);
    else EXPECT_EQ(E->LastError(), c.Error);
  }
}

TEST_F(OptionsTest, BitstreamFiltersWaitInTheChainOfTheirKind) {
  // The chains are indexed 0 for video, 1 for audio and 2 for subtitles; a "name=args" text is
  // looked up by the part before '='.
  E->ApplyOption("vbsf", "h264_mp4toannexb");
  E->ApplyOption("vbsf", "null=some argument");
  E->ApplyOption("absf", "aac_adtstoasc");
  E->ApplyOption("sbsf", "null");
  // A text with an empty name, or an empty text, adds nothing.
  E->ApplyOption("vbsf", "=null");  // nothing
  E->ApplyOption("vbsf", "");       // nothing
  ASSERT_EQ(E->PendingBitstreamFilters[0].size(), 2u);
  EXPECT_STREQ(E->PendingBitstreamFilters[0][0]->filter->name, "h264_mp4toannexb");
  EXPECT_STREQ(E->PendingBitstreamFilters[0][1]->filter->name, "null");
  ASSERT_EQ(E->PendingBitstreamFilters[1].size(), 1u);
  EXPECT_STREQ(E->PendingBitstreamFilters[1][0]->filter->name, "aac_adtstoasc");
  EXPECT_EQ(E->PendingBitstreamFilters[2].size(), 1u);
}

// ---- the object's lifecycle ----

TEST_F(OptionsTest, InitContextsMakesOneDefaultsContextPerMediaType) {
  // Media types 0 to 4 each get a defaults context whose codec_type matches its index.
  for (int t = 0; t < 5; ++t) {
    ASSERT_NE(E->CodecDefaults[size_t(t)], nullptr);
    EXPECT_EQ(E->CodecDefaults[size_t(t)]->codec_type, AVMediaType(t));
  }
  EXPECT_NE(E->FormatDefaults, nullptr);
  EXPECT_NE(E->ScalerDefaults, nullptr);
  // A fresh engine has no inputs and no recording time, so the total is -1.
  EXPECT_EQ(E->TotalOutputDuration(), -1);

  E->ApplyOption("t", "10");
  E->ApplyOption("map", "0:0");
  E->ApplyOption("vcodec", "mpeg4");
  E->ApplyGenericOption("gop", "30");
  // InitContexts again puts every option back to its default and makes new contexts, so gop_size
  // returns to the library default of 12.
  E->InitContexts();  // a fresh start: options back to their defaults, new contexts
  EXPECT_EQ(E->TotalOutputDuration(), -1);
  EXPECT_TRUE(E->StreamMaps.empty());
  EXPECT_EQ(E->Opt.VideoCodecName, "");
  EXPECT_EQ(E->Opt.RecordingTime, INT64_MAX);
  EXPECT_TRUE(E->RecordedOptions.empty());
  EXPECT_EQ(E->CodecDefaults[AVMEDIA_TYPE_VIDEO]->gop_size, 12);

  // ReleaseFiles drops the defaults contexts too, after which a generic option has nowhere to go
  // and returns false.
  E->ReleaseFiles();
  EXPECT_EQ(E->CodecDefaults[0], nullptr);
  EXPECT_EQ(E->FormatDefaults, nullptr);
  EXPECT_FALSE(E->ApplyGenericOption("g", "5"));  // no contexts: nothing to set, nothing breaks
}

// Releasing an output that never committed removes its temporary file and nothing else:
// files under final names (even empty ones) are the user's.
TEST_F(OptionsTest, ReleaseFilesRemovesOnlyUncommittedTemporaryFiles) {
  const fs::path dir = fs::temp_directory_path() / ("tessavid_options_test_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string empty = (dir / "empty.mpg").string(), full = (dir / "full.mpg").string();
  std::ofstream(empty).flush();
  std::ofstream(full) << "data";

  // Builds by hand one output that was staged and opened but never committed, next to a second
  // output that was never staged.
  AVFormatContext* container = nullptr;
  ASSERT_GE(lib::avformat_alloc_output_context2(&container, nullptr, nullptr, full.c_str()), 0);
  E->OutputFiles.emplace_back();
  TOutputFile& output = E->OutputFiles.back();
  output.Context.reset(container);
  output.FileName = full;
  std::string error;
  // Begin stages the final name and returns the name to write to, which is the final name followed
  // by ".tessavid.part".
  const std::string target = output.Staged.Begin(full, error);
  ASSERT_FALSE(target.empty()) << error;
  ASSERT_EQ(output.Staged.TemporaryName(), full + ".tessavid.part");
  // Opening the staged name for writing creates the part file checked next.
  ASSERT_GE(lib::avio_open(&container->pb, target.c_str(), AVIO_FLAG_WRITE), 0);
  EXPECT_TRUE(fs::exists(full + ".tessavid.part"));
  E->OutputFiles.emplace_back();
  E->OutputFiles.back().FileName = empty;
  // The release must remove only the part file: the 4 bytes of "data" under the final name and the
  // empty file stay.
  E->ReleaseFiles();
  EXPECT_EQ(E->OutputFileCount(), 0);
  EXPECT_FALSE(fs::exists(full + ".tessavid.part"));
  EXPECT_EQ(fs::file_size(full), 4u);
  EXPECT_TRUE(fs::exists(empty));
  fs::remove_all(dir);
}

// ---- garbage for every option name ----

TEST_F(OptionsTest, GarbageValuesNeverBreakTheEngine) {
  // Over-long texts of 100000 digits and 5000 letters go through every option, along with
  // overflowing numbers, format strings, bad bytes and separators alone.
  const std::string longText(100000, '9');
  const std::string longWord(5000, 'x');
  const std::vector<std::string> values = {
      "", " ", "   ", "abc", "-1", "0", "99999999999999999999", "2147483648", "-2147483649", "0x", "$",
      "0xFFFFFFFFFFFFFFFFFF", "1e999", "-1e999", "nan", "inf", longText, longWord, "1:2:3:4:5", ",,,", "=",
      "==x", "|", "||", "%s%n%d", "\t\n", "-", "+", ":", "x:0", "0:-0", "/", "1/0", "0/0", "\xff\xfe",
      "pal-", "ntsc-nothing", "9999999x9999999"};
  for (const char* name : kOptionNames) {
    for (const auto& value : values) {
      SCOPED_TRACE(std::string(name) + "=" + value.substr(0, 40));
      // Every combination gets a fresh engine, so a value that is stored cannot change how the
      // next value is handled.
      TestEngine engine;
      engine.CatchLog();
      engine.InitContexts();
      // The size starts at 720x576, so the crop and pad handlers have a real size to work on.
      engine.Opt.FrameWidth = 720;
      engine.Opt.FrameHeight = 576;
      try {
        engine.ApplyOption(name, value);
        // Reached only when no exception was raised, so the level is also reset once more at the
        // end of the test.
        media::SetLibraryLogLevel(-1);  // a verbosity among the values would let the library speak
      } catch (const FFMpegException&) {
      } catch (const EConvertError&) {
      } catch (const EAssertionFailed&) {
      } catch (const std::exception& e) {
        // Any exception other than the engine's three types counts as a failure.
        ADD_FAILURE() << "unexpected exception: " << e.what();
      }
      // Whatever the value, the width and height must never turn negative.
      EXPECT_GE(engine.Opt.FrameWidth, 0);
      EXPECT_GE(engine.Opt.FrameHeight, 0);
    }
  }
  // Leaves the library quiet in case the last value raised the verbosity before an exception
  // skipped the reset inside the loop.
  media::SetLibraryLogLevel(-1);
}

}  // namespace
