// The profiles after the eighteen old ones, end to end: the shipped settings build the
// task records for the generated clip, the component converts it, and the output holds
// the profile's container and codecs and decodes to its end. A size-limited profile runs
// as its two passes and lands under its size; the constant quality moves the size.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <filesystem>
#include <string>

#include "component/ComponentSupport.h"
#include "engine/DecodeCheck.h"
#include "media/AVProbe.h"
#include "media/ProcessDefaults.h"
#include "profiles/TempFolder.h"
#include "profiles/VideoFormats.h"

using namespace component_test;
using namespace std::chrono_literals;

namespace {

// What the programs set in their main, before any thread (the AV1 encoder's log level).
const bool ProcessDefaultsSet = (media::SetProcessDefaults(), true);

constexpr double kClipLength = 2.0;  // clip.mp4: 320x240 x264 + aac, 25 fps

bool EncoderPresent(const std::string& Name) { return lib::avcodec_find_encoder_by_name(Name.c_str()) != nullptr; }

struct TExpected {
  int Profile;
  const char* Demuxer;
  const char* Video;  // decoded codec; empty: no picture
  const char* Audio;
  int SampleRate;     // 0: the source's (48000)
};

const TExpected kCases[] = {
    {18, "mov,mp4,m4a,3gp,3g2,mj2", "h264", "aac", 48000},
    {19, "mov,mp4,m4a,3gp,3g2,mj2", "hevc", "aac", 48000},
    {20, "matroska,webm", "vp9", "opus", 48000},
    {21, "matroska,webm", "av1", "opus", 48000},
    {22, "matroska,webm", "h264", "aac", 48000},
    {23, "mp3", "", "mp3", 44100},
    {24, "mov,mp4,m4a,3gp,3g2,mj2", "", "aac", 48000},
    {25, "flac", "", "flac", 48000},
    {26, "ogg", "", "opus", 48000},
};

std::string CaseName(const ::testing::TestParamInfo<TExpected>& Info) {
  return "Profile" + std::to_string(Info.param.Profile);
}

std::string Describe(const TFileReport& R) {
  std::string s = R.Format + ": ";
  for (const TStreamReport& S : R.Streams)
    s += media::Format("%s: %d frames, %.4f-%.4f s, %d errors; ", S.Codec.c_str(), S.Frames, S.First, S.End,
                       S.DecodeErrors);
  return s;
}

class NewProfiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Conv.LoadLibraries(media::LibraryFolder(), true)) << Conv.LastError();
    Conv.SetLogLevel(llError);
    fs::create_directory(Dir.File("out"));
    Options.EncoderPresent = EncoderPresent;
    Options.OutputFolder = Dir.File("out");
    Rec.Attach(Conv);
  }
  void TearDown() override {
    Conv.DetachEvents();
    Conv.StopTasks();
    Conv.ClearTasks();
  }

  // Converts clip.mp4 (or the record's own of Sources) with each record in turn, one task
  // after the other.
  void Convert(const std::vector<TOutputOptions>& Records, const std::vector<std::string>& Sources = {}) {
    for (size_t i = 0; i < Records.size(); ++i) {
      TOutputOptions out = Records[i];
      TInputOptions in = Options.BuildInputOptions({i < Sources.size() ? Sources[i] : Media("clip.mp4"), ""});
      const int index = Conv.AddInputTask(in.FileName, &in);
      ASSERT_GE(index, 0) << Conv.LastError();
      ASSERT_TRUE(Conv.SetTaskOutput(index, out.FileName, &out)) << Conv.LastError();
    }
    Conv.StartTasks(1);
    ASSERT_TRUE(Rec.WaitAllDone(240s)) << Events();
    for (const TEvent& e : Rec.Ends())
      if (e.Index >= 0) {
        EXPECT_TRUE(e.Finished && !e.Exception) << Events();
      }
  }

  TOutputOptions Record(int Profile, const std::string& Source = Media("clip.mp4")) {
    Options.SelectProfile(Profile);
    return Options.BuildOutputOptions({Source, ""});
  }

  std::string Events() const { return ::testing::PrintToString(Rec.Events()); }

  TempFolder Dir;
  profiles::TConvertOptions Options{TESSAVID_DATA_DIR,
                                    profiles::TIniFile(std::string(TESSAVID_DATA_DIR) + "/Tessavid.ini")};
  TConverter Conv;
  TRecorder Rec;
};

