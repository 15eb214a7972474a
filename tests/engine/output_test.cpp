// Creating output files: the format chosen from the name, the stream kinds wanted and
// dropped, the encoder parameters (codec lookups, frame rate, pixel format, rate-control
// overrides, languages), the crop/pad/filter refusals, the metadata and muxing
// parameters, an existing file replaced, and the table bounds.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/FFmpeg.h"
#include "media/Helpers.h"
#include "media/MediaLibraries.h"

namespace fs = std::filesystem;

namespace {

const std::string kMedia = TESSAVID_TEST_MEDIA_DIR;
std::string Media(const std::string& Name) { return kMedia + "/" + Name; }

struct Engine : TCustomFFmpeg {
  using TCustomFFmpeg::Opt;
  using TCustomFFmpeg::OutputFiles;
  using TCustomFFmpeg::PendingBitstreamFilters;
  using TCustomFFmpeg::StreamBitstreamFilters;
};

std::string Entry(const AVDictionary* Dict, const char* Key) {
  const AVDictionaryEntry* e = lib::av_dict_get(Dict, Key, nullptr, 0);
  return e ? e->value : "";
}

class OutputTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(LoadMediaLibraries(media::LibraryFolder(), true)) << MediaLibraryError();
    lib::av_log_set_level(AV_LOG_QUIET);
  }
  void SetUp() override {
    // The folder name carries the process id, so test processes running at the same time don't
    // share or delete each other's outputs.
    scratch = fs::temp_directory_path() / ("tessavid_output_test_" + std::to_string(getpid()));
    fs::create_directories(scratch);
    // Each test gets one fresh engine. Tests that loop over cases build another per case with
    // NewEngine, so options set by one case can't leak into the next.
    engine = NewEngine();
  }
  void TearDown() override {
    // The engine is destroyed before the scratch folder it wrote into is removed.
    engine.reset();
    fs::remove_all(scratch);
  }
  std::unique_ptr<Engine> NewEngine() {
    auto e = std::make_unique<Engine>();
    // InitContexts must run before any input or output is opened on the engine.
    e->InitContexts();
    return e;
  }
  std::string Out(const std::string& Name) const { return (scratch / Name).string(); }
  // The media types of the streams of the engine's first output.
  static std::vector<AVMediaType> Kinds(const Engine& e) {
    std::vector<AVMediaType> kinds;
    // .at(0) throws if no output was opened, so a failed open shows up as an exception rather than
    // as a bad read.
    const AVFormatContext* oc = e.OutputFiles.at(0).get();
    for (unsigned i = 0; i < oc->nb_streams; i++) kinds.push_back(oc->streams[i]->codecpar->codec_type);
    return kinds;
  }
  // Returns the encoder context made for one stream of the first output; .at throws on an index
  // past the last stream.
  static AVCodecContext& Codec(const Engine& e, unsigned Stream) { return *e.OutputFiles.at(0).Codecs.at(Stream); }

  std::unique_ptr<Engine> engine;
  fs::path scratch;
};

TEST_F(OutputTest, FormatIsGuessedFromTheName) {
  const std::pair<const char*, const char*> cases[] = {
      {"out.avi", "avi"}, {"out.mp4", "mp4"}, {"out.mkv", "matroska"}, {"out.mpg", "mpeg"}, {"out.mp3", "mp3"}};
  // Each case uses a new engine, because every open appends an output and the checks read index 0.
  for (const auto& [name, format] : cases) {
    auto e = NewEngine();
    ASSERT_TRUE(e->OpenOutputFile(Out(name))) << e->LastError();
    EXPECT_STREQ(e->OutputFiles[0].get()->oformat->name, format);
    EXPECT_EQ(e->OutputFiles[0].FileName, Out(name));
    // Video and audio codecs of a format that wants global headers make them.
    const TOutputFile& out = e->OutputFiles[0];
    // The flag must also be absent when the format does not ask for global headers, hence the
    // equality rather than a one-way check; subtitle encoders are left out of it.
    for (const auto& codec : out.Codecs) {
      if (codec->codec_type == AVMEDIA_TYPE_SUBTITLE) continue;
      EXPECT_EQ(bool(codec->flags & AV_CODEC_FLAG_GLOBAL_HEADER), bool(out.get()->oformat->flags & AVFMT_GLOBALHEADER))
          << name;
    }
  }
  // An extension no muxer claims is refused with the quoted name, and nothing is added to the
  // output table.
  EXPECT_FALSE(engine->OpenOutputFile(Out("out.nosuchext")));
  EXPECT_EQ(engine->LastError(), "Unable to find a suitable output format for '" + Out("out.nosuchext") + "'");
  EXPECT_EQ(engine->OutputFileCount(), 0);
  // A forced format wins over the name, and is consumed.
  engine->Opt.OutputFormat = lib::av_guess_format("matroska", nullptr, nullptr);
  ASSERT_TRUE(engine->OpenOutputFile(Out("forced.avi")));
  EXPECT_STREQ(engine->OutputFiles[0].get()->oformat->name, "matroska");
  EXPECT_EQ(engine->Opt.OutputFormat, nullptr);
}

