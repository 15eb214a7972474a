// End-to-end jobs on the generated media: every output is opened again and decoded to
// its end without a decoder error, and its streams end where the input (or the limit)
// says, audio and video together.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "engine/CodecThreads.h"
#include "engine/DecodeCheck.h"
#include "engine/EngineJob.h"
#include "media/Helpers.h"
#include "media/LibPtr.h"
#include "media/LogLevels.h"

namespace {

constexpr double kFrame = 1.0 / 25;    // the clips' frame duration
constexpr double kClipLength = 2.0;    // seconds
constexpr double kAvTolerance = 0.05;  // audio and video end together

class Transcode : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string Error;
    ASSERT_TRUE(LoadLibrariesForTest(Error)) << Error;
  }
  // The library's own lines (stream descriptions, encoder statistics) stay out of the
  // test output; a job that sets option v changes this for the whole process.
  void SetUp() override { media::SetLibraryLogLevel(-1); }

  // Runs one job from Input to Output (in the scratch folder) and checks that it
  // ended normally; returns the decoded output.
  TFileReport Convert(const std::string& Input, const std::string& Output, const OptionList& OutputOptions,
                      const OptionList& InputOptions = {}, int CodecThreads = 0) {
    TEngineJob Job;
    Job.E.CodecThreads = CodecThreads;
    Path = Dir.File(Output);
    EXPECT_TRUE(Job.Input(MediaFile(Input), InputOptions)) << Job.E.LastError();
    EXPECT_TRUE(Job.Output(Path, OutputOptions)) << Job.E.LastError();
    Job.Run();
    EXPECT_EQ(Job.Terminations, 1);
    EXPECT_TRUE(Job.E.IsCompleted()) << Job.E.GetErrorMessage() << "\n" << Job.LogText();
    EXPECT_FALSE(Job.E.IsExceptionRaised()) << Job.E.GetErrorMessage();
    EXPECT_TRUE(Job.Logged("video:", 1)) << "no summary line";
    TFileReport Report = DecodeFile(Path);
    EXPECT_TRUE(Report.Opened) << Report.Error;
    EXPECT_EQ(Report.DecodeErrors(), 0) << Output;
    return Report;
  }

  static void ExpectAvTogether(const TFileReport& R, double Length) {
    const TStreamReport* V = R.First(AVMEDIA_TYPE_VIDEO);
    const TStreamReport* A = R.First(AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(V && A);
    EXPECT_NEAR(V->End - V->First, Length, kFrame + 1e-6) << "video " << V->Codec;
    EXPECT_NEAR(A->End - A->First, V->End - V->First, kAvTolerance) << "audio " << A->Codec << " vs video";
  }

  TScratchDir Dir;
  std::string Path;
};

TEST_F(Transcode, StreamCopyKeepsEveryFrame) {
  struct Case {
    const char* Input;
    const char* Output;
  } Cases[] = {{"clip.avi", "copy.avi"}, {"clip.avi", "copy.mkv"}, {"clip.mp4", "copy.mp4"}, {"clip.mp4", "copy.mkv"}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::string(C.Input) + " -> " + C.Output);
    const TFileReport In = DecodeFile(MediaFile(C.Input));
    const TFileReport Out = Convert(C.Input, C.Output, {{"vcodec", "copy"}, {"acodec", "copy"}});
    ASSERT_EQ(Out.Count(AVMEDIA_TYPE_VIDEO), 1);
    ASSERT_EQ(Out.Count(AVMEDIA_TYPE_AUDIO), 1);
    const TStreamReport* V = Out.First(AVMEDIA_TYPE_VIDEO);
    const TStreamReport* A = Out.First(AVMEDIA_TYPE_AUDIO);
    EXPECT_EQ(V->Codec, In.First(AVMEDIA_TYPE_VIDEO)->Codec);
    EXPECT_EQ(A->Codec, In.First(AVMEDIA_TYPE_AUDIO)->Codec);
    EXPECT_EQ(V->Frames, In.First(AVMEDIA_TYPE_VIDEO)->Frames);
    // An MP4 edit list hides the encoder delay, which a copy into another container shows.
    EXPECT_NEAR(A->Samples, In.First(AVMEDIA_TYPE_AUDIO)->Samples, 1024);
    ExpectAvTogether(Out, kClipLength);
  }
}

TEST_F(Transcode, ReEncodeVideoAndAudio) {
  struct Case {
    const char* Video;
    const char* Audio;
    const char* Output;
  } Cases[] = {
      {"mpeg4", "libmp3lame", "mpeg4.avi"},      {"libx264", "aac", "x264.mp4"},
      {"mpeg1video", "mp2", "mpeg1.mpg"},        {"mpeg2video", "ac3", "mpeg2.vob"},
      {"mjpeg", "pcm_s16le", "mjpeg.avi"},       {"libx264", "libmp3lame", "x264.mkv"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Output);
    OptionList Options = {{"vcodec", C.Video}, {"acodec", C.Audio}};
    if (std::string(C.Video) == "mjpeg") Options.push_back({"pix_fmt", "yuvj420p"});  // full-range JPEG
    const TFileReport Out = Convert("clip.mp4", C.Output, Options);
    ASSERT_EQ(Out.Count(AVMEDIA_TYPE_VIDEO), 1);
    ASSERT_EQ(Out.Count(AVMEDIA_TYPE_AUDIO), 1);
    const TStreamReport* V = Out.First(AVMEDIA_TYPE_VIDEO);
    EXPECT_NEAR(V->Frames, 50, 1);
    EXPECT_EQ(V->Width, 320);
    EXPECT_EQ(V->Height, 240);
    ExpectAvTogether(Out, kClipLength);
  }
}

TEST(CodecThreads, CpusAreSharedAmongTheConversionsAtOnce) {
  struct Case {
    int Cpus, AtOnce, Threads;
  } Cases[] = {{1, 1, 1}, {2, 1, 2}, {2, 2, 1}, {2, 3, 1}, {8, 3, 2}, {0, 0, 1}, {64, 1, 16}};
  for (const Case& C : Cases)
    EXPECT_EQ(engine_threads::CodecThreadCount(C.Cpus, C.AtOnce), C.Threads) << C.Cpus << " CPUs, " << C.AtOnce;
  EXPECT_GE(engine_threads::AvailableCpus(), 1);
}

// One thread more for frame threads (decoders, x264) up to 1440p; never on one CPU, never
// for a slice-threaded or unthreaded encoder, and no more than the memory cap at 4K.
TEST_F(Transcode, FrameThreadsGetOneMoreUpTo1440p) {
  struct Case {
    const char* Codec;
    bool Encoder;
    int Width, Height, Count, Threads;
  } Cases[] = {
      {"h264", false, 1280, 720, 2, 3},  {"h264", false, 1280, 720, 1, 1},  {"h264", false, 3840, 2160, 2, 2},
      {"h264", false, 3840, 2160, 8, 4}, {"libx264", true, 640, 360, 2, 3}, {"libx264", true, 3840, 2160, 2, 2},
      {"mpeg4", true, 320, 240, 2, 2},   {"h263", true, 352, 288, 2, 1},
  };
  for (const Case& C : Cases) {
    const AVCodec* Codec =
        C.Encoder ? lib::avcodec_find_encoder_by_name(C.Codec) : lib::avcodec_find_decoder_by_name(C.Codec);
    ASSERT_NE(Codec, nullptr) << C.Codec;
    media::CodecContextPtr Ctx(lib::avcodec_alloc_context3(Codec));
    Ctx->width = C.Width;
    Ctx->height = C.Height;
    engine_threads::ApplyCodecThreads(*Ctx, *Codec, C.Count, C.Encoder);
    EXPECT_EQ(Ctx->thread_count, C.Threads) << C.Codec << " " << C.Width << "x" << C.Height << ", " << C.Count;
  }
}

