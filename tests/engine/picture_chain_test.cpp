// The picture chain of re-encoded video: the decisions (display rotation, plausible frame
// rate, fitting into a fixed frame, device pixel format) over tables of cases, then whole
// jobs on small sources written here, whose outputs are decoded and measured: upright
// size and orientation, padding instead of stretching, 8-bit 4:2:0, tone-mapped colour,
// no combing, a sane frame rate, the same packets from the staged and the single loop.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <utility>
#include <string>
#include <vector>

#include "engine/DecodeCheck.h"
#include "engine/EngineJob.h"
#include "engine/PictureChain.h"
#include "engine/PictureReader.h"
#include "engine/ToneMap.h"
#include "media/AVFilterHlpr.h"
#include "media/AVUtilHlpr.h"
#include "media/Helpers.h"
#include "media/LibPtr.h"

namespace {

using picture_chain::TFit;

// ---- sources written for these tests ----

struct TClipSpec {
  const char* Encoder = "mpeg4";
  const char* Container = "mp4";
  int Width = 176, Height = 96;
  AVPixelFormat Format = AV_PIX_FMT_YUV420P;
  int Frames = 12;
  AVRational TimeBase = {1, 25};
  std::vector<int> Ticks;  // frame durations in TimeBase, repeated; empty: one tick each
  int Rotation = 0;        // clockwise turn the display matrix asks for
  bool Mirror = false;     // and then a left-right flip (the matrix's first column negated)
  bool Interlaced = false;  // fields of different moments, coded as fields
  AVColorPrimaries Primaries = AVCOL_PRI_UNSPECIFIED;
  AVColorTransferCharacteristic Transfer = AVCOL_TRC_UNSPECIFIED;
  AVColorSpace Matrix = AVCOL_SPC_UNSPECIFIED;
};

// Luma: dark grey with a bright block in the stored picture's top-left quarter; for an
// interlaced clip a bright bar whose place differs between the two fields.
void Paint(AVFrame* F, const TClipSpec& S, int N) {
  const int Shift = S.Format == AV_PIX_FMT_YUV420P10LE ? 2 : 0;
  for (int y = 0; y < F->height; ++y)
    for (int x = 0; x < F->width; ++x) {
      int Y = 40;
      if (S.Interlaced) {
        const int Bar = (N * 24 + (y % 2) * 12) % F->width;
        if (x >= Bar && x < Bar + 16) Y = 220;
      } else if (x < F->width / 2 && y < F->height / 2) {
        Y = 220;
      }
      if (Shift)
        reinterpret_cast<uint16_t*>(F->data[0] + y * F->linesize[0])[x] = uint16_t(Y << Shift);
      else
        F->data[0][y * F->linesize[0] + x] = uint8_t(Y);
    }
  const AVPixFmtDescriptor* D = lib::av_pix_fmt_desc_get(S.Format);
  for (int p = 1; p < 3; ++p)
    for (int y = 0; y < AV_CEIL_RSHIFT(F->height, D->log2_chroma_h); ++y)
      for (int x = 0; x < AV_CEIL_RSHIFT(F->width, D->log2_chroma_w); ++x) {
        if (Shift)
          reinterpret_cast<uint16_t*>(F->data[p] + y * F->linesize[p])[x] = uint16_t(128 << Shift);
        else
          F->data[p][y * F->linesize[p] + x] = 128;
      }
}

// The display matrix of a clockwise turn by Degrees (a quarter turn), 16.16 fixed point.
void RotationMatrix(int32_t M[9], int Degrees) {
  const int C[] = {1, 0, -1, 0}, Sn[] = {0, 1, 0, -1};
  const int q = (Degrees / 90) & 3;
  for (int i = 0; i < 9; ++i) M[i] = 0;
  M[0] = C[q] * 65536;
  M[1] = Sn[q] * 65536;
  M[3] = -Sn[q] * 65536;
  M[4] = C[q] * 65536;
  M[8] = 1 << 30;
}

// A left-right flip after what the matrix does: its first column negated, as a mirroring
// camera app stores it.
void MirrorMatrix(int32_t M[9]) {
  for (int i : {0, 3, 6}) M[i] = -M[i];
}

bool WriteClip(const std::string& Path, const TClipSpec& S) {
  AVFormatContext* Raw = nullptr;
  if (lib::avformat_alloc_output_context2(&Raw, nullptr, S.Container, Path.c_str()) < 0) return false;
  media::OutputContextPtr Oc(Raw);
  const AVCodec* Codec = lib::avcodec_find_encoder_by_name(S.Encoder);
  if (!Codec) return false;
  media::CodecContextPtr Enc(lib::avcodec_alloc_context3(Codec));
  Enc->width = S.Width;
  Enc->height = S.Height;
  Enc->pix_fmt = S.Format;
  Enc->time_base = S.TimeBase;
  Enc->framerate = {25, 1};
  Enc->gop_size = 6;
  Enc->bit_rate = 400000;
  Enc->color_primaries = S.Primaries;
  Enc->color_trc = S.Transfer;
  Enc->colorspace = S.Matrix;
  if (S.Interlaced) {
    Enc->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
    Enc->field_order = AV_FIELD_TT;
  }
  if (Oc->oformat->flags & AVFMT_GLOBALHEADER) Enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (lib::avcodec_open2(Enc.get(), Codec, nullptr) < 0) return false;
  AVStream* St = lib::avformat_new_stream(Oc.get(), nullptr);
  if (!St || lib::avcodec_parameters_from_context(St->codecpar, Enc.get()) < 0) return false;
  St->time_base = S.TimeBase;
  if (S.Rotation || S.Mirror) {
    auto* M = reinterpret_cast<int32_t*>(lib::av_stream_new_side_data(St, AV_PKT_DATA_DISPLAYMATRIX, 36));
    if (!M) return false;
    RotationMatrix(M, S.Rotation);
    if (S.Mirror) MirrorMatrix(M);
  }
  if (lib::avio_open(&Oc->pb, Path.c_str(), AVIO_FLAG_WRITE) < 0 || lib::avformat_write_header(Oc.get(), nullptr) < 0)
    return false;
  media::PacketPtr Pkt(lib::av_packet_alloc());
  auto Drain = [&] {
    while (lib::avcodec_receive_packet(Enc.get(), Pkt.get()) >= 0) {
      lib::av_packet_rescale_ts(Pkt.get(), Enc->time_base, St->time_base);
      Pkt->stream_index = St->index;
      if (lib::av_interleaved_write_frame(Oc.get(), Pkt.get()) < 0) return false;
    }
    return true;
  };
  int64_t Pts = 0;
  for (int n = 0; n < S.Frames; ++n) {
    media::FramePtr F(lib::av_frame_alloc());
    F->format = S.Format;
    F->width = S.Width;
    F->height = S.Height;
    if (lib::av_frame_get_buffer(F.get(), 0) < 0) return false;
    Paint(F.get(), S, n);
    F->pts = Pts;
    F->interlaced_frame = S.Interlaced;
    F->top_field_first = S.Interlaced;
    Pts += S.Ticks.empty() ? 1 : S.Ticks[size_t(n) % S.Ticks.size()];
    if (lib::avcodec_send_frame(Enc.get(), F.get()) < 0 || !Drain()) return false;
  }
  if (lib::avcodec_send_frame(Enc.get(), nullptr) < 0 || !Drain()) return false;
  return lib::av_write_trailer(Oc.get()) >= 0;
}

// What the demuxer says of a file's first video stream.
struct TVideoFacts {
  AVRational Sar = {0, 1}, AverageRate = {0, 0}, RealRate = {0, 0};
  AVColorTransferCharacteristic Transfer = AVCOL_TRC_UNSPECIFIED;
  AVColorPrimaries Primaries = AVCOL_PRI_UNSPECIFIED;
  int Profile = FF_PROFILE_UNKNOWN;
  bool Found = false;
};

TVideoFacts VideoFacts(const std::string& Path) {
  TVideoFacts Facts;
  AVFormatContext* Raw = nullptr;
  if (lib::avformat_open_input(&Raw, Path.c_str(), nullptr, nullptr) < 0) return Facts;
  media::InputContextPtr Ic(Raw);
  if (lib::avformat_find_stream_info(Ic.get(), nullptr) < 0) return Facts;
  for (unsigned i = 0; i < Ic->nb_streams; ++i) {
    const AVStream* St = Ic->streams[i];
    if (St->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    Facts.Sar = St->codecpar->sample_aspect_ratio;
    Facts.AverageRate = St->avg_frame_rate;
    Facts.RealRate = St->r_frame_rate;
    Facts.Transfer = St->codecpar->color_trc;
    Facts.Primaries = St->codecpar->color_primaries;
    Facts.Profile = St->codecpar->profile;
    Facts.Found = true;
    break;
  }
  return Facts;
}


// Mean luma of a rectangle of a picture.
double MeanLuma(const TLumaPicture& P, int X0, int Y0, int X1, int Y1) {
  double Sum = 0;
  for (int y = Y0; y < Y1; ++y)
    for (int x = X0; x < X1; ++x) Sum += P.At(x, y);
  return Sum / double((X1 - X0) * (Y1 - Y0));
}

// How far each line stands from the mean of its neighbours: the teeth of combed fields.
double Combing(const TLumaPicture& P) {
  double Sum = 0;
  for (int y = 1; y + 1 < P.Height; ++y)
    for (int x = 0; x < P.Width; ++x)
      Sum += std::fabs(P.At(x, y) - 0.5 * (P.At(x, y - 1) + P.At(x, y + 1)));
  return Sum / double(P.Width * (P.Height - 2));
}

bool HasEncoder(const char* Name) { return lib::avcodec_find_encoder_by_name(Name) != nullptr; }

bool TakesFormat(const char* Name, AVPixelFormat Format) {
  const AVCodec* C = lib::avcodec_find_encoder_by_name(Name);
  if (!C || !C->pix_fmts) return false;
  for (const AVPixelFormat* p = C->pix_fmts; *p != AV_PIX_FMT_NONE; ++p)
    if (*p == Format) return true;
  return false;
}

class PictureChain : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string Error;
    ASSERT_TRUE(LoadLibrariesForTest(Error)) << Error;
  }