TEST_F(OutputTest, StreamKindsFollowTheFormatTheInputsAndTheSwitches) {
  constexpr AVMediaType V = AVMEDIA_TYPE_VIDEO, A = AVMEDIA_TYPE_AUDIO, S = AVMEDIA_TYPE_SUBTITLE;
  struct Case {
    const char* Input;  // none: no input open
    // Pointer to the integer option set to 1 for this case, or null when no switch is set.
    int32_t TOptionState::*Switch;
    const char* Output;
    std::vector<AVMediaType> Kinds;
  };
  // Without an input, the avi output still gets one video and one audio stream. With multi.mkv,
  // subtitles survive only where the format has a subtitle encoder, so avi drops them.
  const Case cases[] = {
      {nullptr, nullptr, "out.avi", {V, A}},
      {"clip.avi", nullptr, "out.avi", {V, A}},
      {"clip.avi", &TOptionState::AudioDisable, "out.avi", {V}},
      {"clip.avi", &TOptionState::VideoDisable, "out.avi", {A}},
      {"video_only.avi", nullptr, "out.avi", {V}},
      {"audio_only.wav", nullptr, "out.mp4", {A}},
      {"multi.mkv", nullptr, "out.mkv", {V, A, A, S}},  // every sound track is kept
      {"multi.mkv", &TOptionState::SubtitleDisable, "out.mkv", {V, A, A}},
      {"multi.mkv", nullptr, "out.avi", {V, A, A}},  // the format has no subtitle codec
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Input ? c.Input : "(no input)") + " -> " + c.Output);
    auto e = NewEngine();
    if (c.Input) {
      ASSERT_TRUE(e->OpenInputFile(Media(c.Input))) << e->LastError();
    }
    // Sets the chosen disable switch through the pointer-to-member before the open that reads it.
    if (c.Switch) e->Opt.*c.Switch = 1;
    ASSERT_TRUE(e->OpenOutputFile(Out(c.Output))) << e->LastError();
    EXPECT_EQ(Kinds(*e), c.Kinds);
    const TOutputFile& out = e->OutputFiles[0];
    // Codecs, StreamCopy and EncoderOptions each hold one entry per stream, so all three match the
    // stream list in length.
    EXPECT_EQ(out.Codecs.size(), c.Kinds.size());
    EXPECT_EQ(out.StreamCopy.size(), c.Kinds.size());
    EXPECT_EQ(out.EncoderOptions.size(), c.Kinds.size());
  }
}