class NewProfile : public NewProfiles, public ::testing::WithParamInterface<TExpected> {};

TEST_P(NewProfile, ConvertsTheClipToAFileThatDecodesToItsEnd) {
  const TExpected& c = GetParam();
  const TOutputOptions out = Record(c.Profile);
  SCOPED_TRACE(Options.Titles()[size_t(c.Profile)] + " -> " + out.FileName);
  ASSERT_EQ(Options.Unavailable(c.Profile), "") << "the installed libraries lack its encoder";
  ASSERT_NO_FATAL_FAILURE(Convert({out}));

  const TFileReport report = DecodeFile(out.FileName);
  ASSERT_TRUE(report.Opened) << report.Error;
  EXPECT_EQ(report.Format, c.Demuxer);
  EXPECT_EQ(report.DecodeErrors(), 0) << Describe(report);
  const TStreamReport* v = report.First(AVMEDIA_TYPE_VIDEO);
  const TStreamReport* a = report.First(AVMEDIA_TYPE_AUDIO);
  ASSERT_TRUE(a) << Describe(report);
  EXPECT_EQ(a->Codec, c.Audio);
  EXPECT_EQ(a->SampleRate, c.SampleRate);
  EXPECT_NEAR(double(a->Samples) / a->SampleRate, kClipLength, 0.1) << Describe(report);
  if (*c.Video) {
    ASSERT_TRUE(v) << Describe(report);
    EXPECT_EQ(v->Codec, c.Video);
    EXPECT_EQ(v->Width, 320);  // the source's size, never enlarged
    EXPECT_EQ(v->Height, 240);
    EXPECT_NEAR(v->End - v->First, kClipLength, 0.1) << Describe(report);
  } else {
    EXPECT_EQ(report.Tracks(AVMEDIA_TYPE_VIDEO).size(), 0u) << Describe(report);
  }
}

INSTANTIATE_TEST_SUITE_P(Shipped, NewProfile, ::testing::ValuesIn(kCases), CaseName);

// The H.265 profile tags its track hvc1, which Apple's players need; MP4 outputs start
// with their index (+faststart).
TEST_F(NewProfiles, Mp4OutputsAreTaggedAndStartWithTheirIndex) {
  const TOutputOptions out = Record(19);
  ASSERT_NO_FATAL_FAILURE(Convert({out}));
  TAVProbe probe;
  ASSERT_TRUE(probe.LoadFile(out.FileName)) << probe.LastError();
  const AVStream* st = probe.Context()->streams[probe.FirstVideoStream()];
  EXPECT_EQ(st->codecpar->codec_tag, MKTAG('h', 'v', 'c', '1'));
  probe.Close();
  const std::string head = Dir.Read("out/" + fs::path(out.FileName).filename().string()).substr(0, 4096);
  EXPECT_LT(head.find("moov"), head.find("mdat")) << "the index is not before the pictures";
}