  // Writes the source Name, converts it with Options into Output and returns its path.
  std::string Convert(const TClipSpec& Source, const std::string& Name, const std::string& Output,
                      const OptionList& Options, int Staged = -1, std::string* Log = nullptr) {
    const std::string In = Dir.File(Name);
    if (!std::ifstream(In).good()) {
      EXPECT_TRUE(WriteClip(In, Source)) << Name;
    }
    TEngineJob Job;
    Job.E.Staged = Staged;
    Job.E.CodecThreads = 2;
    EXPECT_TRUE(Job.Input(In)) << Job.E.LastError();
    EXPECT_TRUE(Job.Output(Dir.File(Output), Options)) << Job.E.LastError();
    Job.Run();
    EXPECT_TRUE(Job.E.IsCompleted()) << Job.E.GetErrorMessage();
    if (Log) *Log = Job.LogText();
    return Dir.File(Output);
  }

  TScratchDir Dir;
};

// ---- decisions ----

TEST_F(PictureChain, ReadsTheDisplayTurn) {
  for (int Degrees : {0, 90, 180, 270}) {
    int32_t M[9];
    RotationMatrix(M, Degrees);
    EXPECT_EQ(picture_chain::MatrixRotation(M), Degrees);
  }
  // A mirror image is a flip, never a turn: the turn before the flip, and the flip.
  for (int Degrees : {0, 90, 180, 270}) {
    int32_t Plain[9], Mirrored[9];
    RotationMatrix(Plain, Degrees);
    RotationMatrix(Mirrored, Degrees);
    MirrorMatrix(Mirrored);
    const picture_chain::TDisplayTurn Turn = picture_chain::MatrixTurn(Mirrored);
    EXPECT_EQ(Turn.Rotation, Degrees);
    EXPECT_TRUE(Turn.Mirrored) << Degrees;
    EXPECT_FALSE(picture_chain::MatrixTurn(Plain).Mirrored) << Degrees;
  }
  // A 45 degree turn and a degenerate matrix are not quarter turns.
  const int32_t Slanted[9] = {46341, 46341, 0, -46341, 46341, 0, 0, 0, 1 << 30};
  const int32_t Empty[9] = {};
  EXPECT_EQ(picture_chain::MatrixRotation(Slanted), 0);
  EXPECT_EQ(picture_chain::MatrixRotation(Empty), 0);
}