TEST_F(OutputTest, EncoderParametersComeFromTheOptions) {
  ASSERT_TRUE(engine->OpenInputFile(Media("clip.avi")));
  // The 8 rows of top padding and 8 of bottom padding make the expected height of 256 the frame
  // height plus 16.
  engine->Opt.FramePadTop = 8;
  engine->Opt.FramePadBottom = 8;
  // IntraOnly is expected to give gop_size 0. Each quality scale is stored as global_quality times
  // FF_QP2LAMBDA, so 3 becomes 3 * FF_QP2LAMBDA. DoPass 1 sets the first-pass flag.
  engine->Opt.IntraOnly = 1;
  engine->Opt.VideoQScale = 3;
  engine->Opt.DoPass = 1;
  engine->Opt.AudioQScale = 2;
  engine->Opt.AudioSampleRate = 22050;
  engine->Opt.AudioChannels = 1;
  ASSERT_TRUE(engine->OpenOutputFile(Out("out.avi"))) << engine->LastError();
  const AVCodecContext& v = Codec(*engine, 0);
  EXPECT_EQ(v.codec_id, AV_CODEC_ID_MPEG4);
  EXPECT_EQ(v.width, 320);
  EXPECT_EQ(v.height, 256);  // padded
  EXPECT_EQ(v.time_base.num, 1);
  EXPECT_EQ(v.time_base.den, 25);
  EXPECT_EQ(v.gop_size, 0);
  EXPECT_TRUE(v.flags & AV_CODEC_FLAG_QSCALE);
  EXPECT_EQ(v.global_quality, 3 * FF_QP2LAMBDA);
  EXPECT_TRUE(v.flags & AV_CODEC_FLAG_PASS1);
  // The stream's parameters are in step with the encoder context.
  const AVStream* vs = engine->OutputFiles[0].get()->streams[0];
  EXPECT_EQ(vs->codecpar->width, 320);
  EXPECT_EQ(vs->codecpar->height, 256);
  EXPECT_EQ(vs->codecpar->codec_id, AV_CODEC_ID_MPEG4);
  EXPECT_EQ(av_cmp_q(vs->sample_aspect_ratio, v.sample_aspect_ratio), 0);
  // With 320x256 coded, keeping a 4:3 display needs a sample aspect of about (4/3)*256/320,
  // roughly 1.067; this checks it within 0.01.
  EXPECT_NEAR(av_q2d(v.sample_aspect_ratio) * 320 / 256, 4.0 / 3, 0.01);  // display aspect kept

  const AVCodecContext& a = Codec(*engine, 1);
  EXPECT_EQ(a.sample_rate, 22050);
  // The audio time base is one over the sample rate, so 22050 Hz gives 1/22050.
  EXPECT_EQ(a.time_base.den, 22050);
  EXPECT_EQ(a.ch_layout.nb_channels, 1);
  EXPECT_TRUE(a.flags & AV_CODEC_FLAG_QSCALE);
  EXPECT_EQ(a.global_quality, 2 * FF_QP2LAMBDA);
  EXPECT_EQ(engine->OutputFiles[0].get()->streams[1]->codecpar->sample_rate, 22050);
}

TEST_F(OutputTest, StreamCopyIsMarkedAndConsumesItsSwitches) {
  ASSERT_TRUE(engine->OpenInputFile(Media("clip.avi")));
  // Video is copied and audio gets a named encoder. The open consumes both switches, clearing them
  // so the next output starts from defaults.
  engine->Opt.VideoStreamCopy = 1;
  engine->Opt.AudioCodecName = "mp2";
  ASSERT_TRUE(engine->OpenOutputFile(Out("out.avi"))) << engine->LastError();
  const TOutputFile& out = engine->OutputFiles[0];
  // Only the video stream is marked for copying; the audio stream gets the mp2 encoder.
  EXPECT_EQ(out.StreamCopy, (std::vector<bool>{true, false}));
  EXPECT_EQ(out.Codecs[1]->codec_id, AV_CODEC_ID_MP2);
  EXPECT_EQ(engine->Opt.VideoStreamCopy, 0);
  EXPECT_TRUE(engine->Opt.AudioCodecName.empty());
}

TEST_F(OutputTest, CodecLookupFailuresNameTheStreamCreator) {
  struct Case {
    // Pointer to the string option that receives the bad value.
    std::string TOptionState::*Name;
    const char* Value;
    const char* Text;
  };
  // Each message starts with the stream creator that failed. mpeg4 exists but is a video encoder,
  // so on the audio side it gives "Invalid encoder type" rather than "Unknown encoder".
  const Case cases[] = {
      {&TOptionState::VideoCodecName, "no_such_encoder", "new_video_stream fail: Unknown encoder 'no_such_encoder'"},
      {&TOptionState::AudioCodecName, "mpeg4", "new_audio_stream fail: Invalid encoder type 'mpeg4'"},
      {&TOptionState::SubtitleCodecName, "nosub", "new_subtitle_stream fail: Unknown encoder 'nosub'"},
      {&TOptionState::VideoRcOverride, "0,100", "new_video_stream fail: error parsing rc_override"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Value);
    auto e = NewEngine();
    e->Opt.*c.Name = c.Value;
    EXPECT_FALSE(e->OpenOutputFile(Out("out.mkv")));
    EXPECT_EQ(e->LastError(), c.Text);
    // A failed open leaves no entry in the output table and no file on disk.
    EXPECT_EQ(e->OutputFileCount(), 0);
    EXPECT_FALSE(fs::exists(Out("out.mkv")));
  }
}