// A container's CPU limit ("quota period") counts, not only the cores it may see.
TEST(CodecThreads, ControlGroupLimitGrantsWholeCpus) {
  struct Case {
    const char* Line;
    int Cpus;
  } Cases[] = {{"max 100000\n", 0}, {"100000 100000\n", 1}, {"150000 100000", 2}, {"50000 100000", 1},
               {"-1 100000", 0},     {"", 0},                 {"200000 0", 0},        {"400000 100000\n", 4}};
  for (const Case& C : Cases) EXPECT_EQ(engine_threads::QuotaCpus(C.Line), C.Cpus) << C.Line;
}

// Several threads in the H.264 decoder and in each encoder (whatever the machine): every
// picture arrives, in order, and an encoder without threading (H.263) still opens.
TEST_F(Transcode, ThreadedCodecsKeepEveryFrame) {
  struct Case {
    const char* Video;
    const char* Output;
    const char* Size;
  } Cases[] = {
      {"mpeg4", "t-mpeg4.avi", "320x240"},       {"libx264", "t-x264.mp4", "320x240"},
      {"mpeg2video", "t-mpeg2.vob", "320x240"},  {"mpeg1video", "t-mpeg1.mpg", "320x240"},
      {"h263", "t-h263.3gp", "352x288"},         {"mjpeg", "t-mjpeg.avi", "320x240"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Output);
    OptionList Options = {{"vcodec", C.Video}, {"s", C.Size}, {"an", "1"}};
    if (std::string(C.Video) == "mjpeg") Options.push_back({"pix_fmt", "yuvj420p"});
    const TFileReport Out = Convert("clip.mp4", C.Output, Options, {}, 3);
    const TStreamReport* V = Out.First(AVMEDIA_TYPE_VIDEO);
    ASSERT_TRUE(V);
    EXPECT_EQ(V->Frames, 50);
    EXPECT_NEAR(V->End - V->First, kClipLength, kFrame + 1e-6);
  }
}


// Decoding (and scaling) beside output changes nothing that is written: with the same
// codec threads the staged job and the single loop write the same packets in the same
// order. Scaled: the staged job scales on a stage of its own.
TEST_F(Transcode, StagedAndSingleLoopWriteTheSamePackets) {
  struct Case {
    const char* Input;
    const char* Output;
    OptionList Options;
    bool Scaled;
  } Cases[] = {
      {"clip.mp4", "s-mpeg4.avi", {{"vcodec", "mpeg4"}, {"acodec", "mp2"}}, false},
      {"clip.avi", "s-x264.mp4", {{"vcodec", "libx264"}, {"acodec", "aac"}, {"s", "352x288"}}, true},
      {"clip.mp4", "s-dvd.mpg", {{"target", "pal-dvd"}}, true},
      {"clip.avi", "s-pad.mkv", {{"vcodec", "mpeg4"}, {"acodec", "mp2"}, {"croptop", "16"}, {"padleft", "32"},
                                 {"r", "30"}, {"ar", "22050"}, {"ac", "1"}}, false},
      {"clip.mp4", "s-filter.mkv", {{"vcodec", "mpeg4"}, {"acodec", "mp2"}, {"vfilters", "hflip"}}, false},
      {"clip.mp4", "s-filter-scale.mkv", {{"vcodec", "mpeg4"}, {"acodec", "mp2"}, {"vfilters", "hflip"},
                                          {"s", "176x144"}}, false},
      {"clip.mp4", "s-scale-rate.mp4", {{"vcodec", "mpeg4"}, {"acodec", "aac"}, {"s", "176x144"}, {"r", "10"}}, true},
      {"multi.mkv", "s-multi.mkv", {{"vcodec", "mpeg4"}, {"acodec", "mp2"}}, false},
      {"audio_only.wav", "s-sound.m4a", {{"acodec", "aac"}}, false},
  };
  auto Run = [&](const Case& C, int Staged, const std::string& Name) {
    TEngineJob Job;
    Job.E.Staged = Staged;
    Job.E.CodecThreads = 2;
    EXPECT_TRUE(Job.Input(MediaFile(C.Input))) << Job.E.LastError();
    EXPECT_TRUE(Job.Output(Dir.File(Name), C.Options)) << Job.E.LastError();
    Job.Run();
    EXPECT_TRUE(Job.E.IsCompleted()) << Job.E.GetErrorMessage();
    EXPECT_EQ(Job.E.RanStaged(), Staged == 1);
    bool Scaled = false;
    for (const TStageTimes& S : Job.E.StageTimes()) Scaled |= S.Name == "scale";
    EXPECT_EQ(Scaled, Staged == 1 && C.Scaled);
    return PacketsOf(Dir.File(Name));
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Output);
    const std::string Single = Run(C, 0, std::string("single-") + C.Output);
    const std::string Staged = Run(C, 1, std::string("staged-") + C.Output);
    EXPECT_GT(Single.size(), 10000u);
    EXPECT_TRUE(Single == Staged) << Single.size() << " against " << Staged.size() << " bytes";
  }
}

TEST_F(Transcode, ReEncodeAudioOnly) {
  struct Case {
    const char* Codec;
    const char* Output;
  } Cases[] = {{"aac", "aac.m4a"}, {"mp2", "mp2.mp2"}, {"libmp3lame", "lame.mp3"}, {"ac3", "ac3.ac3"},
               {"pcm_s16le", "pcm.wav"}};
  const TFileReport In = DecodeFile(MediaFile("audio_only.wav"));
  const double InLength = double(In.First(AVMEDIA_TYPE_AUDIO)->Samples) / 44100;
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Output);
    const TFileReport Out = Convert("audio_only.wav", C.Output, {{"acodec", C.Codec}});
    ASSERT_EQ(Out.Count(AVMEDIA_TYPE_AUDIO), 1);
    const TStreamReport* A = Out.First(AVMEDIA_TYPE_AUDIO);
    EXPECT_EQ(A->Codec, lib::avcodec_get_name(lib::avcodec_find_encoder_by_name(C.Codec)->id));
    EXPECT_NEAR(double(A->Samples) / A->SampleRate, InLength, kAvTolerance);
  }
}

TEST_F(Transcode, ConvertsChannelsRateAndSampleFormat) {
  const TFileReport Out =
      Convert("clip.mp4", "convert.mkv", {{"acodec", "pcm_s16le"}, {"ar", "22050"}, {"ac", "1"}, {"vn", ""}});
  ASSERT_EQ(Out.Count(AVMEDIA_TYPE_VIDEO), 0);
  const TStreamReport* A = Out.First(AVMEDIA_TYPE_AUDIO);
  ASSERT_TRUE(A);
  EXPECT_EQ(A->SampleRate, 22050);
  EXPECT_EQ(A->Channels, 1);
  EXPECT_EQ(A->Format, AV_SAMPLE_FMT_S16);  // from the decoder's planar float
  EXPECT_NEAR(double(A->Samples) / 22050, kClipLength, kAvTolerance);
}

