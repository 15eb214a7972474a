// Audio output: sync by dropping, inserting silence and compensating; whole encoder
// frames; the last partial frame; conversion; volume; timestamps.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "engine/DecodeCheck.h"
#include "engine/EngineJob.h"
#include "engine/OutputRig.h"

namespace {

class AudioOutput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string Error;
    ASSERT_TRUE(LoadLibrariesForTest(Error)) << Error;
  }

  // An encoder of Rate Hz stereo (or Channels) in its first sample format.
  static std::function<void(AVCodecContext*)> Audio(int Rate, int Channels = 2) {
    return [=](AVCodecContext* c) {
      c->sample_rate = Rate;
      c->sample_fmt = c->codec->sample_fmts[0];
      lib::av_channel_layout_default(&c->ch_layout, Channels);
      c->time_base = {1, Rate};
      c->bit_rate = 128000;
    };
  }

  TScratchDir Dir;
};

int FifoSamples(const TOutputStreamState& Ost) {
  return Ost.SampleFifo ? lib::av_audio_fifo_size(Ost.SampleFifo.get()) : 0;
}

// The input is 1 s in; the output counter is set so that the output is Delta samples
// behind (positive) or ahead (negative) of it. The encoder (mp2, 1152-sample frames)
// keeps what it has not coded in the FIFO, so every queued sample can be counted.
TEST_F(AudioOutput, SyncDropsInsertsAndCompensates) {
  struct Case {
    int Async;
    bool IsStart;
    int Delta;
    int Samples;
    int Queued;          // samples queued for the encoder by the call
    bool IsStartAfter;
    const char* Message;  // logged at verbosity 3, or none
  } Cases[] = {
      {1, true, 100, 1000, 1100, false, "adding 100 audio samples of silence"},
      {1, true, -100, 1000, 900, false, "discarding 100 audio samples"},
      {1, true, -100, 100, 0, true, "discarding 100 audio samples"},  // nothing left to output
      {1, true, 40, 1000, 1000, true, nullptr},                        // jitter: no correction
      {1, false, 3000, 1000, 1000, false, nullptr},                    // within the drift threshold
      {1, false, 5000, 1000, 6000, false, "adding 5000 audio samples of silence"},
      // At most 131072 bytes of 16-bit stereo (32768 samples) leave one call.
      {1, true, 40000, 1000, 32768, true, "adding 40000 audio samples of silence"},
      {1, true, 100, 33000, 33000, true, "adding 100 audio samples of silence"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(testing::Message() << "async " << C.Async << " delta " << C.Delta << " samples " << C.Samples);
    TOutputRig Rig;
    Rig.Opt.AudioSyncMethod = C.Async;
    Rig.Opt.Verbose = 3;
    Rig.Open(Dir.File("sync.mp2"), "mp2");
    TOutputStreamState& Ost = Rig.AddStream("mp2", Audio(44100));
    Rig.WriteHeader();
    Rig.SetInputTime(1000000);
    Rig.Ist.IsStart = C.IsStart;
    const int64_t start = 44100 - C.Delta;
    Ost.SyncOpts = start;
    const media::FramePtr In = MakeAudio(AV_SAMPLE_FMT_S16, 44100, 2, C.Samples);
    Rig.OutputAudio(Ost, Rig.Ist, In.get());
    EXPECT_EQ(Ost.SyncOpts - start + FifoSamples(Ost), C.Queued);
    EXPECT_EQ(Rig.Ist.IsStart, C.IsStartAfter);
    if (C.Message)
      EXPECT_TRUE(Rig.Logged(C.Message, 1)) << Rig.LogText();
    else
      EXPECT_EQ(Rig.LogText(), "");
    Rig.Finish();
  }
}

TEST_F(AudioOutput, DriftWithinThresholdNudgesTheResampler) {
  TOutputRig Rig;
  Rig.Opt.AudioSyncMethod = 100;
  Rig.Opt.Verbose = 3;
  Rig.Open(Dir.File("drift.nut"), "nut");
  TOutputStreamState& Ost = Rig.AddStream("pcm_s16le", Audio(44100));
  Rig.WriteHeader();
  Rig.SetInputTime(1000000);
  Rig.Ist.IsStart = false;
  Ost.SyncOpts = 44100 - 3000;
  int64_t written = 0;
  for (int i = 0; i < 10; ++i) {  // one second: the compensation of 100 samples applies in full
    const media::FramePtr In = MakeAudio(AV_SAMPLE_FMT_S16, 44100, 2, 4410);
    Rig.OutputAudio(Ost, Rig.Ist, In.get());
    written = Ost.SyncOpts - (44100 - 3000);
    Rig.SetInputTime(1000000 + (i + 1) * 100000);
  }
  EXPECT_TRUE(Rig.Logged("compensating audio timestamp drift:3000.00 compensation:100 in:44100", 1)) << Rig.LogText();
  // 44100 samples in; the resampler stretched them by up to 100 per call, minus its delay.
  EXPECT_GT(written, 44100 + 50);
  Rig.Finish();
}

TEST_F(AudioOutput, WithoutSyncTheCounterFollowsTheInput) {
  TOutputRig Rig;
  Rig.Open(Dir.File("nosync.mp2"), "mp2");
  TOutputStreamState& Ost = Rig.AddStream("mp2", Audio(44100));
  Rig.WriteHeader();
  Rig.SetInputTime(1500000);
  const media::FramePtr In = MakeAudio(AV_SAMPLE_FMT_S16, 44100, 2, 1000);
  Rig.OutputAudio(Ost, Rig.Ist, In.get());
  EXPECT_EQ(Ost.SyncOpts, 66150);  // 1.5 s x 44100, the FIFO was empty
  EXPECT_EQ(FifoSamples(Ost), 1000);
  Rig.OutputAudio(Ost, Rig.Ist, In.get());  // the same time again: minus what waits
  EXPECT_EQ(Ost.SyncOpts, 66150 - 1000 + 1152);
  EXPECT_EQ(FifoSamples(Ost), 2000 - 1152);
  EXPECT_TRUE(Rig.Ist.IsStart);
  Rig.Finish();
}

// 3956 samples in chunks of 1000: whole frames, then the last partial frame sent as it
// is when the encoder takes a smaller last frame, padded when it does not, and any
// chunk for PCM.
TEST_F(AudioOutput, WholeEncoderFramesAndTheLastPartialFrame) {
  struct Case {
    const char* Encoder;
    const char* File;
    int Packets;
    int64_t Samples;
  } Cases[] = {{"mp2", "a.nut", 4, 4 * 1152},
               {"flac", "a.flac", 1, 3956},  // its muxer takes the stream information of the end
               {"pcm_s16le", "p.nut", 4, 3956},
               {"ac3", "a.mkv", -1, 3 * 1536}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Encoder);
    const std::string Path = Dir.File(C.File);
    {
      TOutputRig Rig;
      Rig.Open(Path, nullptr);
      TOutputStreamState& Ost = Rig.AddStream(C.Encoder, Audio(44100));
      Rig.WriteHeader();
      for (int done = 0; done < 3956; done += 1000) {
        Rig.SetInputTime(int64_t(done) * 1000000 / 44100);
        const media::FramePtr In = MakeAudio(AV_SAMPLE_FMT_S16, 44100, 2, std::min(1000, 3956 - done));
        Rig.OutputAudio(Ost, Rig.Ist, In.get());
      }
      Rig.Finish();
      EXPECT_GT(Rig.Stats.AudioSize, 0);
    }
    const TFileReport R = DecodeFile(Path);
    ASSERT_TRUE(R.Opened) << R.Error;
    EXPECT_EQ(R.DecodeErrors(), 0);
    const TStreamReport* A = R.First(AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(A);
    if (C.Packets >= 0) {
      EXPECT_EQ(A->Packets, C.Packets);
    }
    EXPECT_EQ(A->Samples, C.Samples);
  }
}

TEST_F(AudioOutput, ConvertsLayoutRateAndFormatInOneStep) {
  const std::string Path = Dir.File("convert.nut");
  {
    TOutputRig Rig;
    Rig.Open(Path, "nut");
    TOutputStreamState& Ost = Rig.AddStream("pcm_s16le", Audio(44100, 2));
    Rig.WriteHeader();
    const auto Sine = [](int, int i) { return 0.5 * std::sin(2 * std::numbers::pi * 1000 * i / 48000.0); };
    for (int k = 0; k < 10; ++k) {
      Rig.SetInputTime(k * 100000);
      const media::FramePtr In = MakeAudio(AV_SAMPLE_FMT_FLTP, 48000, 1, 4800, Sine);
      Rig.OutputAudio(Ost, Rig.Ist, In.get());
    }
    Rig.Finish();
  }
  const TFileReport R = DecodeFile(Path);
  const TStreamReport* A = R.First(AVMEDIA_TYPE_AUDIO);
  ASSERT_TRUE(A);
  EXPECT_EQ(R.DecodeErrors(), 0);
  EXPECT_EQ(A->SampleRate, 44100);
  EXPECT_EQ(A->Channels, 2);
  EXPECT_NEAR(double(A->Samples), 44100, 1);  // one second, the resampler's delay flushed at the end
}

// Input times that jitter back and forth by a few samples never make the packet times
// go back: the muxer would refuse them.
TEST_F(AudioOutput, PacketTimesFollowTheSampleCounterAndNeverGoBack) {
  const std::string Path = Dir.File("jitter.mp4");
  {
    TOutputRig Rig;
    Rig.Open(Path, "mp4");
    TOutputStreamState& Ost = Rig.AddStream("aac", Audio(44100));
    Rig.WriteHeader();
    for (int i = 0; i < 40; ++i) {
      Rig.SetInputTime(int64_t(i) * 1000 * 1000000 / 44100 + (i % 2 ? 600 : -600));
      const media::FramePtr In = MakeAudio(AV_SAMPLE_FMT_FLTP, 44100, 2, 1000);
      Rig.OutputAudio(Ost, Rig.Ist, In.get());
    }
    Rig.Finish();
  }
  const std::vector<TReadPacket> Packets = ReadPackets(Path);
  ASSERT_GT(Packets.size(), 30u);
  for (size_t i = 1; i < Packets.size(); ++i) EXPECT_GT(Packets[i].Dts, Packets[i - 1].Dts) << i;
  const TFileReport R = DecodeFile(Path);
  EXPECT_EQ(R.DecodeErrors(), 0);
  EXPECT_NEAR(R.First(AVMEDIA_TYPE_AUDIO)->End, 40000 / 44100.0, 0.03);
}

TEST_F(AudioOutput, VolumeScalesAndClampsEverySampleFormat) {
  // 16-bit: (s * vol + 128) >> 8, clamped.
  struct S16Case {
    int16_t In;
    int Volume;
    int16_t Out;
  } S16[] = {{1000, 512, 2000},  {20000, 512, 32767}, {-20000, 512, -32768}, {3, 128, 2},
             {-3, 128, -1},      {1000, 256, 1000},   {1000, 0, 0},          {-32768, 255, -32640}};
  for (const S16Case& C : S16) {
    int16_t s = C.In;
    uint8_t* planes[] = {reinterpret_cast<uint8_t*>(&s)};
    TOutputRig::ApplyAudioVolume(planes, 1, 1, AV_SAMPLE_FMT_S16, C.Volume);
    EXPECT_EQ(s, C.Out) << C.In << " x " << C.Volume;
  }
  // Planar float, two channels: scaled by vol / 256 and held within full scale.
  float left[] = {0.25f, -0.75f}, right[] = {0.5f, 0.1f};
  uint8_t* planes[] = {reinterpret_cast<uint8_t*>(left), reinterpret_cast<uint8_t*>(right)};
  TOutputRig::ApplyAudioVolume(planes, 2, 2, AV_SAMPLE_FMT_FLTP, 512);
  EXPECT_FLOAT_EQ(left[0], 0.5f);
  EXPECT_FLOAT_EQ(left[1], -1.0f);
  EXPECT_FLOAT_EQ(right[0], 1.0f);
  EXPECT_FLOAT_EQ(right[1], 0.2f);
  // Unsigned 8-bit around 128, packed 32-bit.
  uint8_t u8[] = {128, 192, 255};
  uint8_t* u8planes[] = {u8};
  TOutputRig::ApplyAudioVolume(u8planes, 3, 1, AV_SAMPLE_FMT_U8, 512);
  EXPECT_EQ(u8[0], 128);
  EXPECT_EQ(u8[1], 255);
  EXPECT_EQ(u8[2], 255);
  int32_t s32[] = {1 << 30, -(1 << 20)};
  uint8_t* s32planes[] = {reinterpret_cast<uint8_t*>(s32)};
  TOutputRig::ApplyAudioVolume(s32planes, 1, 2, AV_SAMPLE_FMT_S32, 1024);
  EXPECT_EQ(s32[0], INT32_MAX);
  EXPECT_EQ(s32[1], -(1 << 22));
}

// Option vol through a whole job: the decoded level follows the volume.
TEST_F(AudioOutput, VolumeOptionReachesTheOutput) {
  const std::string Path = Dir.File("loud.nut");
  {
    TOutputRig Rig;
    Rig.Opt.AudioVolume = 128;
    Rig.Open(Path, "nut");
    TOutputStreamState& Ost = Rig.AddStream("pcm_s16le", Audio(44100));
    Rig.WriteHeader();
    const media::FramePtr In = MakeAudio(AV_SAMPLE_FMT_S16, 44100, 2, 1000, [](int, int) { return 0.5; });
    Rig.OutputAudio(Ost, Rig.Ist, In.get());
    Rig.Finish();
  }
  const std::vector<TReadPacket> Packets = ReadPackets(Path);
  ASSERT_EQ(Packets.size(), 1u);
  EXPECT_EQ(Packets[0].Size, 4000);
  // Read the samples themselves: 0.5 * 32767 = 16383 halved = 8192 (rounded).
  AVFormatContext* raw = nullptr;
  ASSERT_GE(lib::avformat_open_input(&raw, Path.c_str(), nullptr, nullptr), 0);
  media::InputContextPtr Ic(raw);
  media::PacketPtr Pkt(lib::av_packet_alloc());
  ASSERT_GE(lib::av_read_frame(Ic.get(), Pkt.get()), 0);
  int16_t First;
  std::memcpy(&First, Pkt->data, 2);
  EXPECT_EQ(First, (16383 * 128 + 128) >> 8);
}

// Every audio encoder the profiles use, through a whole job; the output decodes.
TEST_F(AudioOutput, EveryProfileEncoderWritesADecodableFile) {
  struct Case {
    const char* Encoder;
    const char* File;
    const char* Rate;
  } Cases[] = {{"aac", "a.m4a", "44100"},         {"ac3", "a.ac3", "48000"},         {"mp2", "a.mp2", "44100"},
               {"libmp3lame", "a.mp3", "44100"},  {"flac", "a.flac", "44100"},       {"adpcm_ima_qt", "a.mov", "44100"},
               {"adpcm_ima_wav", "a.wav", "22050"}, {"wmav1", "a1.wma", "44100"},    {"wmav2", "a2.wma", "44100"},
               {"pcm_s16le", "p.wav", "8000"}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Encoder);
    if (!lib::avcodec_find_encoder_by_name(C.Encoder)) {
      ADD_FAILURE() << "encoder missing: " << C.Encoder;
      continue;
    }
    const std::string Path = Dir.File(C.File);
    TEngineJob Job;
    ASSERT_TRUE(Job.Input(MediaFile("clip.avi"))) << Job.E.LastError();
    ASSERT_TRUE(Job.Output(Path, {{"vn", ""}, {"acodec", C.Encoder}, {"ar", C.Rate}, {"ab", "64k"}}))
        << Job.E.LastError();
    Job.Run();
    if (!Job.E.IsCompleted()) {
      ADD_FAILURE() << Job.E.GetErrorMessage() << "\n" << Job.LogText();
      continue;
    }
    const TFileReport R = DecodeFile(Path);
    ASSERT_TRUE(R.Opened) << R.Error;
    EXPECT_EQ(R.DecodeErrors(), 0);
    const TStreamReport* A = R.First(AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(A) << Job.LogText();
    EXPECT_EQ(A->SampleRate, std::atoi(C.Rate));
    EXPECT_NEAR(double(A->Samples) / A->SampleRate, 2.0, 0.1);  // the clip's two seconds
  }
}

}  // namespace