TEST_F(OutputTest, SupportedFrameRateAndPixelFormatAreChosen) {
  struct Case {
    const char* Encoder;
    AVRational Rate;  // 0/0: unset
    AVPixelFormat PixFmt;
    AVRational TimeBase;
    AVPixelFormat Chosen;
  };
  // Encoders that list supported rates are moved to the nearest listed one. mpeg1video takes 26 to
  // 25 and 31 to 30, giving time bases 1/25 and 1/30, while mpeg4 has no list and keeps 26. The
  // time base is the rate inverted, so 30000/1001 gives 1001/30000.
  const Case cases[] = {
      {"mpeg1video", {0, 0}, AV_PIX_FMT_YUV420P, {1, 25}, AV_PIX_FMT_YUV420P},
      {"mpeg1video", {30000, 1001}, AV_PIX_FMT_YUV420P, {1001, 30000}, AV_PIX_FMT_YUV420P},
      {"mpeg1video", {26, 1}, AV_PIX_FMT_YUV420P, {1, 25}, AV_PIX_FMT_YUV420P},
      {"mpeg1video", {31, 1}, AV_PIX_FMT_YUV420P, {1, 30}, AV_PIX_FMT_YUV420P},
      {"mpeg4", {26, 1}, AV_PIX_FMT_NONE, {1, 26}, AV_PIX_FMT_YUV420P},     // no rate list; first format
      {"mpeg4", {25, 1}, AV_PIX_FMT_YUV422P, {1, 25}, AV_PIX_FMT_YUV420P},  // not supported: first
      {"mpeg2video", {25, 1}, AV_PIX_FMT_YUV422P, {1, 25}, AV_PIX_FMT_YUV422P},
      // Rates as capture programs store them: MPEG-4 part 2 takes no time-base term
      // above 65535, so they are taken to the nearest rate that fits.
      {"mpeg4", {1000000, 66667}, AV_PIX_FMT_YUV420P, {1, 15}, AV_PIX_FMT_YUV420P},
      {"mpeg4", {1000000, 33333}, AV_PIX_FMT_YUV420P, {1, 30}, AV_PIX_FMT_YUV420P},
      {"mpeg4", {30000, 1001}, AV_PIX_FMT_YUV420P, {1001, 30000}, AV_PIX_FMT_YUV420P},
      {"mpeg4", {2997, 100}, AV_PIX_FMT_YUV420P, {100, 2997}, AV_PIX_FMT_YUV420P},
      {"mpeg1video", {1000000, 66667}, AV_PIX_FMT_YUV420P, {1, 15}, AV_PIX_FMT_YUV420P},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Encoder) + " " + std::to_string(c.Rate.num) + "/" + std::to_string(c.Rate.den));
    auto e = NewEngine();
    e->Opt.VideoCodecName = c.Encoder;
    // For the capture-style rates, 1000000/66667 is about 14.99993 and becomes 1/15, and
    // 1000000/33333 is about 30.0003 and becomes 1/30. In 30000/1001 and 2997/100 both terms are
    // already within 65535, so they stay exact.
    e->Opt.FrameRate = c.Rate;
    // AV_PIX_FMT_NONE, or a format the encoder does not support, falls back to the first format
    // the encoder lists. mpeg2video supports yuv422p, so it keeps it.
    e->Opt.FramePixFmt = c.PixFmt;
    // Audio is switched off so that stream 0 is the video stream.
    e->Opt.AudioDisable = 1;
    ASSERT_TRUE(e->OpenOutputFile(Out("out.mpg"))) << e->LastError();
    const AVCodecContext& v = Codec(*e, 0);
    EXPECT_EQ(av_cmp_q(v.time_base, c.TimeBase), 0) << v.time_base.num << "/" << v.time_base.den;
    EXPECT_EQ(v.pix_fmt, c.Chosen);
  }
}