// Phones, TVs and browsers play H.265 and VP9 in 4:2:0 only: a camera's 4:2:2 10-bit and
// an editor's 4:4:4 come out 4:2:0, keeping 10 bits where the encoder has them, in the
// codec's plain profiles (HEVC Main / Main 10, VP9 0 / 2).
TEST_F(NewProfiles, H265AndVp9ProfilesWriteFourTwoZeroWhateverTheSampling) {
  struct Profile {
    int Number;
    const char* Encoder;
    int EightBit, TenBit;  // FF_PROFILE_* of the plain profiles
  } Profiles[] = {{19, "libx265", FF_PROFILE_HEVC_MAIN, FF_PROFILE_HEVC_MAIN_10},
                  {20, "libvpx-vp9", FF_PROFILE_VP9_0, FF_PROFILE_VP9_2}};
  struct Source {
    const char* Name;
    int Depth;
  } Sources[] = {{"camera422.mkv", 10}, {"camera444.mkv", 8}};
  struct Expected {
    std::string Encoder;
    int Depth, Profile;
  };
  std::vector<TOutputOptions> records;
  std::vector<std::string> sources;
  std::vector<Expected> expected;
  for (const Profile& P : Profiles) {
    const AVCodec* encoder = lib::avcodec_find_encoder_by_name(P.Encoder);
    ASSERT_NE(encoder, nullptr) << P.Encoder;
    bool tenBits = false;
    for (const AVPixelFormat* f = encoder->pix_fmts; f && *f != AV_PIX_FMT_NONE; ++f)
      tenBits = tenBits || *f == AV_PIX_FMT_YUV420P10LE;
    for (const Source& S : Sources) {
      const TFileReport source = DecodeFile(Media(S.Name));
      ASSERT_TRUE(source.First(AVMEDIA_TYPE_VIDEO)) << Describe(source);
      ASSERT_EQ(source.First(AVMEDIA_TYPE_VIDEO)->Depth, S.Depth) << S.Name;
      ASSERT_EQ(source.First(AVMEDIA_TYPE_VIDEO)->ChromaShiftY, 0) << S.Name << " is not 4:2:2 or 4:4:4";
      TOutputOptions out = Record(P.Number, Media(S.Name));
      out.FileName = Dir.File("out/" + std::string(S.Name) + "-" + std::to_string(P.Number) +
                              fs::path(out.FileName).extension().string());
      records.push_back(out);
      sources.push_back(Media(S.Name));
      const bool deep = S.Depth > 8 && tenBits;
      expected.push_back({std::string(P.Encoder) + " <- " + S.Name, deep ? 10 : 8, deep ? P.TenBit : P.EightBit});
    }
  }
  ASSERT_NO_FATAL_FAILURE(Convert(records, sources));
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(expected[i].Encoder);
    const TFileReport report = DecodeFile(records[i].FileName);
    ASSERT_TRUE(report.Opened) << report.Error;
    const TStreamReport* v = report.First(AVMEDIA_TYPE_VIDEO);
    ASSERT_TRUE(v) << Describe(report);
    EXPECT_EQ(report.DecodeErrors(), 0) << Describe(report);
    EXPECT_EQ(v->Frames, 8);
    EXPECT_EQ(v->ChromaShiftX, 1);
    EXPECT_EQ(v->ChromaShiftY, 1);
    EXPECT_EQ(v->Depth, expected[i].Depth);
    EXPECT_EQ(v->Profile, expected[i].Profile);
  }
}

// A lower number is a better picture: the same clip comes out larger.
TEST_F(NewProfiles, TheConstantQualityDecidesTheSize) {
  TOutputOptions fine = Record(18), coarse = Record(18);
  fine.VideoQuality = 16;
  coarse.VideoQuality = 36;
  coarse.FileName = Dir.File("out/coarse.mp4");
  ASSERT_NO_FATAL_FAILURE(Convert({fine, coarse}));
  // x264 writes its settings into the stream.
  auto settings = [&](const std::string& File) {
    const std::string data = Dir.Read("out/" + fs::path(File).filename().string());
    const size_t at = data.find("rc=");
    return at == std::string::npos ? std::string() : data.substr(at, 40);
  };
  EXPECT_GT(fs::file_size(fine.FileName), 3 * fs::file_size(coarse.FileName) / 2)
      << settings(fine.FileName) << " / " << settings(coarse.FileName);
}

// "Fits in N MB": the two passes of the record, the first writing only statistics, land
// under the size and use most of it. The limit is scaled to the 2 s clip.
TEST_F(NewProfiles, TwoPassesLandUnderTheSizeLimit) {
  TOutputOptions out = Record(27);
  ASSERT_GT(out.SizeLimit, 0);
  out.SizeLimit = 60000;
  TAVProbe probe;
  ASSERT_TRUE(probe.LoadFile(Media("clip.mp4"))) << probe.LastError();
  TFileInfo info{};
  probe.GetFileInfo(info);
  probe.Close();
  std::vector<TOutputOptions> passes = SizeLimitPasses(out, info.Duration, Dir.File("out/passlog"));
  ASSERT_EQ(passes.size(), 2u);
  passes[0].FileName = Dir.File("out/pass1.null");
  ASSERT_NO_FATAL_FAILURE(Convert(passes));
  const auto size = fs::file_size(out.FileName);
  EXPECT_LE(size, uintmax_t(out.SizeLimit));
  EXPECT_GT(size, uintmax_t(out.SizeLimit * 6 / 10)) << "the bit rate was not the one the size allows";
  const TFileReport report = DecodeFile(out.FileName);
  ASSERT_TRUE(report.Opened) << report.Error;
  EXPECT_EQ(report.DecodeErrors(), 0) << Describe(report);
  ASSERT_TRUE(report.First(AVMEDIA_TYPE_VIDEO) && report.First(AVMEDIA_TYPE_AUDIO)) << Describe(report);
  EXPECT_NEAR(report.First(AVMEDIA_TYPE_VIDEO)->End, kClipLength, 0.1) << Describe(report);
}