TEST_F(PictureChain, FrameRateOfVariableSources) {
  struct Case {
    AVRational Real, Average, Expected;
  } Cases[] = {
      {{600, 1}, {30, 1}, {30, 1}},              // a phone's container tick
      {{90000, 1}, {2960, 100}, {30000, 1001}},  // snapped to the usual rate nearby
      {{50, 1}, {25, 1}, {25, 1}},               // a field rate
      {{30, 1}, {19, 1}, {30, 1}},               // dropped frames: the real rate stays
      {{24000, 1001}, {24000, 1001}, {24000, 1001}},
      {{600, 1}, {0, 0}, {600, 1}},  // nothing better known
      {{0, 0}, {25, 1}, {25, 1}},
      {{1000, 1}, {173, 10}, {173, 10}},  // an odd average is kept
  };
  for (const Case& C : Cases) {
    const AVRational R = picture_chain::PlausibleFrameRate(C.Real, C.Average);
    EXPECT_EQ(int64_t(R.num) * C.Expected.den, int64_t(C.Expected.num) * R.den)
        << C.Real.num << "/" << C.Real.den << " " << C.Average.num << "/" << C.Average.den << " gave " << R.num
        << "/" << R.den;
  }
}

TEST_F(PictureChain, FitsAShapeInsideAFrame) {
  struct Case {
    int Width, Height;
    double Frame, Shape;
    TFit Expected;
  } Cases[] = {
      // Portrait 9:16 in a 4:3 DVD frame: a band in the middle.
      {720, 576, 4.0 / 3, 9.0 / 16, {304, 576, 0, 0, 208, 208}},
      // 4:3 in a 16:9 frame, wide in a 4:3 frame.
      {720, 576, 16.0 / 9, 4.0 / 3, {540, 576, 0, 0, 90, 90}},
      {352, 288, 4.0 / 3, 2.35, {352, 162, 62, 64, 0, 0}},
      // The same shape, or within 2 %: nothing to pad.
      {720, 576, 16.0 / 9, 1.77, {720, 576, 0, 0, 0, 0}},
  };
  for (const Case& C : Cases) {
    const TFit F = picture_chain::FitInside(C.Width, C.Height, C.Frame, C.Shape);
    SCOPED_TRACE(C.Shape);
    EXPECT_EQ(F.Width, C.Expected.Width);
    EXPECT_EQ(F.Height, C.Expected.Height);
    EXPECT_EQ(F.PadTop + F.PadBottom, C.Height - F.Height);
    EXPECT_EQ(F.PadLeft + F.PadRight, C.Width - F.Width);
    EXPECT_EQ(F.PadLeft % 2 + F.PadTop % 2, 0);
    EXPECT_LE(std::abs(F.PadLeft - F.PadRight) + std::abs(F.PadTop - F.PadBottom), 2);
  }
}