TEST_F(OutputTest, RateControlOverridesAreParsed) {
  // Entries are split at '/', and each holds a start frame, an end frame and a quantiser. A
  // positive quantiser is kept as qscale with quality factor 1. A negative one sets qscale 0 and
  // quality factor -q/100, so -50 gives 0.5. The third entry parses to 7, 9, 3, so the characters
  // between the numbers are not checked for being commas.
  engine->Opt.VideoRcOverride = "0,100,2/101,200,-50/7;9x3";
  engine->Opt.AudioDisable = 1;
  ASSERT_TRUE(engine->OpenOutputFile(Out("out.avi"))) << engine->LastError();
  const AVCodecContext& v = Codec(*engine, 0);
  ASSERT_EQ(v.rc_override_count, 3);
  const RcOverride expected[] = {{0, 100, 2, 1.0f}, {101, 200, 0, 0.5f}, {7, 9, 3, 1.0f}};
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(v.rc_override[i].start_frame, expected[i].start_frame) << i;
    EXPECT_EQ(v.rc_override[i].end_frame, expected[i].end_frame) << i;
    EXPECT_EQ(v.rc_override[i].qscale, expected[i].qscale) << i;
    EXPECT_FLOAT_EQ(v.rc_override[i].quality_factor, expected[i].quality_factor) << i;
  }
  // Each of these is refused with the same message: a missing third number, an empty third number,
  // a non-numeric field, and an empty trailing entry after '/'.
  for (const char* bad : {"0,100", "0,100,", "a,1,2", "0,100,2/"}) {
    auto e = NewEngine();
    e->Opt.VideoRcOverride = bad;
    EXPECT_FALSE(e->OpenOutputFile(Out("bad.avi"))) << bad;
    EXPECT_EQ(e->LastError(), "new_video_stream fail: error parsing rc_override") << bad;
  }
}

TEST_F(OutputTest, LanguagesAreCutToThreeLetters) {
  ASSERT_TRUE(engine->OpenInputFile(Media("multi.mkv")));
  // Longer codes are cut to their first three letters, so "english" becomes "eng", and shorter
  // codes are kept as given; the open consumes both options.
  engine->Opt.AudioLanguage = "english";
  engine->Opt.SubtitleLanguage = "fr";
  ASSERT_TRUE(engine->OpenOutputFile(Out("out.mkv"))) << engine->LastError();
  const AVFormatContext* oc = engine->OutputFiles[0].get();
  // Stream 1 is the first audio stream and stream 3 the subtitle stream, following the V, A, A, S
  // order that multi.mkv yields.
  EXPECT_EQ(Entry(oc->streams[1]->metadata, "language"), "eng");
  EXPECT_EQ(Entry(oc->streams[3]->metadata, "language"), "fr");
  EXPECT_TRUE(engine->Opt.AudioLanguage.empty());
  EXPECT_TRUE(engine->Opt.SubtitleLanguage.empty());
}

TEST_F(OutputTest, CropPadAndFilterContradictionsAreRefused) {
  const std::string kCrop = "Cannot enable crop options and filters at the same time.";
  const std::string kPad =
      "Cannot enable pad options and the filters which resize frame at the same time. (crop, rotate, "
      "scale, transpose, etc.)";
  struct Case {
    const char* Filters;
    int Crop, Pad;
    std::string Text;  // empty: accepted
  };
  // Padding is refused when a resizing filter is in the chain, matched whatever the case of its
  // name and wherever it sits in the chain, but hflip is allowed. Cropping is refused with any
  // filter at all. A filter on its own is accepted.
  const Case cases[] = {
      {"scale=320:240", 0, 16, kPad}, {"SCALE=320:240", 0, 16, kPad}, {"hflip,transpose=1", 0, 16, kPad},
      {"hflip", 0, 16, ""},           {"", 8, 0, ""},                 {"hflip", 8, 0, kCrop},
      {"scale=320:240", 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Filters) + " crop " + std::to_string(c.Crop) + " pad " + std::to_string(c.Pad));
    auto e = NewEngine();
    e->Opt.VFilters = c.Filters;
    e->Opt.FrameTopBand = c.Crop;
    e->Opt.FramePadTop = c.Pad;
    const bool opened = e->OpenOutputFile(Out("out.avi"));
    EXPECT_EQ(opened, c.Text.empty());
    if (opened) {
      // When the open succeeds, the filter switch is on exactly when a filter string was given.
      EXPECT_EQ(e->Opt.UseVideoFilters, c.Filters[0] != '\0');
    } else {
      EXPECT_EQ(e->LastError(), c.Text);
    }
  }
}

