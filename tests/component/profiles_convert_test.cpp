// Every shipped output profile, end to end: the profiles model builds the task records
// for a generated clip, the component converts it, and the output opens again, holds the
// profile's container and codecs at the profile's size and rate, and decodes to its end
// without a decoder error, as long as the source.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "component/ComponentSupport.h"
#include "engine/DecodeCheck.h"
#include "media/AVProbe.h"
#include "profiles/TempFolder.h"
#include "profiles/VideoFormats.h"

using namespace component_test;
using namespace std::chrono_literals;

namespace {

constexpr double kClipLength = 2.0;   // seconds, both sources, 25 fps
constexpr double kAudioSlack = 0.05;  // an audio frame's worth of encoder padding

// The container as the probe reads it back: demuxer name and, for the MP4 family, the
// major brand that tells the PSP muxer from the plain MP4 one.
struct TContainer {
  const char* Demuxer;
  const char* Brand;
};
constexpr TContainer kMp4{"mov,mp4,m4a,3gp,3g2,mj2", "isom"}, kPsp{"mov,mp4,m4a,3gp,3g2,mj2", "MSNV"};
constexpr TContainer kAvi{"avi", ""}, kMpeg{"mpeg", ""};

// The video codec, and the text its encoder leaves in the stream, which tells the
// profile's encoder from another one of the same codec.
struct TVideoEncoder {
  const char* Codec;
  const char* Mark;
};
constexpr TVideoEncoder kMpeg4{"mpeg4", "Lavc"}, kXvid{"mpeg4", "XviD"}, kX264{"h264", "x264 - core"};
constexpr TVideoEncoder kMpeg1{"mpeg1video", ""}, kMpeg2{"mpeg2video", ""};

constexpr AVRational k25{25, 1}, kPspRate{15000, 1001};

struct TExpected {
  int Profile;
  const char* Source;
  TContainer Container;
  TVideoEncoder Video;
  const char* Audio;  // codec name
  int Width, Height, SampleRate;
  AVRational Rate;
  const char* VideoTag = "";  // fourcc the container must carry, when the profile names one
  const char* FileType = "";  // replaces the profile's FileType in the copied settings
};

// clip.mp4 (x264 + aac 48 kHz) suits every profile; the disc presets also run from
// clip.avi (mpeg4 + mp3 44.1 kHz), and the MPEG-2 profile as SVCD too.
const TExpected kCases[] = {
    {0, "clip.mp4", kMp4, kMpeg4, "aac", 320, 240, 44100, k25},
    {1, "clip.mp4", kMp4, kMpeg4, "aac", 320, 240, 44100, k25},
    {2, "clip.mp4", kMp4, kMpeg4, "aac", 320, 180, 44100, k25},
    {3, "clip.mp4", kMp4, kMpeg4, "aac", 320, 240, 44100, k25},
    {4, "clip.mp4", kMp4, kMpeg4, "aac", 320, 180, 44100, k25},
    {5, "clip.mp4", kMp4, kMpeg4, "aac", 320, 240, 44100, k25},
    {6, "clip.mp4", kMp4, kMpeg4, "aac", 320, 180, 44100, k25},
    {7, "clip.mp4", kPsp, kMpeg4, "aac", 368, 208, 24000, kPspRate},
    {8, "clip.mp4", kPsp, kMpeg4, "aac", 368, 208, 24000, kPspRate},
    {9, "clip.mp4", kMp4, kX264, "aac", 368, 208, 48000, k25},
    {10, "clip.mp4", kMp4, kX264, "aac", 320, 240, 44100, k25},
    {11, "clip.mp4", kAvi, kMpeg4, "mp3", 320, 240, 44100, k25, "DIVX"},
    {12, "clip.mp4", kAvi, kXvid, "mp3", 320, 240, 44100, k25},
    {13, "clip.mp4", kAvi, kMpeg4, "mp3", 640, 480, 44100, k25},
    {14, "clip.mp4", kAvi, kXvid, "mp3", 640, 480, 44100, k25},
    {15, "clip.mp4", kAvi, kMpeg4, "mp3", 320, 240, 44100, k25, "DIVX"},
    {16, "clip.mp4", kMpeg, kMpeg1, "mp2", 352, 288, 44100, k25},
    {17, "clip.mp4", kMpeg, kMpeg2, "ac3", 720, 576, 48000, k25},
    {16, "clip.avi", kMpeg, kMpeg1, "mp2", 352, 288, 44100, k25},
    {17, "clip.avi", kMpeg, kMpeg2, "mp2", 480, 576, 44100, k25, "", ".svcd"},
    {17, "clip.avi", kMpeg, kMpeg2, "ac3", 720, 576, 48000, k25},
};

std::string CaseName(const ::testing::TestParamInfo<TExpected>& Info) {
  const TExpected& c = Info.param;
  std::string name = "Profile" + std::to_string(c.Profile) + (std::string(c.Source) == "clip.avi" ? "FromAvi" : "");
  if (*c.FileType) name += std::string("As") + (c.FileType + 1);
  return name;
}

void PrintTo(const TExpected& C, std::ostream* Os) { *Os << "profile " << C.Profile << " from " << C.Source; }

// Each stream's codec, frames, span and decoder errors, for a failure's message.
std::string Describe(const TFileReport& R) {
  std::string s;
  for (const TStreamReport& S : R.Streams)
    s += media::Format("%s: %d packets, %d frames, %.4f-%.4f s, %d errors; ", S.Codec.c_str(), S.Packets, S.Frames,
                       S.First, S.End, S.DecodeErrors);
  return s;
}

std::string ReadFile(const std::string& Path) {
  std::ostringstream s;
  s << std::ifstream(Path, std::ios::binary).rdbuf();
  return s.str();
}

std::string FourCC(uint32_t Tag) {
  std::string s;
  for (int i = 0; i < 4; ++i) s += char((Tag >> (8 * i)) & 0xFF);
  return s;
}

class ShippedProfile : public ::testing::TestWithParam<TExpected> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Conv.LoadLibraries(media::LibraryFolder(), true)) << Conv.LastError();
    Conv.SetLogLevel(llError);
    for (const char* name : {"Tessavid.ini", "VideoFormat.dat"})
      fs::copy_file(fs::path(TESSAVID_DATA_DIR) / name, Dir.File(name));
    fs::create_directory(Dir.File("out"));
    Rec.Attach(Conv);
  }
  void TearDown() override {
    Conv.DetachEvents();
    Conv.StopTasks();
    Conv.ClearTasks();
  }

  // The log lines and end reports of the run, for a failure's message.
  std::string Events() const { return ::testing::PrintToString(Rec.Events()); }

  TempFolder Dir;
  TConverter Conv;
  TRecorder Rec;
};

