// Target presets: every target in every norm, the norm detection from the output frame
// rate and from the opened inputs, the channel and aspect rules, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/FFmpeg.h"
#include "media/Helpers.h"
#include "media/LogLevels.h"
#include "media/MediaLibraries.h"

namespace {

const std::string kMedia = TESSAVID_TEST_MEDIA_DIR;

// Using-declarations lift protected members of TCustomFFmpeg into public view, so the tests can
// read the codec and format defaults and the option state, and can push hand-made inputs, without
// opening any output.
struct TestEngine : TCustomFFmpeg {
  using TCustomFFmpeg::CodecDefaults;
  using TCustomFFmpeg::FormatDefaults;
  using TCustomFFmpeg::InputFiles;
  using TCustomFFmpeg::Opt;

  // Every level-1 message the handler saw, in order; SetUp builds a new engine, so no lines carry
  // over from one case to the next.
  std::vector<std::string> Lines;
  // An exact whole-line match, not a substring search: "Assuming PAL for target." matches only
  // with its full stop.
  bool Logged(const std::string& Text) const {
    for (const auto& l : Lines)
      if (l == Text) return true;
    return false;
  }
  // An opened input as far as norm detection sees it: streams of the given kinds and rates.
  void AddInput(const std::vector<std::pair<AVMediaType, AVRational>>& Streams) {
    // No file is opened or probed: the context holds bare streams, and each one gets only its type
    // and average rate. Moving the input into InputFiles hands its context to the engine.
    TInputFile input;
    input.Context.reset(lib::avformat_alloc_context());
    for (const auto& [type, rate] : Streams) {
      AVStream* st = lib::avformat_new_stream(input.Context.get(), nullptr);
      st->codecpar->codec_type = type;
      st->avg_frame_rate = rate;
    }
    InputFiles.push_back(std::move(input));
  }
  // Reads one key from the muxer's private options or from the video encoder's private options. A
  // null dictionary or a missing key gives "", so an expected "" means the preset did not set the
  // key.
  std::string Private(bool Muxer, const char* Key) const {
    const auto dict = Muxer ? PrivateMuxerOptions() : PrivateEncoderOptions(AVMEDIA_TYPE_VIDEO);
    const AVDictionaryEntry* e = dict ? lib::av_dict_get(dict.get(), Key, nullptr, 0) : nullptr;
    return e ? e->value : "";
  }
};

class PresetsTest : public ::testing::Test {
 protected:
  // The libraries are loaded once for the whole suite; if loading fails, the suite stops with the
  // library's error text.
  static void SetUpTestSuite() {
    ASSERT_TRUE(LoadMediaLibraries(media::LibraryFolder(), true)) << MediaLibraryError();
  }
  // gtest calls this before each test, and the case loops call it again by hand. Each call
  // replaces E, which destroys the previous engine and starts a fresh Lines. The handler reads E
  // at call time, so it always writes to the current engine.
  void SetUp() override {
    media::SetLibraryLogLevel(-1);
    E = std::make_unique<TestEngine>();
    E->LogHandler = [this](TCustomFFmpeg&, int Level, const std::string& Text) {
      if (Level == 1) E->Lines.push_back(Text);  // the presets speak at level 1 only
    };
    // Contexts are initialised after the handler is installed; the tests then read CodecDefaults
    // and FormatDefaults from this engine.
    E->InitContexts();
  }
  void TearDown() override { media::SetLibraryLogLevel(-1); }