TEST_F(OutputTest, PadBandsThatMakeNoFrameSizeAreRefused) {
  // The height is fixed at 2, and the padded size must still fit in an int. 2 + 1073741824 * 2 =
  // 2147483650 is past 2147483647, 320 + 2 * 2147483646 is far past it, and 2147483646 + 2 is one
  // past it. In the last case, 2 + 2147483640 = 2147483642 tall and 2 + 2147483644 = 2147483646
  // wide both fit.
  const struct {
    int Width, Top, Bottom, Left, Right;
    bool Opened;
  } cases[] = {
      {320, 1073741824, 1073741824, 0, 0, false},
      {320, 0, 0, 2147483646, 2147483646, false},
      {2147483646, 0, 0, 0, 2, false},
      {2, 2147483640, 0, 2147483644, 0, true},  // each side still a size
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Width) + " " + std::to_string(c.Top) + " " + std::to_string(c.Left));
    auto e = NewEngine();
    e->Opt.FrameWidth = c.Width;
    e->Opt.FrameHeight = 2;
    e->Opt.FramePadTop = c.Top;
    e->Opt.FramePadBottom = c.Bottom;
    e->Opt.FramePadLeft = c.Left;
    e->Opt.FramePadRight = c.Right;
    // A refused size fails the open with the frame size message.
    EXPECT_EQ(e->OpenOutputFile(Out("huge.avi")), c.Opened);
    if (!c.Opened) {
      EXPECT_EQ(e->LastError(), "new_video_stream fail: Incorrect frame size");
    }
  }
}

TEST_F(OutputTest, MetadataMuxingParametersAndFilterChainsGoToTheOutput) {
  engine->Opt.Title = "A title";
  engine->Opt.Author = "Someone";
  // The 40-letter genre is expected back cut to 31 letters.
  engine->Opt.Genre = std::string(40, 'g');
  engine->Opt.Year = 2009;
  engine->Opt.Track = 4;
  // This seconds count is expected back as the UTC time string checked below, with six digits of
  // fraction.
  engine->Opt.RecordingTimestamp = 1234567890;
  // The null filter is used only to give the chain one entry whose identity can be checked after
  // the open.
  const AVBitStreamFilter* filter = lib::av_bsf_get_by_name("null");
  ASSERT_NE(filter, nullptr);
  AVBSFContext* bsf = nullptr;
  ASSERT_EQ(lib::av_bsf_alloc(filter, &bsf), 0);
  // The filter is queued under slot 1 before the open. The test keeps the raw pointer only to
  // compare it with what the stream ends up holding.
  engine->PendingBitstreamFilters[1].emplace_back(bsf);
  ASSERT_TRUE(engine->OpenOutputFile(Out("out.mpg"))) << engine->LastError();

  const TOutputFile& out = engine->OutputFiles[0];
  const AVDictionary* m = out.get()->metadata;
  EXPECT_EQ(Entry(m, "title"), "A title");
  EXPECT_EQ(Entry(m, "artist"), "Someone");
  EXPECT_EQ(Entry(m, "genre"), std::string(31, 'g'));
  EXPECT_EQ(Entry(m, "date"), "2009");
  EXPECT_EQ(Entry(m, "track"), "4");
  EXPECT_EQ(Entry(m, "creation_time"), "2009-02-13T23:31:30.000000Z");
  // Entry returns "" for a missing key as well, so this passes whether no comment was set or an
  // empty one.
  EXPECT_EQ(Entry(m, "comment"), "");

  // Fixed muxing values are expected even though no option set them: max_delay on the format
  // context and preload in the muxer options.
  EXPECT_EQ(out.get()->max_delay, 700000);
  EXPECT_EQ(Entry(out.MuxerOptions.get(), "preload"), "500000");
  // The audio stream (index 1) took the pending audio chain.
  EXPECT_TRUE(engine->PendingBitstreamFilters[1].empty());
  // The outer index is the output file and the inner one the stream. The video stream's list stays
  // empty.
  ASSERT_EQ(engine->StreamBitstreamFilters[0][1].size(), 1u);
  EXPECT_EQ(engine->StreamBitstreamFilters[0][1][0].get(), bsf);
  EXPECT_TRUE(engine->StreamBitstreamFilters[0][0].empty());
}