TEST_F(Transcode, CropScaleAndPad) {
  struct Case {
    OptionList Options;
    int Width, Height;
  } Cases[] = {
      {{{"s", "160x120"}}, 160, 120},
      {{{"croptop", "16"}, {"cropbottom", "16"}, {"cropleft", "32"}, {"cropright", "32"}}, 256, 208},
      {{{"padtop", "16"}, {"padbottom", "16"}}, 320, 272},
      {{{"s", "160x96"}, {"padtop", "12"}, {"padbottom", "12"}}, 160, 120},
      {{{"croptop", "8"}, {"cropbottom", "8"}, {"padleft", "16"}, {"padright", "16"}}, 352, 224},
  };
  int n = 0;
  for (const Case& C : Cases) {
    OptionList Options = C.Options;
    Options.push_back({"vcodec", "mpeg4"});
    Options.push_back({"an", ""});
    const TFileReport Out = Convert("clip.avi", "geometry" + std::to_string(n++) + ".avi", Options);
    const TStreamReport* V = Out.First(AVMEDIA_TYPE_VIDEO);
    ASSERT_TRUE(V);
    EXPECT_EQ(V->Width, C.Width);
    EXPECT_EQ(V->Height, C.Height);
    EXPECT_NEAR(V->Frames, 50, 1);
  }
}

// A source size that splits a 4:2:0 chroma sample is rounded down for the encoder (the
// pads included) and the picture scaled to it; a size the caller names is never changed.
TEST_F(Transcode, OddSourceSizeIsRoundedToTheChromaSubsampling) {
  struct Case {
    OptionList Options;
    int Width, Height;
    const char* Logged;
  } Cases[] = {
      {{}, 174, 96, "Frame size 175x97 does not fit the chroma subsampling of yuv420p: scaling to 174x96"},
      {{{"padleft", "2"}, {"padtop", "4"}}, 176, 100, "Frame size 177x101"},
  };
  const int SourceFrames = DecodeFile(MediaFile("odd.avi")).First(AVMEDIA_TYPE_VIDEO)->Frames;
  int n = 0;
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Logged);
    TEngineJob Job;
    Path = Dir.File("odd" + std::to_string(n++) + ".mp4");
    OptionList Options = C.Options;
    Options.push_back({"vcodec", "libx264"});
    ASSERT_TRUE(Job.Input(MediaFile("odd.avi")));
    ASSERT_TRUE(Job.Output(Path, Options)) << Job.E.LastError();
    Job.Run();
    EXPECT_TRUE(Job.E.IsCompleted()) << Job.E.GetErrorMessage() << "\n" << Job.LogText();
    EXPECT_TRUE(Job.Logged(C.Logged, 1)) << Job.LogText();
    const TFileReport Out = DecodeFile(Path);
    const TStreamReport* V = Out.First(AVMEDIA_TYPE_VIDEO);
    ASSERT_TRUE(V) << Out.Error;
    EXPECT_EQ(Out.DecodeErrors(), 0);
    EXPECT_EQ(V->Width, C.Width);
    EXPECT_EQ(V->Height, C.Height);
    EXPECT_EQ(V->Frames, SourceFrames);  // decoded to the end
  }

  // The handler refuses an odd size. A caller that goes on anyway keeps the size it named:
  // mpeg4 (4:2:0 as well) takes it, where a source size would have been rounded.
  TEngineJob Job;
  ASSERT_TRUE(Job.Input(MediaFile("odd.avi")));
  try {
    Job.Apply({{"vcodec", "mpeg4"}, {"s", "175x97"}});
    ADD_FAILURE() << "odd size accepted";
  } catch (const FFMpegException& Error) {
    EXPECT_STREQ(Error.what(), "Frame size must be a multiple of 2");
  }
  Path = Dir.File("explicit.avi");
  ASSERT_TRUE(Job.E.OpenOutputFile(Path)) << Job.E.LastError();
  Job.Run();
  EXPECT_TRUE(Job.E.IsCompleted()) << Job.E.GetErrorMessage();
  EXPECT_FALSE(Job.Logged("does not fit the chroma subsampling"));
  const TFileReport Out = DecodeFile(Path);
  const TStreamReport* V = Out.First(AVMEDIA_TYPE_VIDEO);
  ASSERT_TRUE(V) << Out.Error;
  EXPECT_EQ(V->Width, 175);
  EXPECT_EQ(V->Height, 97);
}

TEST_F(Transcode, TwoPassWritesThenReadsItsLog) {
  for (const char* Codec : {"mpeg4", "libx264"}) {
    SCOPED_TRACE(Codec);
    const std::string Log = Dir.File(std::string("log-") + Codec);
    Convert("clip.avi", "pass1.avi", {{"vcodec", Codec}, {"an", ""}, {"b", "200000"}, {"pass", "1"},
                                      {"passlogfile", Log}});
    const std::string LogFile = Log + "-0.log";
    ASSERT_TRUE(std::filesystem::exists(LogFile));
    EXPECT_GT(std::filesystem::file_size(LogFile), 100u);
    const TFileReport Out = Convert("clip.avi", "pass2.avi", {{"vcodec", Codec}, {"an", ""}, {"b", "200000"},
                                                              {"pass", "2"}, {"passlogfile", Log}});
    EXPECT_NEAR(Out.First(AVMEDIA_TYPE_VIDEO)->Frames, 50, 1);
  }
}

// 1.5 Mbit/s for the picture is more than an Opus encoder takes for the sound.
TEST_F(Transcode, PictureBitRateStaysOffTheSound) {
  const TFileReport Out =
      Convert("clip.avi", "rates.mkv", {{"vcodec", "mpeg4"}, {"acodec", "libopus"}, {"b", "1500000"}});
  ASSERT_TRUE(Out.First(AVMEDIA_TYPE_AUDIO));
  EXPECT_EQ(Out.First(AVMEDIA_TYPE_AUDIO)->Codec, "opus");
}

TEST_F(Transcode, MissingPassTwoLogFailsTheJob) {
  TEngineJob Job;
  ASSERT_TRUE(Job.Input(MediaFile("clip.avi")));
  ASSERT_TRUE(Job.Output(Dir.File("p2.avi"),
                         {{"vcodec", "mpeg4"}, {"an", ""}, {"pass", "2"}, {"passlogfile", Dir.File("none")}}));
  Job.Run();
  EXPECT_TRUE(Job.E.IsExceptionRaised());
  EXPECT_EQ(Job.E.GetErrorMessage(), "creat open fail: " + Dir.File("none") + "-0.log");
  EXPECT_EQ(Job.Terminations, 1);
}