  // Only the PAL announcement is looked for, so a missing announcement also reads as "NTSC".
  std::string Norm() const { return E->Logged("Assuming PAL for target.") ? "PAL" : "NTSC"; }
  std::unique_ptr<TestEngine> E;
};

// What a preset leaves behind, for one target and one norm.
struct Expected {
  const char* Argument;
  const char* VideoCodec;
  const char* AudioCodec;
  const char* Format;
  int Width, Height;
  AVRational Rate;
  // If a preset sets no GOP, the library default of 12 stays.
  int Gop;  // 0: not set by the preset (the library default 12 stays)
  int64_t VideoRate, MaxRate, MinRate;  // -1: the library's default stays
  // rc_buffer_size must match exactly; the dv presets leave it at 0.
  int BufferSize;
  int64_t AudioRate;
  int SampleRate, Channels;
  // A packet size of 0 means the preset leaves the format's packet size alone, as every dv preset
  // does.
  unsigned PacketSize;
  // The muxrate exactly as it appears among the muxer's private options; "" means the key is
  // absent.
  const char* MuxRate;
  float Preload;
  // An aspect of 0 means the preset sets none, so no "Assuming 4:3" or "Assuming 16:9" line may
  // appear.
  float Aspect;
  // AV_PIX_FMT_NONE means the preset does not fix a pixel format; only the dv presets fix one.
  AVPixelFormat PixFmt;
  bool ScanOffset;
};

TEST_F(PresetsTest, EveryTargetInEveryNorm) {
  const AVRational pal{25, 1}, ntsc{30000, 1001}, film{24000, 1001};
  const float wide = 16.0f / 9.0f, tv = 4.0f / 3.0f;
  // The dv rows expect empty codec names, which leaves the codec choice to the format. A VideoRate
  // of -1 is checked against the default bit rate read before the preset ran.
  const Expected cases[] = {
      {"pal-vcd", "mpeg1video", "mp2", "vcd", 352, 288, pal, 15, 1150000, 1150000, 1150000, 327680, 224000, 44100, 2,
       2324, "1411200", 0.44f, tv, AV_PIX_FMT_NONE, false},
      {"ntsc-vcd", "mpeg1video", "mp2", "vcd", 352, 240, ntsc, 18, 1150000, 1150000, 1150000, 327680, 224000, 44100,
       2, 2324, "1411200", 0.44f, tv, AV_PIX_FMT_NONE, false},
      {"film-vcd", "mpeg1video", "mp2", "vcd", 352, 240, film, 18, 1150000, 1150000, 1150000, 327680, 224000, 44100,
       2, 2324, "1411200", 0.44f, tv, AV_PIX_FMT_NONE, false},
      {"pal-svcd", "mpeg2video", "mp2", "svcd", 480, 576, pal, 15, 2040000, 2516000, 0, 1835008, 224000, 44100, 2,
       2324, "", 0.5f, tv, AV_PIX_FMT_NONE, true},
      {"ntsc-svcd", "mpeg2video", "mp2", "svcd", 480, 480, ntsc, 18, 2040000, 2516000, 0, 1835008, 224000, 44100, 2,
       2324, "", 0.5f, tv, AV_PIX_FMT_NONE, true},
      {"film-svcd", "mpeg2video", "mp2", "svcd", 480, 480, film, 18, 2040000, 2516000, 0, 1835008, 224000, 44100, 2,
       2324, "", 0.5f, tv, AV_PIX_FMT_NONE, true},
      {"pal-dvd", "mpeg2video", "ac3", "dvd", 720, 576, pal, 15, 6000000, 9000000, 0, 1835008, 448000, 48000, 2, 2048,
       "10080000", 0.5f, wide, AV_PIX_FMT_NONE, false},
      {"ntsc-dvd", "mpeg2video", "ac3", "dvd", 720, 480, ntsc, 18, 6000000, 9000000, 0, 1835008, 448000, 48000, 2,
       2048, "10080000", 0.5f, wide, AV_PIX_FMT_NONE, false},
      {"film-dvd", "mpeg2video", "ac3", "dvd", 720, 480, film, 18, 6000000, 9000000, 0, 1835008, 448000, 48000, 2,
       2048, "10080000", 0.5f, wide, AV_PIX_FMT_NONE, false},
      {"pal-dv", "", "", "dv", 720, 576, pal, 0, -1, 0, 0, 0, -1, 48000, 2, 0, "", 0.5f, 0, AV_PIX_FMT_YUV420P,
       false},
      {"ntsc-dv", "", "", "dv", 720, 480, ntsc, 0, -1, 0, 0, 0, -1, 48000, 2, 0, "", 0.5f, 0,
       AV_PIX_FMT_YUV411P, false},
      {"film-dv", "", "", "dv", 720, 480, film, 0, -1, 0, 0, 0, -1, 48000, 2, 0, "", 0.5f, 0,
       AV_PIX_FMT_YUV411P, false},
      {"pal-dv50", "", "", "dv", 720, 576, pal, 0, -1, 0, 0, 0, -1, 48000, 2, 0, "", 0.5f, 0,
       AV_PIX_FMT_YUV422P, false},
      {"ntsc-dv50", "", "", "dv", 720, 480, ntsc, 0, -1, 0, 0, 0, -1, 48000, 2, 0, "", 0.5f, 0,
       AV_PIX_FMT_YUV422P, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Argument);
    // Each case needs a fresh engine, because a target writes into the same default contexts that
    // the next case would read.
    SetUp();
    // Starting from one channel shows that the preset raised the count to the two channels the
    // table expects.
    E->Opt.AudioChannels = 1;  // the dv and vcd presets set two channels outright
    // The default is captured before ApplyOption, because the preset may overwrite bit_rate in
    // this same context.
    const int64_t defaultRate = E->CodecDefaults[AVMEDIA_TYPE_VIDEO]->bit_rate;
    E->ApplyOption("target", c.Argument);
    const TOptionState& o = E->Opt;
    EXPECT_EQ(o.VideoCodecName, c.VideoCodec);
    EXPECT_EQ(o.AudioCodecName, c.AudioCodec);
    ASSERT_NE(o.OutputFormat, nullptr);
    EXPECT_STREQ(o.OutputFormat->name, c.Format);
    EXPECT_EQ(o.FrameWidth, c.Width);
    EXPECT_EQ(o.FrameHeight, c.Height);
    EXPECT_EQ(o.FrameRate.num, c.Rate.num);
    EXPECT_EQ(o.FrameRate.den, c.Rate.den);
    const AVCodecContext& video = *E->CodecDefaults[AVMEDIA_TYPE_VIDEO];
    const AVCodecContext& audio = *E->CodecDefaults[AVMEDIA_TYPE_AUDIO];
    EXPECT_EQ(video.gop_size, c.Gop ? c.Gop : 12);
    EXPECT_EQ(video.bit_rate, c.VideoRate < 0 ? defaultRate : c.VideoRate);
    EXPECT_EQ(video.rc_max_rate, c.MaxRate);
    EXPECT_EQ(video.rc_min_rate, c.MinRate);
    EXPECT_EQ(video.rc_buffer_size, c.BufferSize);
    EXPECT_EQ(audio.bit_rate, c.AudioRate < 0 ? defaultRate : c.AudioRate);
    EXPECT_EQ(o.AudioSampleRate, c.SampleRate);
    EXPECT_EQ(o.AudioChannels, c.Channels);
    EXPECT_EQ(E->FormatDefaults->packet_size, c.PacketSize);
    EXPECT_EQ(E->Private(true, "muxrate"), c.MuxRate);
    EXPECT_FLOAT_EQ(o.MuxPreload, c.Preload);
    EXPECT_FLOAT_EQ(o.FrameAspectRatio, c.Aspect);
    EXPECT_EQ(o.FramePixFmt, c.PixFmt);
    EXPECT_EQ(E->Private(false, "scan_offset"), c.ScanOffset ? "1" : "");
    // A norm given by its prefix is not announced; the default aspect ratio is.
    EXPECT_FALSE(E->Logged("Assuming PAL for target.") || E->Logged("Assuming NTSC for target."));
    // The aspect line is expected exactly when the row names 4:3 or 16:9; the dv rows, whose
    // aspect is 0, expect neither line.
    EXPECT_EQ(E->Logged("Assuming 4:3 for aspect ratio"), c.Aspect == tv);
    EXPECT_EQ(E->Logged("Assuming 16:9 for aspect ratio"), c.Aspect == wide);
  }
}

TEST_F(PresetsTest, NormFromTheOutputFrameRate) {
  struct Case {
    const char* Rate;
    const char* Target;
    const char* Fallback;
    const char* Norm;
    int Height;
    AVRational Result;
  } cases[] = {
      {"25", "vcd", "ntsc", "PAL", 288, {25, 1}},
      {"30000/1001", "vcd", "pal", "NTSC", 240, {30000, 1001}},
      {"29.97", "dvd", "pal", "NTSC", 480, {30000, 1001}},
      {"24000/1001", "svcd", "pal", "NTSC", 480, {30000, 1001}},  // 23.976 counts as NTSC
      {"15", "svcd", "ntsc", "NTSC", 480, {30000, 1001}},           // no inputs: the fallback
      {"15", "svcd", "pal", "PAL", 576, {25, 1}},
      {"15", "dvd", "film", "NTSC", 480, {24000, 1001}},
      {"50", "dvd", "other", "PAL", 576, {25, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Rate) + " " + c.Target + " " + c.Fallback);
    SetUp();
    E->ApplyOption("r", c.Rate);
    // The fallback counts only when neither the rate nor an input decides. At rate 15, "film"
    // gives the NTSC height 480 with the film rate 24000/1001, while 50 decides PAL even against
    // the fallback "other".
    E->ApplyTarget(c.Target, "auto", c.Fallback);
    EXPECT_TRUE(E->Logged(std::string("Assuming ") + c.Norm + " for target."));
    EXPECT_EQ(E->Opt.FrameHeight, c.Height);
    EXPECT_EQ(E->Opt.FrameRate.num, c.Result.num);
    EXPECT_EQ(E->Opt.FrameRate.den, c.Result.den);
  }
}

// The first video stream with a known rate decides the norm. Audio streams and rates such as 15 or
// 0/0 are skipped: in the second case the first input's 15 fps video is passed over and the next
// input's 25 fps video gives PAL.
TEST_F(PresetsTest, NormFromTheFirstVideoInputAtAKnownRate) {
  struct Case {
    std::vector<std::vector<std::pair<AVMediaType, AVRational>>> Inputs;
    const char* Norm;
  } cases[] = {
      {{{{AVMEDIA_TYPE_AUDIO, {25, 1}}, {AVMEDIA_TYPE_VIDEO, {30000, 1001}}}}, "NTSC"},
      {{{{AVMEDIA_TYPE_VIDEO, {15, 1}}}, {{AVMEDIA_TYPE_VIDEO, {25, 1}}, {AVMEDIA_TYPE_VIDEO, {30000, 1001}}}}, "PAL"},
      {{{{AVMEDIA_TYPE_VIDEO, {0, 0}}, {AVMEDIA_TYPE_VIDEO, {24000, 1001}}}}, "NTSC"},
      {{{{AVMEDIA_TYPE_AUDIO, {25, 1}}, {AVMEDIA_TYPE_VIDEO, {15, 1}}}}, "NTSC"},  // nothing decides
  };
  for (const auto& c : cases) {
    SetUp();
    for (const auto& input : c.Inputs) E->AddInput(input);
    E->ApplyOption("r", "15");
    E->ApplyOption("target", "svcd");  // the option falls back to NTSC
    EXPECT_EQ(Norm(), c.Norm);
  }
}

// This uses the engine made by the fixture's own SetUp; opening a real file fills InputFiles the
// way AddInput does by hand.
TEST_F(PresetsTest, NormFromAnOpenedInput) {
  ASSERT_TRUE(E->OpenInputFile(kMedia + "/clip.avi")) << E->LastError();  // 25 fps
  E->ApplyOption("r", "15");  // the output rate no longer tells: the input does
  E->ApplyOption("target", "dvd");
  EXPECT_TRUE(E->Logged("Assuming PAL for target."));
  EXPECT_EQ(E->Opt.FrameHeight, 576);
}

// At verbosity 0 the norm line is silent but the aspect line still appears, so the two messages
// follow different rules.
TEST_F(PresetsTest, NormAnnouncementFollowsTheVerbosity) {
  E->ApplyOption("r", "25");
  E->SetVerbose(0);
  E->ApplyOption("target", "vcd");
  EXPECT_FALSE(E->Logged("Assuming PAL for target."));
  EXPECT_TRUE(E->Logged("Assuming 4:3 for aspect ratio"));  // whatever the verbosity
  EXPECT_EQ(E->Opt.FrameHeight, 288);
}

// svcd and dvd raise one channel to two but keep six, while vcd forces two even from six.
TEST_F(PresetsTest, ChannelAndAspectRules) {
  struct Case {
    const char* Target;
    int ChannelsBefore, ChannelsAfter;
  } cases[] = {{"pal-svcd", 1, 2}, {"pal-svcd", 6, 6}, {"pal-dvd", 1, 2}, {"pal-dvd", 6, 6}, {"pal-vcd", 6, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Target);
    SetUp();
    E->SetAudioChannels(c.ChannelsBefore);
    E->ApplyOption("target", c.Target);
    EXPECT_EQ(E->Opt.AudioChannels, c.ChannelsAfter);
  }
  // An explicit aspect survives the preset; with the norm given by the prefix and no aspect
  // assumed, nothing at all is logged.
  SetUp();
  E->ApplyOption("aspect", "16:9");
  E->ApplyOption("target", "pal-vcd");
  EXPECT_FLOAT_EQ(E->Opt.FrameAspectRatio, 16.0f / 9.0f);
  EXPECT_TRUE(E->Lines.empty());
}

TEST_F(PresetsTest, ArgumentsAndRefusals) {
  // Leading and trailing blanks, tabs and line ends around the argument are ignored.
  E->ApplyOption("target", " \tpal-vcd \r\n");
  EXPECT_EQ(E->Opt.FrameHeight, 288);

  struct Case {
    const char* Rate;  // "": no frame rate known
    const char* Argument;
    const char* Message;
  } cases[] = {
      {"", "vcd", "frame_rate is invalid."},
      {"", "bluray", "frame_rate is invalid."},  // the norm comes first
      {"25", "bluray", "Unknown target type"},
      {"", "pal-bluray", "Unknown target type"},
      {"25", "PAL-vcd", "Unknown target type"},  // prefixes are case-sensitive
      {"25", "VCD", "Unknown target type"},
      {"25", "", "Unknown target type"},
      {"", "pal-", "Unknown target type"},
  };
  // With no rate known, "vcd" and "bluray" both fail on the frame rate, because the norm is sought
  // before the type is checked. With a rate or an explicit prefix, the type check is what fails.
  // what() must equal the message exactly.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Argument);
    SetUp();
    E->ApplyOption("r", c.Rate);
    try {
      E->ApplyOption("target", c.Argument);
      // Reached only when the option was accepted, which counts as a failure for every case in
      // this table.
      ADD_FAILURE() << "nothing raised";
    } catch (const FFMpegException& e) {
      EXPECT_STREQ(e.what(), c.Message);
    }
  }
}

}  // namespace