TEST_F(PictureChain, DevicesGetEightBitFourTwoZero) {
  const AVCodec* X264 = lib::avcodec_find_encoder_by_name("libx264");
  if (!X264) GTEST_SKIP() << "no libx264";
  EXPECT_EQ(picture_chain::DeviceFormat(X264, AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_YUV420P10LE), AV_PIX_FMT_YUV420P);
  EXPECT_EQ(picture_chain::DeviceFormat(X264, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV422P), AV_PIX_FMT_YUV420P);
  EXPECT_EQ(picture_chain::DeviceFormat(X264, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUVJ422P), AV_PIX_FMT_YUVJ420P);
  EXPECT_EQ(picture_chain::DeviceFormat(X264, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P), AV_PIX_FMT_YUV420P);
  EXPECT_TRUE(picture_chain::PlaysEightBitOnly(AV_CODEC_ID_H264));
  EXPECT_FALSE(picture_chain::PlaysEightBitOnly(AV_CODEC_ID_HEVC));
}

// Phones, TVs and browsers play H.265, VP9 and AV1 in 4:2:0 at 8 or 10 bits only.
TEST_F(PictureChain, WebCodecsGetFourTwoZero) {
  const AVCodec* X265 = lib::avcodec_find_encoder_by_name("libx265");
  if (!X265) GTEST_SKIP() << "no libx265";
  const bool TenBits = TakesFormat("libx265", AV_PIX_FMT_YUV420P10LE);
  struct Case {
    AVPixelFormat Chosen, Expected;
  } Cases[] = {
      {AV_PIX_FMT_YUV422P10LE, TenBits ? AV_PIX_FMT_YUV420P10LE : AV_PIX_FMT_YUV420P},
      {AV_PIX_FMT_YUV444P12LE, TenBits ? AV_PIX_FMT_YUV420P10LE : AV_PIX_FMT_YUV420P},
      {AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUV420P},
      {AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUVJ420P},
      {AV_PIX_FMT_GRAY8, AV_PIX_FMT_YUV420P},
      {AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_YUV420P10LE},
      {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P},
  };
  for (const Case& C : Cases)
    EXPECT_EQ(picture_chain::PlayableFourTwoZero(X265, C.Chosen, C.Chosen), C.Expected)
        << lib::av_get_pix_fmt_name(C.Chosen);
  for (AVCodecID Codec : {AV_CODEC_ID_HEVC, AV_CODEC_ID_VP9, AV_CODEC_ID_AV1})
    EXPECT_TRUE(picture_chain::PlaysFourTwoZeroOnly(Codec));
  EXPECT_FALSE(picture_chain::PlaysFourTwoZeroOnly(AV_CODEC_ID_PRORES));
}

// ---- whole jobs ----