TEST_F(Transcode, LimitsEndTheJobWithATrailer) {
  {
    SCOPED_TRACE("t");
    const TFileReport Out = Convert("clip.mp4", "t.mkv", {{"vcodec", "mpeg4"}, {"acodec", "mp2"}, {"t", "1"}});
    ExpectAvTogether(Out, 1.0);
  }
  {
    SCOPED_TRACE("t ends the reading too");
    TEngineJob Job;
    ASSERT_TRUE(Job.Input(MediaFile("clip.mp4"), {{"re", ""}}));  // reading the whole clip takes 2 s
    ASSERT_TRUE(Job.Output(Dir.File("tpaced.mkv"), {{"vcodec", "mpeg4"}, {"acodec", "aac"}, {"t", "0.5"}}));
    const auto Begin = std::chrono::steady_clock::now();
    Job.Run();
    EXPECT_TRUE(Job.E.IsCompleted());
    EXPECT_LT(std::chrono::steady_clock::now() - Begin, std::chrono::milliseconds(1300));
    ExpectAvTogether(DecodeFile(Dir.File("tpaced.mkv")), 0.5);
  }
  {
    SCOPED_TRACE("t with stream copy");
    const TFileReport Out = Convert("clip.avi", "tcopy.mkv", {{"vcodec", "copy"}, {"acodec", "copy"}, {"t", "1"}});
    ExpectAvTogether(Out, 1.0);
  }
  {
    SCOPED_TRACE("vframes");
    const TFileReport Out = Convert("clip.avi", "vframes.avi", {{"vcodec", "mpeg4"}, {"an", ""}, {"vframes", "10"}});
    EXPECT_EQ(Out.First(AVMEDIA_TYPE_VIDEO)->Frames, 10);
  }
  {
    SCOPED_TRACE("fs");
    const TFileReport Out =
        Convert("clip.avi", "fs.avi", {{"vcodec", "mpeg4"}, {"b", "800000"}, {"an", ""}, {"fs", "40000"}});
    const auto Size = std::filesystem::file_size(Path);
    EXPECT_GT(Size, 40000u);
    EXPECT_LT(Size, 60000u);  // the packet that crossed the limit, and the index
    EXPECT_LT(Out.First(AVMEDIA_TYPE_VIDEO)->Frames, 50);
  }
  {
    SCOPED_TRACE("shortest");
    // The copied audio stream outlasts nothing: both end at the clip's end.
    const TFileReport Out =
        Convert("clip.mp4", "shortest.mkv", {{"vcodec", "copy"}, {"acodec", "copy"}, {"shortest", ""}});
    EXPECT_GT(Out.First(AVMEDIA_TYPE_VIDEO)->Frames, 0);
  }
}

TEST_F(Transcode, StreamMapsChooseTheSources) {
  TEngineJob Job;
  ASSERT_TRUE(Job.Input(MediaFile("multi.mkv")));
  ASSERT_TRUE(Job.Output(Dir.File("mapped.mkv"), {{"map", "0:0"}, {"map", "0:2"}, {"map", "0:3"}, {"vcodec", "copy"},
                                                  {"acodec", "mp2"}, {"scodec", "copy"}}));
  Job.Run();
  ASSERT_TRUE(Job.E.IsCompleted()) << Job.E.GetErrorMessage() << Job.LogText();
  EXPECT_TRUE(Job.Logged("Stream mapping:"));
  EXPECT_TRUE(Job.Logged("  Stream #0.0 -> #0.0"));
  EXPECT_TRUE(Job.Logged("  Stream #0.2 -> #0.1"));
  EXPECT_TRUE(Job.Logged("  Stream #0.3 -> #0.2"));
  const TFileReport Out = DecodeFile(Dir.File("mapped.mkv"));
  ASSERT_EQ(Out.Streams.size(), 3u);
  EXPECT_EQ(Out.Streams[1].Codec, "mp2");
  EXPECT_EQ(Out.Streams[2].Type, AVMEDIA_TYPE_SUBTITLE);
  EXPECT_GT(Out.Streams[2].Frames, 0);
  EXPECT_EQ(Out.DecodeErrors(), 0);
}

TEST_F(Transcode, WithoutMapsEachOutputTakesTheFirstFreeStreamOfItsType) {
  // The subtitle comes first in the input; the outputs are video, audio, subtitle.
  const TFileReport Out =
      Convert("subfirst.mkv", "nomap.mkv", {{"vcodec", "mpeg4"}, {"acodec", "aac"}, {"scodec", "copy"}});
  ASSERT_EQ(Out.Streams.size(), 3u);
  EXPECT_EQ(Out.Streams[0].Type, AVMEDIA_TYPE_VIDEO);
  EXPECT_EQ(Out.Streams[0].Width, 160);
  EXPECT_EQ(Out.Streams[1].Type, AVMEDIA_TYPE_AUDIO);
  EXPECT_EQ(Out.Streams[2].Type, AVMEDIA_TYPE_SUBTITLE);
  EXPECT_GT(Out.Streams[2].Frames, 0);
}

TEST_F(Transcode, FailuresCarryTheirText) {
  struct Case {
    OptionList Options;
    std::string Message;
  } Cases[] = {
      {{{"map", "0:0"}, {"vcodec", "mpeg4"}, {"acodec", "mp2"}}, "Number of stream maps must match number of output streams"},
      {{{"map", "0:5"}, {"map", "0:1"}, {"vcodec", "mpeg4"}, {"acodec", "mp2"}}, "Could not find input stream #0.5"},
      {{{"map", "0:0:1:0"}, {"map", "0:1"}, {"vcodec", "mpeg4"}, {"acodec", "mp2"}}, "Could not find sync stream #1.0"},
      {{{"map", "0:1"}, {"map", "0:0"}, {"vcodec", "mpeg4"}, {"acodec", "mp2"}},
       "Codec type mismatch for mapping #0.1 -> #0.0"},
      {{{"acodec", "copy"}, {"vol", "512"}, {"vn", ""}}, "-acodec copy and -vol are incompatible (frames are not decoded)"},
      {{{"map_meta_data", "3:0"}, {"vcodec", "mpeg4"}, {"acodec", "mp2"}}, "Invalid output file index 3 map_meta_data(3,0)"},
      {{{"map_meta_data", "0:2"}, {"vcodec", "mpeg4"}, {"acodec", "mp2"}}, "Invalid input file index 2 map_meta_data(0,2)"},
      {{{"vstats_file", "/nonexistent/v.log"}, {"vcodec", "mpeg4"}, {"acodec", "mp2"}}, "fopen fail: /nonexistent/v.log"},
      // The video encoder is open when the audio one fails: it is closed once, at the end.
      {{{"vcodec", "mpeg4"}, {"acodec", "mp2"}, {"ab", "12345"}},
       "Error while opening codec for output stream #0.1 - maybe incorrect parameters such as bit_rate, rate, width "
       "or height"},
  };
  int n = 0;
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Message);
    TEngineJob Job;
    ASSERT_TRUE(Job.Input(MediaFile("clip.avi")));
    ASSERT_TRUE(Job.Output(Dir.File("fail" + std::to_string(n++) + ".avi"), C.Options)) << Job.E.LastError();
    Job.Run();
    EXPECT_TRUE(Job.E.IsExceptionRaised());
    EXPECT_EQ(Job.E.GetErrorMessage(), C.Message);
    EXPECT_TRUE(Job.Logged(C.Message, -1));
    EXPECT_EQ(Job.Terminations, 1);
    EXPECT_FALSE(Job.E.IsCompleted());
  }
}