// The record as the window and the command line hand it over, size limit and all: one
// task runs both passes (the first writing statistics to a folder of its own, gone when
// the task ends) and lands under the size, using most of it; its progress runs once from
// the start to the end over both passes.
TEST_F(NewProfiles, ASizeLimitedRecordRunsBothPassesInOneTask) {
  const fs::path cache = Dir.File("cache");
  setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  std::mutex m;
  std::vector<int> times;
  Conv.SetOnProgress([&](int, int, int, int Ms, float, float, int64_t, int) {
    std::lock_guard lock(m);
    times.push_back(Ms);
  });
  TOutputOptions out = Record(27);
  out.SizeLimit = 60000;
  ASSERT_NO_FATAL_FAILURE(Convert({out}));
  const auto size = fs::file_size(out.FileName);
  EXPECT_LE(size, uintmax_t(out.SizeLimit));
  EXPECT_GT(size, uintmax_t(out.SizeLimit * 8 / 10)) << "the second pass missed the bit rate the size allows";
  const TFileReport report = DecodeFile(out.FileName);
  ASSERT_TRUE(report.Opened) << report.Error;
  EXPECT_NEAR(report.First(AVMEDIA_TYPE_VIDEO)->End, kClipLength, 0.1) << Describe(report);
  EXPECT_TRUE(fs::is_empty(cache / "tessavid")) << "the first pass's statistics were left behind";
  std::lock_guard lock(m);
  ASSERT_GE(times.size(), 2u);
  EXPECT_TRUE(std::is_sorted(times.begin(), times.end())) << ::testing::PrintToString(times);
  EXPECT_NEAR(times.back(), kClipLength * 1000, 100) << ::testing::PrintToString(times);
  EXPECT_LE(times.front(), kClipLength * 1000 / 2) << ::testing::PrintToString(times);

  // A limit that no usable bit rate meets is refused before anything is written.
  TOutputOptions tiny = Record(27);
  tiny.SizeLimit = 2000;
  TInputOptions in = Options.BuildInputOptions({Media("clip.mp4"), ""});
  const int index = Conv.AddInputTask(in.FileName, &in);
  ASSERT_GE(index, 0);
  EXPECT_FALSE(Conv.SetTaskOutput(index, tiny.FileName, &tiny));
  EXPECT_NE(Conv.LastError().find("too long to fit in"), std::string::npos) << Conv.LastError();
}

// A stop while the first pass runs ends the task stopped: no output, no part, and no
// statistics left.
TEST_F(NewProfiles, AStopInTheFirstPassLeavesNothing) {
  const fs::path cache = Dir.File("cache");
  setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  TOutputOptions out = Record(27);
  out.SizeLimit = 60000;
  TInputOptions in = Options.BuildInputOptions({Media("clip.mp4"), ""});
  const int index = Conv.AddInputTask(in.FileName, &in);
  ASSERT_GE(index, 0) << Conv.LastError();
  ASSERT_TRUE(Conv.SetTaskOutput(index, out.FileName, &out)) << Conv.LastError();
  EXPECT_FALSE(fs::exists(cache / "tessavid")) << "the statistics folder is made when the task starts, not when added";
  Conv.SetProgressInterval(100);
  std::atomic<bool> stopped{false};
  std::atomic<int> stoppedAt{-1};
  Conv.SetOnProgress([&](int, int, int, int Ms, float, float, int64_t, int) {
    if (stopped.exchange(true)) return;
    stoppedAt = Ms;
    Conv.StopTasks();
  });
  Conv.StartTasks(1);
  ASSERT_TRUE(Rec.WaitAllDone(120s)) << Events();
  ASSERT_TRUE(stopped);
  ASSERT_LE(stoppedAt, kClipLength * 1000 / 2) << "the stop came in the second pass";
  for (const TEvent& e : Rec.Ends())
    if (e.Index >= 0) {
      EXPECT_FALSE(e.Finished) << Events();
    }
  EXPECT_FALSE(fs::exists(out.FileName));
  for (const auto& entry : fs::directory_iterator(Dir.File("out"))) ADD_FAILURE() << "left: " << entry.path();
  EXPECT_TRUE(fs::is_empty(cache / "tessavid")) << "the first pass's statistics were left behind";
}

}  // namespace