// A 4:4:4 source of odd size: 4:2:0 needs even sides, so the picture is scaled to them.
TEST_F(PictureChain, OddFourFourFourBecomesEvenFourTwoZero) {
  if (!HasEncoder("libx265") || !HasEncoder("ffv1")) GTEST_SKIP() << "no libx265 or ffv1";
  TClipSpec Odd;
  Odd.Encoder = "ffv1";
  Odd.Container = "matroska";
  Odd.Format = AV_PIX_FMT_YUV444P;
  Odd.Width = 175;
  Odd.Height = 97;
  Odd.Frames = 4;
  const std::string Out = Convert(Odd, "odd444.mkv", "odd420.mkv", {{"vcodec", "libx265"}});
  const TFileReport R = DecodeFile(Out);
  const TStreamReport* V = R.First(AVMEDIA_TYPE_VIDEO);
  ASSERT_NE(V, nullptr);
  EXPECT_EQ(V->Frames, 4);
  EXPECT_EQ(V->Width, 174);
  EXPECT_EQ(V->Height, 96);
  EXPECT_EQ(V->ChromaShiftX, 1);
  EXPECT_EQ(V->ChromaShiftY, 1);
}

TEST_F(PictureChain, TurnedSourcesComeOutUpright) {
  TClipSpec Phone;
  Phone.Rotation = 90;
  // The stored picture is 176x96 with its bright block top left; turned clockwise the
  // block is top right of a 96x176 picture.
  struct Case {
    const char* Output;
    OptionList Options;
    int Width, Height;
  } Cases[] = {
      {"same-size.mp4", {{"vcodec", "mpeg4"}}, 96, 176},
      {"x264.mkv", {{"vcodec", "libx264"}}, 96, 176},
      // A fixed size of the other orientation holds the upright picture at square pixels.
      {"ipod.mp4", {{"vcodec", "mpeg4"}, {"s", "320x240"}}, 130, 240},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Output);
    if (std::string(C.Options[0].second) == "libx264" && !HasEncoder("libx264")) continue;
    std::string Log;
    const std::string Out = Convert(Phone, "phone.mp4", C.Output, C.Options, -1, &Log);
    const std::vector<TLumaPicture> Pictures = ReadLumaPictures(Out);
    ASSERT_FALSE(Pictures.empty());
    const TLumaPicture& P = Pictures.front();
    EXPECT_EQ(P.Width, C.Width);
    EXPECT_EQ(P.Height, C.Height);
    EXPECT_GT(MeanLuma(P, P.Width * 5 / 8, 0, P.Width, P.Height / 3), 180) << "block top right";
    EXPECT_LT(MeanLuma(P, 0, 0, P.Width * 3 / 8, P.Height / 3), 80);
    EXPECT_LT(MeanLuma(P, P.Width * 5 / 8, P.Height * 2 / 3, P.Width, P.Height), 80);
    const TVideoFacts Facts = VideoFacts(Out);
    EXPECT_TRUE(Facts.Sar.num == 0 || Facts.Sar.num == Facts.Sar.den) << Facts.Sar.num << "/" << Facts.Sar.den;
    EXPECT_NE(Log.find("turning it upright"), std::string::npos);
  }
}

// A mirroring front camera's clip: the picture comes out as players show it, flipped where
// the matrix flips and turned only where it turns. The stored 176x96 picture has its
// bright block top left.
TEST_F(PictureChain, MirroredSourcesComeOutFlippedNotTurned) {
  struct Case {
    int Rotation;
    int Width, Height;
    bool Right, Bottom;  // where the block is shown
  } Cases[] = {
      {0, 176, 96, true, false},    // a left-right flip
      {90, 96, 176, false, false},  // a turn and a flip: the picture transposed
      {180, 176, 96, false, true},  // a top-bottom flip
      {270, 96, 176, true, true},   // transposed across the other diagonal
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Rotation);
    TClipSpec Mirrored;
    Mirrored.Rotation = C.Rotation;
    Mirrored.Mirror = true;
    const std::string Name = "mirror" + std::to_string(C.Rotation);
    std::string Log;
    const std::string Out = Convert(Mirrored, Name + ".mp4", Name + ".mkv", {{"vcodec", "mpeg4"}}, -1, &Log);
    const std::vector<TLumaPicture> Pictures = ReadLumaPictures(Out);
    ASSERT_FALSE(Pictures.empty());
    const TLumaPicture& P = Pictures.front();
    ASSERT_EQ(P.Width, C.Width);
    ASSERT_EQ(P.Height, C.Height);
    const int W = P.Width, H = P.Height;
    for (bool Right : {false, true})
      for (bool Bottom : {false, true}) {
        const double Mean = MeanLuma(P, Right ? W * 5 / 8 : 0, Bottom ? H * 5 / 8 : 0, Right ? W : W * 3 / 8,
                                     Bottom ? H : H * 3 / 8);
        if (Right == C.Right && Bottom == C.Bottom)
          EXPECT_GT(Mean, 180) << "the block is not at " << (Bottom ? "bottom " : "top ") << (Right ? "right" : "left");
        else
          EXPECT_LT(Mean, 80) << "bright at " << (Bottom ? "bottom " : "top ") << (Right ? "right" : "left");
      }
    EXPECT_NE(Log.find("mirrored"), std::string::npos);
    const TFileReport Report = DecodeFile(Out);
    ASSERT_NE(Report.First(AVMEDIA_TYPE_VIDEO), nullptr);
    EXPECT_EQ(Report.First(AVMEDIA_TYPE_VIDEO)->Rotation, 0) << "the output still asks players to turn it";
  }
}