TEST_F(Transcode, ProgramChoosesItsStreams) {
  // A transport stream made by the engine itself carries one program, number 1.
  Convert("clip.avi", "program.ts", {{"vcodec", "mpeg2video"}, {"acodec", "mp2"}});
  TEngineJob Job;
  ASSERT_TRUE(Job.Input(Dir.File("program.ts"), {{"programid", "1"}})) << Job.E.LastError();
  ASSERT_TRUE(Job.Output(Dir.File("fromprogram.mkv"), {{"vcodec", "copy"}, {"acodec", "copy"}}));
  Job.Run();
  EXPECT_TRUE(Job.E.IsCompleted()) << Job.E.GetErrorMessage();
  const TFileReport Out = DecodeFile(Dir.File("fromprogram.mkv"));
  EXPECT_EQ(Out.Count(AVMEDIA_TYPE_VIDEO), 1);
  EXPECT_EQ(Out.Count(AVMEDIA_TYPE_AUDIO), 1);
  EXPECT_EQ(Out.DecodeErrors(), 0);
}

TEST_F(Transcode, AllRtpOutputsLogTheirSdp) {
  TEngineJob Job;
  ASSERT_TRUE(Job.Input(MediaFile("clip.avi")));
  ASSERT_TRUE(Job.Output("rtp://127.0.0.1:23456", {{"f", "rtp"}, {"an", ""}, {"vcodec", "mpeg4"}, {"vframes", "3"}}))
      << Job.E.LastError();
  Job.Run();
  EXPECT_TRUE(Job.E.IsCompleted()) << Job.E.GetErrorMessage();
  EXPECT_TRUE(Job.Logged("SDP: v=0", 1)) << Job.LogText();
  EXPECT_TRUE(Job.Logged("m=video 23456 RTP/AVP", 1)) << Job.LogText();
}

TEST_F(Transcode, NoStreamOfTheWantedProgram) {
  TEngineJob Job;
  ASSERT_TRUE(Job.Input(MediaFile("clip.avi"), {{"programid", "7"}}));
  ASSERT_TRUE(Job.Output(Dir.File("noprogram.avi"), {{"vcodec", "mpeg4"}, {"acodec", "mp2"}}));
  Job.Run();
  EXPECT_EQ(Job.E.GetErrorMessage(), "Could not find input stream matching output stream #0.0");
}

TEST_F(Transcode, TimestampJumpIsClosed) {
  TEngineJob Job;
  ASSERT_TRUE(Job.Input(MediaFile("tsjump.mkv")));
  ASSERT_TRUE(Job.Output(Dir.File("jump.mkv"), {{"vcodec", "mpeg4"}, {"acodec", "aac"}}));
  Job.E.ApplyOption("v", "3");  // the discontinuity line is a detail
  Job.Run();
  media::SetLibraryLogLevel(-1);
  ASSERT_TRUE(Job.E.IsCompleted()) << Job.E.GetErrorMessage();
  EXPECT_TRUE(Job.Logged("timestamp discontinuity ", 1));
  const TFileReport Out = DecodeFile(Dir.File("jump.mkv"));
  EXPECT_EQ(Out.DecodeErrors(), 0);
  const TStreamReport* V = Out.First(AVMEDIA_TYPE_VIDEO);
  ASSERT_TRUE(V);
  EXPECT_LT(V->End, kClipLength + 0.5);  // not 20 s longer
  ExpectAvTogether(Out, kClipLength);
}

TEST_F(Transcode, TwoInputsAreReadInStep) {
  TEngineJob Job;
  ASSERT_TRUE(Job.Input(MediaFile("video_only.avi")));
  ASSERT_TRUE(Job.Input(MediaFile("audio_only.wav")));
  ASSERT_TRUE(Job.Output(Dir.File("joined.mkv"), {{"map", "0:0"}, {"map", "1:0"}, {"vcodec", "mpeg4"}, {"acodec", "mp2"}}));
  Job.Run();
  ASSERT_TRUE(Job.E.IsCompleted()) << Job.E.GetErrorMessage();
  EXPECT_TRUE(Job.Logged("  Stream #1.0 -> #0.1"));
  const TFileReport Out = DecodeFile(Dir.File("joined.mkv"));
  EXPECT_EQ(Out.DecodeErrors(), 0);
  ExpectAvTogether(Out, kClipLength);
}

TEST_F(Transcode, ShortestInputEndsTheJob) {
  // A one-second audio file beside the two-second video.
  Convert("audio_only.wav", "second.wav", {{"acodec", "pcm_s16le"}, {"t", "1"}});
  TEngineJob Job;
  ASSERT_TRUE(Job.Input(MediaFile("video_only.avi")));
  ASSERT_TRUE(Job.Input(Dir.File("second.wav")));
  ASSERT_TRUE(Job.Output(Dir.File("shortest.mkv"), {{"map", "0:0"}, {"map", "1:0"}, {"vcodec", "mpeg4"},
                                                    {"acodec", "mp2"}, {"shortest", ""}}));
  Job.Run();
  ASSERT_TRUE(Job.E.IsCompleted()) << Job.E.GetErrorMessage();
  const TFileReport Out = DecodeFile(Dir.File("shortest.mkv"));
  const TStreamReport* V = Out.First(AVMEDIA_TYPE_VIDEO);
  ASSERT_TRUE(V);
  EXPECT_NEAR(V->End, 1.0, 1.5 * kFrame) << "the pictures a decoder holds when the shorter input ends are not output";
}

TEST_F(Transcode, TwoOutputsFromOneInput) {
  TEngineJob Job;
  ASSERT_TRUE(Job.Input(MediaFile("clip.avi")));
  ASSERT_TRUE(Job.Output(Dir.File("first.avi"), {{"vcodec", "copy"}, {"acodec", "copy"}}));
  ASSERT_TRUE(Job.Output(Dir.File("second.mp4"), {{"vcodec", "libx264"}, {"acodec", "aac"}, {"s", "160x120"}}));
  Job.Run();
  ASSERT_TRUE(Job.E.IsCompleted()) << Job.E.GetErrorMessage();
  EXPECT_TRUE(Job.Logged("  Stream #0.0 -> #1.0"));
  EXPECT_TRUE(Job.Logged("  Stream #0.1 -> #1.1"));
  for (const char* Name : {"first.avi", "second.mp4"}) {
    SCOPED_TRACE(Name);
    const TFileReport Out = DecodeFile(Dir.File(Name));
    EXPECT_EQ(Out.DecodeErrors(), 0);
    EXPECT_NEAR(Out.First(AVMEDIA_TYPE_VIDEO)->Frames, 50, 1);
  }
}