TEST_F(OutputTest, PrivateOptionsGoToTheirEncodersAndMuxer) {
  // Each generic option goes to whatever accepts it: crf lands only in the video encoder's options
  // and movflags in the muxer's.
  ASSERT_TRUE(engine->ApplyGenericOption("crf", "20"));                // video encoders only
  ASSERT_TRUE(engine->ApplyGenericOption("movflags", "+faststart"));  // a muxer's
  // libx264 must be present in the loaded libraries for this open to succeed.
  engine->Opt.VideoCodecName = "libx264";
  ASSERT_TRUE(engine->OpenOutputFile(Out("out.mp4"))) << engine->LastError();
  const TOutputFile& out = engine->OutputFiles[0];
  EXPECT_EQ(Entry(out.EncoderOptions.at(0).get(), "crf"), "20");
  EXPECT_EQ(Entry(out.EncoderOptions.at(1).get(), "crf"), "");
  EXPECT_EQ(Entry(out.MuxerOptions.get(), "movflags"), "+faststart");

  auto gif = NewEngine();  // a muxer that loops takes the loop count
  ASSERT_TRUE(gif->OpenOutputFile(Out("out.gif"))) << gif->LastError();
  // The loop count -1 is expected without any loop option being set.
  EXPECT_EQ(Entry(gif->OutputFiles[0].MuxerOptions.get(), "loop"), "-1");
}

// The file is created when the job starts: opening an output writes nothing, and a file
// already under its name stays as it is until a finished job replaces it.
TEST_F(OutputTest, OpeningAnOutputWritesNothing) {
  const std::string name = Out("existing.avi");
  // A 4096-byte file sits at the first output's name, so any write or truncation would change its
  // size.
  std::ofstream(name) << std::string(4096, 'x');
  ASSERT_TRUE(engine->OpenOutputFile(name)) << engine->LastError();
  ASSERT_TRUE(engine->OpenOutputFile(Out("new.avi"))) << engine->LastError();
  EXPECT_EQ(fs::file_size(name), 4096u);
  EXPECT_FALSE(fs::exists(Out("new.avi")));
  // No partial file under the output's name is made at open time either.
  EXPECT_FALSE(fs::exists(name + ".tessavid.part"));
  // A folder that cannot take the file is refused now, with the reason.
  EXPECT_FALSE(engine->OpenOutputFile(Out("no/such/folder.avi")));
  // The message names both the file and the nearest folder that is missing.
  EXPECT_EQ(engine->LastError(), "Could not open '" + Out("no/such/folder.avi") + "': " + Out("no/such") + ": no such folder");
}

TEST_F(OutputTest, TablesAreBounded) {
  // Fills the output table up to MAX_FILE_COUNT. The next open is then refused by count, and the
  // table size stays the same.
  for (int i = 0; i < MAX_FILE_COUNT; i++)
    ASSERT_TRUE(engine->OpenOutputFile(Out("out" + std::to_string(i) + ".avi"))) << engine->LastError();
  EXPECT_FALSE(engine->OpenOutputFile(Out("one_more.avi")));
  EXPECT_EQ(engine->LastError(), Out("one_more.avi") + ": too many output files (at most 20)");
  EXPECT_EQ(engine->OutputFileCount(), MAX_FILE_COUNT);

  TOutputFile& last = engine->OutputFiles.back();
  while (last.get()->nb_streams < unsigned(MAX_STREAMS)) engine->NewAudioStream(last);
  try {
    engine->NewVideoStream(last);
    FAIL() << "a stream beyond the table was added";
  } catch (const FFMpegException& e) {
    EXPECT_STREQ(e.what(), "Too many streams: at most 20 in one output file");
  }
  // The refused stream leaves both the stream list and the encoder table at the bound.
  EXPECT_EQ(last.get()->nb_streams, unsigned(MAX_STREAMS));
  EXPECT_EQ(last.Codecs.size(), size_t(MAX_STREAMS));
}

}  // namespace