TEST_F(PictureChain, DiscFramesArePaddedNotStretched) {
  TClipSpec Portrait;
  Portrait.Width = 96;
  Portrait.Height = 176;
  TClipSpec Turned;
  Turned.Rotation = 270;
  struct Case {
    const TClipSpec* Source;
    const char* Name;
  } Cases[] = {{&Portrait, "portrait.mp4"}, {&Turned, "turned.mp4"}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Out = Convert(*C.Source, C.Name, std::string(C.Name) + ".mpg", {{"target", "pal-dvd"}});
    const std::vector<TLumaPicture> Pictures = ReadLumaPictures(Out);
    ASSERT_FALSE(Pictures.empty());
    const TLumaPicture& P = Pictures.front();
    EXPECT_EQ(P.Width, 720);
    EXPECT_EQ(P.Height, 576);
    // 4:3 frame: a picture of 96:176 shown 4:3 is 295 of 720 columns wide, in the middle.
    EXPECT_LT(MeanLuma(P, 0, 0, 200, 576), 20) << "black left";
    EXPECT_LT(MeanLuma(P, 520, 0, 720, 576), 20) << "black right";
    EXPECT_GT(MeanLuma(P, 260, 100, 460, 476), 30) << "the picture in the middle";
    const TVideoFacts Facts = VideoFacts(Out);
    ASSERT_GT(Facts.Sar.den, 0);
    EXPECT_NEAR(av_q2d(Facts.Sar) * 720 / 576, 4.0 / 3, 0.02);
  }
}