// Remuxes clip.avi's video into NUT starting at its sixth packet, which is no key frame.
std::string WriteVideoStartingMidGop(const std::string& Path) {
  AVFormatContext* RawIn = nullptr;
  if (lib::avformat_open_input(&RawIn, MediaFile("clip.avi").c_str(), nullptr, nullptr) < 0) return "no input";
  media::InputContextPtr Ic(RawIn);
  lib::avformat_find_stream_info(Ic.get(), nullptr);
  AVFormatContext* RawOut = nullptr;
  if (lib::avformat_alloc_output_context2(&RawOut, nullptr, "nut", Path.c_str()) < 0) return "no muxer";
  media::OutputContextPtr Oc(RawOut);
  AVStream* St = lib::avformat_new_stream(Oc.get(), nullptr);
  lib::avcodec_parameters_copy(St->codecpar, Ic->streams[0]->codecpar);
  St->codecpar->codec_tag = 0;
  St->time_base = Ic->streams[0]->time_base;
  if (lib::avio_open(&Oc->pb, Path.c_str(), AVIO_FLAG_WRITE) < 0) return "no file";
  if (lib::avformat_write_header(Oc.get(), nullptr) < 0) return "no header";
  media::PacketPtr Pkt(lib::av_packet_alloc());
  int Video = 0;
  while (lib::av_read_frame(Ic.get(), Pkt.get()) >= 0) {
    if (Pkt->stream_index == 0 && Video++ >= 5) {
      if (Video == 6 && (Pkt->flags & AV_PKT_FLAG_KEY)) return "sixth packet is a key frame";
      lib::av_packet_rescale_ts(Pkt.get(), Ic->streams[0]->time_base, St->time_base);
      Pkt->stream_index = 0;
      lib::av_interleaved_write_frame(Oc.get(), Pkt.get());
    }
    lib::av_packet_unref(Pkt.get());
  }
  lib::av_write_trailer(Oc.get());
  return "";
}

TEST_F(Transcode, CopyStartsAtAKeyFrame) {
  ASSERT_EQ(WriteVideoStartingMidGop(Dir.File("midgop.nut")), "");
  const TFileReport In = DecodeFile(Dir.File("midgop.nut"));
  TEngineJob Job;
  ASSERT_TRUE(Job.Input(Dir.File("midgop.nut")));
  ASSERT_TRUE(Job.Output(Dir.File("fromkey.mkv"), {{"vcodec", "copy"}}));
  Job.Run();
  ASSERT_TRUE(Job.E.IsCompleted()) << Job.E.GetErrorMessage();
  const TFileReport Out = DecodeFile(Dir.File("fromkey.mkv"));
  const TStreamReport* V = Out.First(AVMEDIA_TYPE_VIDEO);
  ASSERT_TRUE(V);
  EXPECT_EQ(Out.DecodeErrors(), 0);
  EXPECT_GT(V->Frames, 0);
  EXPECT_LT(V->Packets, In.First(AVMEDIA_TYPE_VIDEO)->Packets);  // the packets before the key frame
}

TEST_F(Transcode, InputOffsetDelaysTheOutput) {
  const TFileReport Out =
      Convert("clip.avi", "offset.mkv", {{"vcodec", "mpeg4"}, {"acodec", "mp2"}}, {{"itsoffset", "1"}});
  const TStreamReport* V = Out.First(AVMEDIA_TYPE_VIDEO);
  const TStreamReport* A = Out.First(AVMEDIA_TYPE_AUDIO);
  ASSERT_TRUE(V && A);
  // The video keeps its frame rate from 0 s on (the first picture repeated), the audio
  // starts one second late; both end one second later than the clip.
  EXPECT_NEAR(V->Frames, 75, 1);
  EXPECT_NEAR(A->First, 1.0, kAvTolerance);
  EXPECT_NEAR(V->End, kClipLength + 1, kFrame + 1e-6);
  EXPECT_NEAR(A->End, V->End, kAvTolerance);
}

TEST_F(Transcode, HostileInputsEndCleanly) {
  for (const char* Name : {"hostile/truncated_05.mp4", "hostile/truncated_50.mp4", "hostile/truncated_90.mp4",
                           "hostile/truncated_05.avi", "hostile/truncated_50.avi", "hostile/truncated_90.avi",
                           "hostile/random.avi", "hostile/random.mp4", "hostile/garbage_header.mkv"}) {
    SCOPED_TRACE(Name);
    TEngineJob Job;
    if (!Job.Input(MediaFile(Name))) {
      EXPECT_FALSE(Job.E.LastError().empty());
      continue;
    }
    const bool Opened = Job.Output(Dir.File("hostile.mkv"), {{"vcodec", "mpeg4"}, {"acodec", "mp2"}});
    if (!Opened) {
      EXPECT_FALSE(Job.E.LastError().empty());
      continue;
    }
    Job.Run();
    EXPECT_EQ(Job.Terminations, 1);
    EXPECT_FALSE(Job.E.IsRunning());
    if (Job.E.IsCompleted()) {
      const TFileReport Out = DecodeFile(Dir.File("hostile.mkv"));
      EXPECT_TRUE(Out.Opened) << Out.Error;
    } else {
      EXPECT_FALSE(Job.E.GetErrorMessage().empty());
    }
  }
}

// Pictures the setup cannot scale end the job with the setup's text, not with an abort of
// the scaler library or an overflow of the sizes.
TEST_F(Transcode, PicturesThatCannotBeScaledFailTheJob) {
  // clip.mp4 with the video's sample-size table renamed: the demuxer still opens it, but
  // the video stream has no picture format.
  const std::string Broken = Dir.File("no_stsz.mp4");
  {
    std::ifstream In(MediaFile("clip.mp4"), std::ios::binary);
    std::string Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    const size_t At = Bytes.find("stsz");
    ASSERT_NE(At, std::string::npos);
    Bytes[At] = 'r';
    std::ofstream(Broken, std::ios::binary) << Bytes;
  }
  struct Case {
    std::string Input;
    OptionList Options;
    std::string Message;
  } Cases[] = {
      {Broken, {{"vcodec", "mpeg4"}, {"acodec", "mp2"}}, "Cannot get resampling context"},
      // A tiny frame with pad bands as large as an int: each side still fits, the sums
      // with the source's size do not.
      {MediaFile("clip.avi"),
       {{"s", "2x2"}, {"padleft", "2147483640"}, {"padtop", "2147483640"}, {"vcodec", "mpeg4"}, {"an", ""}},
       "Cannot allocate temp picture, check pix fmt"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Message);
    TEngineJob Job;
    ASSERT_TRUE(Job.Input(C.Input)) << Job.E.LastError();
    ASSERT_TRUE(Job.Output(Dir.File("unscalable.avi"), C.Options)) << Job.E.LastError();
    Job.Run();
    EXPECT_TRUE(Job.E.IsExceptionRaised());
    EXPECT_EQ(Job.E.GetErrorMessage(), C.Message);
    EXPECT_EQ(Job.Terminations, 1);
  }
}

TEST_F(Transcode, WriteFailureIsNotReportedAsSuccess) {
  TEngineJob Job;
  ASSERT_TRUE(Job.Input(MediaFile("clip.mp4")));
  ASSERT_TRUE(Job.Output("/dev/full", {{"f", "avi"}, {"vcodec", "mpeg4"}, {"acodec", "mp2"}})) << Job.E.LastError();
  Job.Run();
  EXPECT_FALSE(Job.E.IsCompleted());
  EXPECT_TRUE(Job.E.IsExceptionRaised());
  EXPECT_EQ(Job.E.GetErrorMessage().rfind("av_", 0), 0u) << Job.E.GetErrorMessage();
  EXPECT_EQ(Job.Terminations, 1);
}