TEST_P(ShippedProfile, ConvertsTheClipToAFileThatDecodesToItsEnd) {
  const TExpected& c = GetParam();
  if (*c.FileType) {
    const profiles::TIniFile settings(Dir.File("Tessavid.ini"));
    settings.WriteString(profiles::ProfileSection(c.Profile), "FileType", c.FileType);
  }
  profiles::TConvertOptions options(Dir.Path);
  ASSERT_GE(options.Titles().size(), 18u);
  options.SelectProfile(c.Profile);
  options.OutputFolder = Dir.File("out");
  const profiles::TSourceFacts source{Media(c.Source), ""};
  TInputOptions in = options.BuildInputOptions(source);
  TOutputOptions out = options.BuildOutputOptions(source);
  SCOPED_TRACE(options.Titles()[size_t(c.Profile)] + " -> " + out.FileName);

  const int index = Conv.AddInputTask(in.FileName, &in);
  ASSERT_EQ(index, 0) << Conv.LastError();
  ASSERT_TRUE(Conv.SetTaskOutput(index, out.FileName, &out)) << Conv.LastError();
  Conv.StartTasks(1);
  ASSERT_TRUE(Rec.WaitAllDone(120s)) << Events();
  const auto ends = Rec.Ends();
  ASSERT_EQ(ends.size(), 2u) << Events();
  EXPECT_TRUE(ends[0].Finished) << Events();
  EXPECT_FALSE(ends[0].Exception) << Events();

  TAVProbe probe;
  ASSERT_TRUE(probe.LoadFile(out.FileName)) << probe.LastError();
  EXPECT_EQ(probe.InputFormatName(), c.Container.Demuxer);
  if (*c.Container.Brand) {
    const AVDictionaryEntry* brand = lib::av_dict_get(probe.Context()->metadata, "major_brand", nullptr, 0);
    EXPECT_STREQ(brand ? brand->value : "", c.Container.Brand);
  }
  ASSERT_EQ(probe.VideoStreamCount(), 1);
  ASSERT_EQ(probe.AudioStreamCount(), 1);
  TVideoStreamInfo video{};
  probe.GetVideoStreamInfo(-1, video);
  EXPECT_EQ(video.Width, c.Width);
  EXPECT_EQ(video.Height, c.Height);
  EXPECT_EQ(av_cmp_q(AVRational{video.FrameRateNum, video.FrameRateDen}, c.Rate), 0)
      << video.FrameRateNum << "/" << video.FrameRateDen;
  if (*c.VideoTag) {
    const AVStream* st = probe.Context()->streams[probe.FirstVideoStream()];
    EXPECT_EQ(FourCC(st->codecpar->codec_tag), c.VideoTag);
  }
  TAudioStreamInfo audio{};
  probe.GetAudioStreamInfo(-1, audio);
  EXPECT_EQ(audio.SampleRate, c.SampleRate);
  EXPECT_EQ(audio.ChannelCount, 2);
  probe.Close();
  if (*c.Video.Mark) {
    EXPECT_NE(ReadFile(out.FileName).find(c.Video.Mark), std::string::npos) << "not written by the profile's encoder";
  }

  const TFileReport report = DecodeFile(out.FileName);
  ASSERT_TRUE(report.Opened) << report.Error;
  EXPECT_EQ(report.DecodeErrors(), 0) << Describe(report);
  const TStreamReport* v = report.First(AVMEDIA_TYPE_VIDEO);
  const TStreamReport* a = report.First(AVMEDIA_TYPE_AUDIO);
  ASSERT_TRUE(v && a);
  EXPECT_EQ(v->Codec, c.Video.Codec);
  EXPECT_EQ(a->Codec, c.Audio);
  // The frame-rate sync lets the output lead the input by up to 1.1 frames.
  const double frame = av_q2d(av_inv_q(c.Rate));
  EXPECT_NEAR(v->End - v->First, kClipLength, 1.1 * frame) << Describe(report);
  EXPECT_NEAR(double(a->Samples) / a->SampleRate, kClipLength, frame + kAudioSlack) << Describe(report);
}

INSTANTIATE_TEST_SUITE_P(EveryOne, ShippedProfile, ::testing::ValuesIn(kCases), CaseName);

}  // namespace