TEST_F(PictureChain, DeepAndHighDynamicRangeSourcesBecomeEightBit) {
  if (!TakesFormat("libx264", AV_PIX_FMT_YUV420P10LE)) GTEST_SKIP() << "no 10-bit libx264";
  TClipSpec Deep;
  Deep.Encoder = "libx264";
  Deep.Format = AV_PIX_FMT_YUV420P10LE;
  TClipSpec Hlg = Deep;
  Hlg.Primaries = AVCOL_PRI_BT2020;
  Hlg.Transfer = AVCOL_TRC_ARIB_STD_B67;
  Hlg.Matrix = AVCOL_SPC_BT2020_NCL;
  struct Case {
    const TClipSpec* Source;
    const char* Name;
    AVColorTransferCharacteristic Transfer;
  } Cases[] = {{&Deep, "deep.mp4", AVCOL_TRC_UNSPECIFIED}, {&Hlg, "hlg.mp4", AVCOL_TRC_BT709}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::string Log;
    const std::string Out =
        Convert(*C.Source, C.Name, std::string("out-") + C.Name, {{"vcodec", "libx264"}}, -1, &Log);
    const TFileReport R = DecodeFile(Out);
    const TStreamReport* V = R.First(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(V, nullptr);
    EXPECT_EQ(V->Format, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(V->Frames, DecodeFile(Dir.File(C.Name)).First(AVMEDIA_TYPE_VIDEO)->Frames);
    const TVideoFacts Facts = VideoFacts(Out);
    EXPECT_NE(Facts.Profile, FF_PROFILE_H264_HIGH_10);
    EXPECT_EQ(Facts.Transfer, C.Transfer);
    if (C.Transfer == AVCOL_TRC_BT709) {
      EXPECT_NE(Log.find("tone mapping"), std::string::npos);
      // The bright block stays bright and the grey stays grey: not washed out, not black.
      const std::vector<TLumaPicture> Pictures = ReadLumaPictures(Out);
      ASSERT_FALSE(Pictures.empty());
      EXPECT_GT(MeanLuma(Pictures[0], 0, 0, 80, 40), MeanLuma(Pictures[0], 100, 60, 176, 96) + 60);
    }
  }
}

// 4:2:2 10-bit H.264 at a size and rate of AVC-Intra, written to a QuickTime file: it
// must not be labelled AVC-Intra, whose built-in parameter sets no picture matches.
TEST_F(PictureChain, TenBitFourTwoTwoH264InQuickTimeDecodes) {
  if (!TakesFormat("libx264", AV_PIX_FMT_YUV422P10LE)) GTEST_SKIP() << "no 10-bit libx264";
  TClipSpec Clip;
  Clip.Frames = 3;
  const std::string Out = Convert(Clip, "three.mp4", "avc.mov",
                                  {{"vcodec", "libx264"}, {"pix_fmt", "yuv422p10le"}, {"s", "1280x720"}, {"r", "25"}});
  const TFileReport R = DecodeFile(Out);
  const TStreamReport* V = R.First(AVMEDIA_TYPE_VIDEO);
  ASSERT_NE(V, nullptr) << R.Error;
  EXPECT_EQ(V->Frames, DecodeFile(Dir.File("three.mp4")).First(AVMEDIA_TYPE_VIDEO)->Frames);
  EXPECT_EQ(R.DecodeErrors(), 0);
}

// Tone mapping in bands of rows gives the pixels of tone mapping the whole picture: no
// seams where bands meet, no rows out of place.
TEST_F(PictureChain, ToneMappingInBandsMatchesTheWholePicture) {
  if (!lib::avfilter_get_by_name("zscale") || !lib::avfilter_get_by_name("tonemap")) GTEST_SKIP() << "no zscale";
  media::FramePtr Source(lib::av_frame_alloc());
  Source->format = AV_PIX_FMT_YUV420P10LE;
  Source->width = 96;
  Source->height = 300;
  ASSERT_GE(lib::av_frame_get_buffer(Source.get(), 0), 0);
  Source->color_trc = AVCOL_TRC_ARIB_STD_B67;
  Source->color_primaries = AVCOL_PRI_BT2020;
  Source->colorspace = AVCOL_SPC_BT2020_NCL;
  Source->color_range = AVCOL_RANGE_MPEG;
  // Brightness down the rows, colour across and down them: a row out of place shows.
  auto Sample = [](const AVFrame& F, int Plane, int X, int Y) -> uint16_t& {
    return reinterpret_cast<uint16_t*>(F.data[Plane] + ptrdiff_t(Y) * F.linesize[Plane])[X];
  };
  for (int Y = 0; Y < 300; ++Y)
    for (int X = 0; X < 96; ++X) Sample(*Source, 0, X, Y) = uint16_t(64 + Y * 876 / 300);
  for (int Y = 0; Y < 150; ++Y)
    for (int X = 0; X < 48; ++X) {
      Sample(*Source, 1, X, Y) = uint16_t(300 + X * 8);
      Sample(*Source, 2, X, Y) = uint16_t(300 + Y * 3);
    }

  TBandToneMapper Whole(1000), Bands(16);
  const media::FramePtr A = Whole.Convert(*Source), B = Bands.Convert(*Source);
  ASSERT_TRUE(A && B) << Whole.Error() << Bands.Error();
  EXPECT_EQ(B->format, AV_PIX_FMT_YUV420P);
  EXPECT_EQ(B->color_trc, AVCOL_TRC_BT709);
  EXPECT_EQ(B->colorspace, AVCOL_SPC_BT709);
  int Differ = 0, Samples = 0, Worst = 0;
  for (int Plane = 0; Plane < 3; ++Plane) {
    const int Rows = Plane ? 150 : 300, Columns = Plane ? 48 : 96;
    for (int Y = 0; Y < Rows; ++Y)
      for (int X = 0; X < Columns; ++X, ++Samples) {
        const int D = std::abs(A->data[Plane][Y * A->linesize[Plane] + X] - B->data[Plane][Y * B->linesize[Plane] + X]);
        Differ += D != 0;
        Worst = std::max(Worst, D);
      }
  }
  // The filters' own threads split each picture in slices of their own: a level apart at most.
  EXPECT_LE(Worst, 1);
  EXPECT_LT(Differ, Samples / 100);
}

TEST_F(PictureChain, InterlacedSourcesAreDeinterlaced) {
  TClipSpec Fields;
  Fields.Encoder = "mpeg2video";
  Fields.Container = "mpegts";
  Fields.Interlaced = true;
  Fields.Height = 144;
  const std::string Out = Convert(Fields, "fields.ts", "progressive.mp4", {{"vcodec", "mpeg4"}, {"b", "2000000"}});
  const std::vector<TLumaPicture> Source = ReadLumaPictures(Dir.File("fields.ts"));
  const std::vector<TLumaPicture> Pictures = ReadLumaPictures(Out);
  ASSERT_GE(Source.size(), 6u);
  ASSERT_GE(Pictures.size(), 6u);
  EXPECT_GT(Combing(Source[4]), 10.0);
  EXPECT_LT(Combing(Pictures[4]), Combing(Source[4]) / 3);
  EXPECT_EQ(Pictures[4].Width, 176);
  EXPECT_EQ(Pictures[4].Height, 144);
}

TEST_F(PictureChain, VariableRateSourcesGetTheirAverageRate) {
  // Frame times of 20, 24, 16, 30, 10 and 20 ticks of 1/600 s: 30 pictures a second.
  TClipSpec Phone;
  Phone.TimeBase = {1, 600};
  Phone.Ticks = {20, 24, 16, 30, 10, 20};
  Phone.Frames = 30;
  for (const char* Output : {"vfr.avi", "vfr.mp4"}) {
    SCOPED_TRACE(Output);
    const std::string Out = Convert(Phone, "vfr-source.mp4", Output, {{"vcodec", "mpeg4"}});
    const TFileReport R = DecodeFile(Out);
    const TStreamReport* V = R.First(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(V, nullptr);
    EXPECT_NEAR(V->End, 1.0, 0.1);
    EXPECT_GE(V->Frames, 28);
    EXPECT_LE(V->Frames, 32);
    const TVideoFacts Facts = VideoFacts(Out);
    EXPECT_NEAR(av_q2d(Facts.AverageRate), 30.0, 1.5);
    EXPECT_NEAR(av_q2d(Facts.RealRate), 30.0, 1.5);
  }
}

TEST_F(PictureChain, StagedAndSingleLoopWriteTheSamePackets) {
  TClipSpec Fields;
  Fields.Encoder = "mpeg2video";
  Fields.Container = "mpegts";
  Fields.Interlaced = true;
  TClipSpec Phone;
  Phone.Rotation = 90;
  for (auto [Source, Name] : {std::pair{&Fields, "fields.ts"}, std::pair{&Phone, "phone.mp4"}}) {
    SCOPED_TRACE(Name);
    const std::string Single = PacketsOf(Convert(*Source, Name, std::string("single-") + Name + ".mkv",
                                                 {{"vcodec", "mpeg4"}, {"s", "320x240"}}, 0));
    const std::string Staged = PacketsOf(Convert(*Source, Name, std::string("staged-") + Name + ".mkv",
                                                 {{"vcodec", "mpeg4"}, {"s", "320x240"}}, 1));
    EXPECT_GT(Single.size(), 1000u);
    EXPECT_TRUE(Single == Staged);
  }
}

// x265 writes its banner on the standard error itself: at the quiet level nothing.
TEST_F(PictureChain, ThirdPartyBannersFollowTheLogLevel) {
  if (!HasEncoder("libx265")) GTEST_SKIP() << "no libx265";
  TClipSpec Clip;
  const std::string In = Dir.File("banner.mp4");
  ASSERT_TRUE(WriteClip(In, Clip));
  const std::string Caught = Dir.File("stderr.txt");
  std::fflush(stderr);
  const int Saved = dup(2);
  const int File = open(Caught.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(File, 0);
  dup2(File, 2);
  close(File);
  {
    TEngineJob Job;
    Job.E.SetVerbose(-1);
    EXPECT_TRUE(Job.Input(In)) << Job.E.LastError();
    EXPECT_TRUE(Job.Output(Dir.File("quiet.mkv"), {{"vcodec", "libx265"}})) << Job.E.LastError();
    Job.Run();
    EXPECT_TRUE(Job.E.IsCompleted()) << Job.E.GetErrorMessage();
    Job.E.SetVerbose(1);
  }
  std::fflush(stderr);
  dup2(Saved, 2);
  close(Saved);
  std::ifstream Text(Caught);
  const std::string Written((std::istreambuf_iterator<char>(Text)), std::istreambuf_iterator<char>());
  EXPECT_EQ(Written.find("x265 [info]"), std::string::npos) << Written;
  EXPECT_EQ(DecodeFile(Dir.File("quiet.mkv")).First(AVMEDIA_TYPE_VIDEO)->Frames,
            DecodeFile(In).First(AVMEDIA_TYPE_VIDEO)->Frames);
}

}  // namespace