// A NUT file whose MP3 stream holds packets that no decoder accepts; with GoodSound, a
// second stream of silence that decodes.
std::string WriteUndecodableMp3(const std::string& Path, bool GoodSound = false) {
  AVFormatContext* Raw = nullptr;
  if (lib::avformat_alloc_output_context2(&Raw, nullptr, "nut", Path.c_str()) < 0) return "no muxer";
  media::OutputContextPtr Oc(Raw);
  for (const AVCodecID Codec : {AV_CODEC_ID_MP3, AV_CODEC_ID_PCM_S16LE}) {
    if (Codec == AV_CODEC_ID_PCM_S16LE && !GoodSound) break;
    AVStream* St = lib::avformat_new_stream(Oc.get(), nullptr);
    St->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    St->codecpar->codec_id = Codec;
    St->codecpar->sample_rate = 44100;
    lib::av_channel_layout_default(&St->codecpar->ch_layout, 2);
    St->time_base = {1, 44100};
  }
  if (lib::avio_open(&Oc->pb, Path.c_str(), AVIO_FLAG_WRITE) < 0) return "no file";
  if (lib::avformat_write_header(Oc.get(), nullptr) < 0) return "no header";
  media::PacketPtr Pkt(lib::av_packet_alloc());
  for (int i = 0; i < 20; ++i) {
    lib::av_new_packet(Pkt.get(), 417);
    for (int b = 0; b < 417; ++b) Pkt->data[b] = uint8_t((b * 7 + i) & 0x7F);
    Pkt->pts = Pkt->dts = int64_t(i) * 1152;
    Pkt->duration = 1152;
    Pkt->flags = AV_PKT_FLAG_KEY;
    Pkt->stream_index = 0;
    lib::av_interleaved_write_frame(Oc.get(), Pkt.get());
    if (GoodSound) {
      lib::av_new_packet(Pkt.get(), 1152 * 4);
      std::fill_n(Pkt->data, 1152 * 4, uint8_t(0));
      Pkt->pts = Pkt->dts = int64_t(i) * 1152;
      Pkt->duration = 1152;
      Pkt->flags = AV_PKT_FLAG_KEY;
      Pkt->stream_index = 1;
      lib::av_interleaved_write_frame(Oc.get(), Pkt.get());
    }
  }
  lib::av_write_trailer(Oc.get());
  return "";
}

TEST_F(Transcode, DecodeErrorsAreLoggedOrWithXerrorEndTheJob) {
  const std::string Broken = Dir.File("broken.nut");
  ASSERT_EQ(WriteUndecodableMp3(Broken), "");
  {
    TEngineJob Job;
    ASSERT_TRUE(Job.Input(Broken)) << Job.E.LastError();
    ASSERT_TRUE(Job.Output(Dir.File("broken.wav"), {{"acodec", "pcm_s16le"}}));
    Job.Run();
    EXPECT_TRUE(Job.Logged("Error while decoding stream #0.0", 1));
    // The job reads on to the end; with nothing decoded its output got no frame at all,
    // which ends it as a failure, not as a completed conversion.
    EXPECT_FALSE(Job.E.IsCompleted());
    EXPECT_EQ(Job.E.GetErrorMessage(), "No frame was written to output file #0");
    EXPECT_EQ(Job.Terminations, 1);
  }
  {
    TEngineJob Job;
    ASSERT_TRUE(Job.Input(Broken, {{"xerror", ""}}));
    ASSERT_TRUE(Job.Output(Dir.File("broken2.wav"), {{"acodec", "pcm_s16le"}}));
    Job.Run();
    EXPECT_TRUE(Job.E.IsExceptionRaised());
    EXPECT_EQ(Job.E.GetErrorMessage(), "Error while decoding stream #0.0");
    EXPECT_EQ(Job.Terminations, 1);
  }
  {
    // Beside sound that decodes, the output would lack the stream that did not: not done.
    const std::string Half = Dir.File("half.nut");
    ASSERT_EQ(WriteUndecodableMp3(Half, true), "");
    TEngineJob Job;
    ASSERT_TRUE(Job.Input(Half)) << Job.E.LastError();
    ASSERT_TRUE(Job.Output(Dir.File("half.mkv"), {{"map", "0:0"}, {"map", "0:1"}, {"acodec", "pcm_s16le"}}));
    Job.Apply({{"newaudio", ""}});  // the second sound stream of the output
    Job.Run();
    EXPECT_FALSE(Job.E.IsCompleted());
    EXPECT_EQ(Job.E.GetErrorMessage(), "No frame of input stream #0.0 could be decoded");
    EXPECT_FALSE(std::filesystem::exists(Dir.File("half.mkv"))) << Job.LogText();
  }
}

// A job that fails after its header was written leaves the files on disk as they were:
// an earlier file under the output's name is kept whole, and no temporary file remains.
TEST_F(Transcode, AFailedJobLeavesTheFilesOnDiskAsTheyWere) {
  const std::string Broken = Dir.File("broken.nut"), Earlier = Dir.File("earlier.wav");
  ASSERT_EQ(WriteUndecodableMp3(Broken), "");
  std::ofstream(Earlier) << "an earlier output";
  for (const std::string& Output : {Earlier, Dir.File("fresh.wav")}) {
    TEngineJob Job;
    ASSERT_TRUE(Job.Input(Broken, {{"xerror", ""}}));
    ASSERT_TRUE(Job.Output(Output, {{"acodec", "pcm_s16le"}}));
    Job.Run();
    EXPECT_TRUE(Job.E.IsExceptionRaised());
    EXPECT_FALSE(std::filesystem::exists(Output + ".tessavid.part"));
    EXPECT_EQ(Job.E.KeptPart(), "");
  }
  std::ifstream In(Earlier);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()), "an earlier output");
  EXPECT_FALSE(std::filesystem::exists(Dir.File("fresh.wav")));
}

// A stopped job keeps what it wrote, playable, under the temporary name: never under
// the final name, where an earlier complete output stays as it was even when a
// complete job would replace it.
TEST_F(Transcode, StopMidFileKeepsAPlayablePartAndTheEarlierOutput) {
  const std::string Final = Dir.File("stopped.mkv");
  std::ofstream(Final) << "an earlier output";
  TEngineJob Job;
  ASSERT_TRUE(Job.Input(MediaFile("clip.avi"), {{"re", ""}}));  // read at the clip's own pace
  ASSERT_TRUE(Job.Output(Final, {{"vcodec", "mpeg4"}, {"acodec", "aac"}}));
  Job.E.ReplaceOutput = true;
  // Stopped once ten pictures are written, however long they took.
  Job.E.ProgressIntervalUs = 0;
  Job.E.ProgressHandler = [](TCustomFFmpeg& E, int Frame, int, int, float, float, int64_t, int) {
    if (Frame >= 10) E.StopJob();
  };
  auto Worker = Job.E.Start(true, 3);
  ASSERT_TRUE(Worker);
  Worker->Resume();
  Worker->Wait();
  EXPECT_EQ(Job.Terminations, 1);
  EXPECT_FALSE(Job.E.IsCompleted());
  EXPECT_FALSE(Job.E.IsExceptionRaised()) << Job.E.GetErrorMessage();
  std::ifstream In(Final);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()), "an earlier output");
  ASSERT_EQ(Job.E.KeptPart(), Final + ".tessavid.part");
  const TFileReport Out = DecodeFile(Job.E.KeptPart());
  ASSERT_TRUE(Out.Opened) << Out.Error;
  EXPECT_EQ(Out.DecodeErrors(), 0);
  const TStreamReport* V = Out.First(AVMEDIA_TYPE_VIDEO);
  ASSERT_TRUE(V);
  EXPECT_GT(V->Frames, 5);
  EXPECT_LT(V->Frames, 45);
  EXPECT_NEAR(Out.First(AVMEDIA_TYPE_AUDIO)->End, V->End, 0.1);
}

// An input that ends well before the duration it declares (a file cut short) fails the
// job, whichever loop reads it; the part converted is kept, the earlier output stays.
TEST_F(Transcode, ACutInputFailsAndKeepsThePartConverted) {
  // The container's header declares its whole length; half of its bytes remain.
  const std::string Cut = Dir.File("cut.mkv");
  std::filesystem::copy_file(MediaFile("multi.mkv"), Cut);
  std::filesystem::resize_file(Cut, std::filesystem::file_size(Cut) / 2);
  for (const int Staged : {0, 1}) {
    SCOPED_TRACE(Staged ? "staged" : "single loop");
    const std::string Final = Dir.File(Staged ? "out1.mkv" : "out0.mkv");
    std::ofstream(Final) << "an earlier output";
    TEngineJob Job;
    ASSERT_TRUE(Job.Input(Cut));
    ASSERT_TRUE(Job.Output(Final, {{"vcodec", "mpeg4"}, {"acodec", "mp2"}, {"sn", ""}}));
    Job.E.Staged = Staged;
    Job.E.ReplaceOutput = true;
    Job.Run();
    EXPECT_FALSE(Job.E.IsCompleted());
    EXPECT_TRUE(Job.E.IsExceptionRaised());
    EXPECT_EQ(Job.E.GetErrorMessage().rfind("Input ended early at ", 0), 0u) << Job.E.GetErrorMessage();
    EXPECT_NE(Job.E.GetErrorMessage().find("the part converted is kept as " + Final + ".tessavid.part"),
              std::string::npos);
    EXPECT_GT(Job.E.ShortInput().DeclaredUs, 0);
    std::ifstream In(Final);
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()) == "an earlier output");
    ASSERT_EQ(Job.E.KeptPart(), Final + ".tessavid.part");
    EXPECT_TRUE(DecodeFile(Job.E.KeptPart()).Opened);
  }
}

TEST_F(Transcode, ProgressReportsAndStatistics) {
  struct Report {
    int Frame, Fps, Duration;
    float Quality;
    int64_t Size;
    int Total;
  };
  std::vector<Report> Reports;
  TEngineJob Job;
  Job.E.ProgressIntervalUs = 0;  // every packet
  Job.E.ProgressHandler = [&](TCustomFFmpeg&, int Frame, int Fps, int Duration, float Quality, float, int64_t Size,
                              int Total) { Reports.push_back({Frame, Fps, Duration, Quality, Size, Total}); };
  ASSERT_TRUE(Job.Input(MediaFile("clip.avi")));
  const std::string Stats = Dir.File("vstats.log");
  ASSERT_TRUE(Job.Output(Dir.File("progress.avi"), {{"vcodec", "mpeg4"}, {"acodec", "mp2"}, {"vstats_file", Stats}}));
  const auto Before = std::chrono::steady_clock::now();
  Job.Run();
  const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Before).count();
  ASSERT_TRUE(Job.E.IsCompleted()) << Job.E.GetErrorMessage();
  ASSERT_GT(Reports.size(), 10u);
  for (size_t i = 1; i < Reports.size(); ++i) {
    EXPECT_GE(Reports[i].Frame, Reports[i - 1].Frame);
    EXPECT_GE(Reports[i].Size, Reports[i - 1].Size);
  }
  EXPECT_GE(Reports.front().Frame, 1);
  EXPECT_EQ(Reports.back().Frame, 50);
  // No rate within the job's first second; after it the pictures over the seconds the job
  // took, which the whole run took at least.
  if (Seconds <= 1) {
    EXPECT_EQ(Reports.back().Fps, 0);
  } else if (Reports.back().Fps != 0) {
    EXPECT_GE(Reports.back().Fps, int(50 / Seconds));
    EXPECT_LE(Reports.back().Fps, 50);
  }
  EXPECT_GT(Reports.back().Quality, 0);
  EXPECT_NEAR(Reports.back().Duration, 2000, 60);
  EXPECT_EQ(Reports.back().Size, int64_t(std::filesystem::file_size(Dir.File("progress.avi"))));
  EXPECT_EQ(Reports.back().Total, Job.E.TotalOutputDuration());
  // The summary still goes to the log; the report line does not.
  EXPECT_TRUE(Job.Logged("video:", 1));
  EXPECT_FALSE(Job.Logged("bitrate="));

  std::ifstream In(Stats);
  std::string Line;
  int Lines = 0;
  while (std::getline(In, Line)) {
    ++Lines;
    EXPECT_EQ(Line.rfind("frame= ", 0), 0u) << Line;
    EXPECT_NE(Line.find(" type= "), std::string::npos) << Line;
  }
  EXPECT_EQ(Lines, 50);
}

TEST_F(Transcode, ReportTextCarriesPsnrAndHistogram) {
  TEngineJob Job;
  ASSERT_TRUE(Job.Input(MediaFile("clip.avi")));
  ASSERT_TRUE(Job.Output(Dir.File("psnr.avi"), {{"vcodec", "mpeg4"}, {"an", ""}, {"psnr", ""}, {"qphist", ""}}));
  Job.Run();
  ASSERT_TRUE(Job.E.IsCompleted()) << Job.E.GetErrorMessage();
  // The last line: frame figures, "L", 32 histogram digits, PSNR per plane and overall.
  EXPECT_TRUE(Job.Logged("frame=   50 fps=")) << Job.LogText();
  const std::string Text = Job.LogText();
  const size_t At = Text.find(" L");
  ASSERT_NE(At, std::string::npos) << Text;
  EXPECT_EQ(Text.find_first_not_of("0123456789ABCDEF", At + 2), At + 34) << Text;
  EXPECT_NE(Text.find("PSNR=Y:", At), std::string::npos) << Text;
  EXPECT_NE(Text.find(" *:", At), std::string::npos) << Text;
}

TEST_F(Transcode, ReportTextWithoutHandler) {
  TEngineJob Job;
  Job.E.ProgressIntervalUs = 0;
  ASSERT_TRUE(Job.Input(MediaFile("audio_only.wav")));
  ASSERT_TRUE(Job.Output(Dir.File("text.mp2"), {{"acodec", "mp2"}, {"v", "2"}}));
  Job.Run();
  ASSERT_TRUE(Job.E.IsCompleted());
  // No video: the line carries no frame figures; verbosity 2 adds dup and drop.
  EXPECT_TRUE(Job.Logged("size="));
  EXPECT_TRUE(Job.Logged(" dup=0 drop=0"));
  EXPECT_FALSE(Job.Logged("frame="));
  EXPECT_TRUE(Job.Logged("muxing overhead"));
}

}  // namespace
