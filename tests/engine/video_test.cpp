// Video and subtitle output: plane arithmetic of crop, pad and deinterlace; frame-rate
// sync; pictures as the encoder receives them; encoder figures; subtitles; packets
// through the bitstream filters to the muxer; every profile encoder in a whole job.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "engine/DecodeCheck.h"
#include "engine/EngineJob.h"
#include "engine/OutputRig.h"
#include "engine/Picture.h"
#include "media/LogBridge.h"

namespace {

class VideoOutput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string Error;
    ASSERT_TRUE(LoadLibrariesForTest(Error)) << Error;
  }

  // Returns a setup callback for AddStream that fixes size and pixel format and sets a 1/25 time
  // base at 25 fps, so one encoder tick is one frame. The sync figures below rely on this: 440000
  // µs of input is 11 ticks.
  static std::function<void(AVCodecContext*)> Video(int Width, int Height, AVPixelFormat Format = AV_PIX_FMT_YUV420P) {
    return [=](AVCodecContext* c) {
      c->width = Width;
      c->height = Height;
      c->pix_fmt = Format;
      c->time_base = {1, 25};
      c->framerate = {25, 1};
    };
  }

  // Per-test scratch directory; Dir.File gives a path inside it for each output file.
  TScratchDir Dir;
};

// Copies the four data pointers and line sizes of a frame into a TPlanes view without copying
// pixels, so the view aliases the frame and is only valid while the frame lives.
picture::TPlanes PlanesOf(const AVFrame* f) {
  picture::TPlanes p;
  for (int i = 0; i < 4; ++i) {
    p.Data[i] = f->data[i];
    p.Linesize[i] = f->linesize[i];
  }
  return p;
}

// Reads one sample at (X, Y): the row starts Y * Linesize bytes into the plane, then X * Bytes
// further. Two-byte samples go through memcpy, so the address needs no alignment and the value is
// read in host byte order.
int Sample(const picture::TPlanes& P, int Plane, int X, int Y, int Bytes = 1) {
  const uint8_t* at = P.Data[Plane] + Y * P.Linesize[Plane] + X * Bytes;
  if (Bytes == 1) return *at;
  uint16_t v;
  std::memcpy(&v, at, 2);
  return v;
}

// ---- plane arithmetic ----

TEST_F(VideoOutput, CropPointsIntoThePictureWithChromaShifted) {
  // Step is the byte distance between horizontally adjacent samples of a plane: NV12's interleaved
  // chroma plane has step 2, RGB24 has 3 bytes per pixel. Entries past Planes are unused.
  struct Case {
    AVPixelFormat Format;
    int Planes;
    int Step[3];   // bytes per sample of each plane
    int Shift[3];  // horizontal and vertical shift of each plane (same here)
  } Cases[] = {{AV_PIX_FMT_YUV420P, 3, {1, 1, 1}, {0, 1, 1}}, {AV_PIX_FMT_YUV444P, 3, {1, 1, 1}, {0, 0, 0}},
               {AV_PIX_FMT_NV12, 2, {1, 2, 0}, {0, 1, 0}},    {AV_PIX_FMT_GRAY8, 1, {1, 0, 0}, {0, 0, 0}},
               {AV_PIX_FMT_RGB24, 1, {3, 0, 0}, {0, 0, 0}}};
  // Each case crops 4 rows off the top and 6 columns off the left of a 16x12 picture. Each plane's
  // pointer must move by the shifted offsets: YUV420P chroma moves 2 rows (4 >> 1) and 3 samples
  // (6 >> 1), NV12's chroma plane 2 rows and 3 * 2 = 6 bytes.
  for (const Case& C : Cases) {
    SCOPED_TRACE(lib::av_get_pix_fmt_name(C.Format));
    const media::FramePtr Source = MakePicture(C.Format, 16, 12, [](int p, int x, int y) { return p * 60 + x + 4 * y; });
    picture::TPlanes View;
    ASSERT_TRUE(picture::Crop(View, PlanesOf(Source.get()), C.Format, 4, 6));
    for (int p = 0; p < C.Planes; ++p) {
      const int top = 4 >> C.Shift[p], left = 6 >> C.Shift[p];
      EXPECT_EQ(View.Data[p], Source->data[p] + top * Source->linesize[p] + left * C.Step[p]) << "plane " << p;
      // Cropping only moves the start pointers; every plane keeps the source's stride.
      EXPECT_EQ(View.Linesize[p], Source->linesize[p]);
    }
  }
  picture::TPlanes View;
  const picture::TPlanes None;
  // Rejection here depends only on the format, so an empty TPlanes is passed. VAAPI frames are
  // hardware surfaces and MONOWHITE packs one bit per pixel, so neither has byte-addressable
  // samples to point into.
  EXPECT_FALSE(picture::Crop(View, None, AV_PIX_FMT_YUYV422, 2, 2));  // luma and chroma share a plane
  EXPECT_FALSE(picture::Crop(View, None, AV_PIX_FMT_VAAPI, 2, 2));
  EXPECT_FALSE(picture::Crop(View, None, AV_PIX_FMT_MONOWHITE, 2, 2));
}

TEST_F(VideoOutput, PadFillsTheBordersAndCopiesTheInnerPicture) {
  const int Color[3] = {16, 128, 200};
  struct Case {
    AVPixelFormat Format;
    int Top, Bottom, Left, Right;
    int Bytes;  // per sample
    int Shift;  // chroma subsampling (both directions)
    // Scale turns the 8-bit padding colour into the sample depth. For the 10-bit format it is 4,
    // so Y 16 is expected as 64.
    int Scale;  // sample value per 8-bit step
  } Cases[] = {{AV_PIX_FMT_YUV420P, 2, 2, 4, 2, 1, 1, 1},
               {AV_PIX_FMT_YUV444P, 1, 3, 3, 1, 1, 0, 1},
               {AV_PIX_FMT_YUV420P10LE, 2, 0, 0, 2, 2, 1, 4},
               {AV_PIX_FMT_GRAY8, 2, 2, 2, 2, 1, 0, 1}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(lib::av_get_pix_fmt_name(C.Format));
    // The inner picture fills what the borders leave. In the YUV420P case, 16x12 with left 4,
    // right 2, top 2 and bottom 2 gives a 10x8 inner picture.
    const int W = 16, H = 12, IW = W - C.Left - C.Right, IH = H - C.Top - C.Bottom;
    // The output is prefilled with 1, so any sample Pad fails to write shows up against both the
    // colour and the inner values.
    const media::FramePtr Out = MakePicture(C.Format, W, H, [](int, int, int) { return 1; });
    const media::FramePtr In = MakePicture(C.Format, IW, IH, [](int p, int x, int y) { return 20 + p * 60 + x + y; });
    const picture::TPlanes Inner = PlanesOf(In.get());
    // Pad takes the height before the width, then the top, bottom, left and right bands.
    ASSERT_TRUE(picture::Pad(PlanesOf(Out.get()), &Inner, H, W, C.Format, C.Top, C.Bottom, C.Left, C.Right, Color));
    const int planes = C.Format == AV_PIX_FMT_GRAY8 ? 1 : 3;
    for (int p = 0; p < planes; ++p) {
      // Luma is never subsampled; only planes 1 and 2 take the chroma shift.
      const int s = p ? C.Shift : 0;
      const int w = W >> s, h = H >> s, top = C.Top >> s, left = C.Left >> s;
      const int iw = IW >> s, ih = IH >> s;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          // Bounds in plane coordinates. For the YUV420P case the chroma plane is 8x6, its inner
          // rectangle starts at (2, 1) and is 5x4.
          const bool inside = y >= top && y < top + ih && x >= left && x < left + iw;
          // Inside, the inner picture must appear shifted by (left, top); on the borders the
          // padding colour appears at the sample depth.
          const int expected = inside ? Sample(Inner, p, x - left, y - top, C.Bytes) : Color[p] * C.Scale;
          ASSERT_EQ(Sample(PlanesOf(Out.get()), p, x, y, C.Bytes), expected) << "plane " << p << " at " << x << "," << y;
        }
    }
  }
  // Alpha is opaque; RGB has no Y, U, V to fill.
  const media::FramePtr Alpha = MakePicture(AV_PIX_FMT_YUVA420P, 8, 8, [](int, int, int) { return 1; });
  // With no inner picture only the borders are written, and the alpha plane's border is set to
  // 255.
  ASSERT_TRUE(picture::Pad(PlanesOf(Alpha.get()), nullptr, 8, 8, AV_PIX_FMT_YUVA420P, 2, 2, 2, 2, Color));
  EXPECT_EQ(Alpha->data[3][0], 255);
  // Sample (4, 4) lies in the inner 4x4 rectangle (rows and columns 2 to 5), so it keeps the
  // prefilled 1.
  EXPECT_EQ(Alpha->data[3][4 * Alpha->linesize[3] + 4], 1);  // the inner rectangle is left alone
  // The same planes with the format given as RGB24 must be refused.
  EXPECT_FALSE(picture::Pad(PlanesOf(Alpha.get()), nullptr, 8, 8, AV_PIX_FMT_RGB24, 2, 2, 2, 2, Color));
}

TEST_F(VideoOutput, DeinterlaceFiltersTheOddLines) {
  // Even lines 0, odd lines 200: inside the picture the filter cancels the odd lines'
  // comb; at the top and the bottom the edge lines repeat.
  for (const bool InPlace : {false, true}) {
    SCOPED_TRACE(InPlace ? "in place" : "into another picture");
    const media::FramePtr Src =
        MakePicture(AV_PIX_FMT_YUV420P, 8, 8, [](int, int, int y) { return y % 2 ? 200 : 0; });
    // In place, Dst stays null and Out aliases Src. The filter then writes lines it may still
    // read, and both modes must yield the same numbers.
    const media::FramePtr Dst = InPlace ? media::FramePtr() : MakePicture(AV_PIX_FMT_YUV420P, 8, 8, [](int, int, int) { return 7; });
    const picture::TPlanes Out = PlanesOf(InPlace ? Src.get() : Dst.get());
    ASSERT_TRUE(picture::Deinterlace(Out, PlanesOf(Src.get()), AV_PIX_FMT_YUV420P, 8, 8));
    // Expected luma down column 3, the same for both modes; the first and last lines differ from
    // the middle ones because of the edge rule described above.
    const int Expected[8] = {0, 25, 0, 0, 0, 0, 0, 100};
    for (int y = 0; y < 8; ++y) EXPECT_EQ(Sample(Out, 0, 3, y), Expected[y]) << "line " << y;
    // Chroma (4 lines): 0, 25, 0, 100 the same way.
    EXPECT_EQ(Sample(Out, 1, 1, 1), 25);
    EXPECT_EQ(Sample(Out, 2, 1, 3), 100);
  }
  const picture::TPlanes None;
  // A size of 10 breaks the multiple-of-4 rule, so the call fails before any plane is needed.
  EXPECT_FALSE(picture::Deinterlace(None, None, AV_PIX_FMT_YUV420P, 10, 8));  // not a multiple of 4
  EXPECT_FALSE(picture::Deinterlace(None, None, AV_PIX_FMT_RGB24, 8, 8));
}

// ---- frame-rate sync ----

TEST_F(VideoOutput, FrameRateSyncDropsAndDuplicates) {
  // Each case gives the sync method, the encoder time base, the input time in µs and the frame
  // counter before the call. It then gives the frames due, the counter after, the dup and drop
  // counts, and the log line expected at verbosity 3.
  struct Case {
    int VSync;
    AVRational Tb;
    int64_t InputUs;
    int64_t SyncOpts;
    int Frames;
    int64_t SyncOptsAfter;
    int Dups, Drops;
    const char* Message;
  } Cases[] = {
      {1, {1, 25}, 2000000, 48, 2, 48, 1, 0, "*** 1 dup!"},
      {1, {1, 25}, 1880000, 50, 0, 50, 0, 1, "*** drop!"},
      {1, {1, 25}, 2000000, 49, 1, 49, 0, 0, nullptr},    // one frame late is within 1.1
      {1, {1, 25}, 1980000, 47, 2, 47, 1, 0, "*** 1 dup!"},  // 2.5 rounds to even
      {1, {1, 25}, 2020000, 47, 4, 47, 3, 0, "*** 3 dup!"},  // 3.5 rounds to even
      {2, {1, 25}, 2000000, 48, 1, 50, 0, 0, nullptr},     // follows the input time
      {2, {1, 25}, 1880000, 50, 0, 50, 0, 1, "*** drop!"},
      {-1, {1, 25}, 2000000, 48, 2, 48, 1, 0, "*** 1 dup!"},  // automatic: a coarse time base syncs
      {-1, {1, 1000}, 2000000, 5, 1, 2000, 0, 0, nullptr},   // automatic, fine time base: no sync
      {0, {1, 25}, 2000000, 10, 1, 50, 0, 0, nullptr},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(testing::Message() << "vsync " << C.VSync << " tb 1/" << C.Tb.den << " at " << C.InputUs
                                    << " counter " << C.SyncOpts);
    // A fresh rig per case, so Stats and the log start empty.
    TOutputRig Rig;
    Rig.Opt.VideoSyncMethod = C.VSync;
    Rig.Opt.Verbose = 3;
    // A codec context without a codec: the sync only reads its time base.
    media::CodecContextPtr Enc(lib::avcodec_alloc_context3(nullptr));
    Enc->time_base = C.Tb;
    TOutputStreamState Ost;
    Ost.Encoder = Enc.get();
    Ost.SyncInput = &Rig.Ist;
    Ost.SyncOpts = C.SyncOpts;
    Rig.SetInputTime(C.InputUs);
    EXPECT_EQ(Rig.VideoFramesToEmit(Ost), C.Frames);
    EXPECT_EQ(Ost.SyncOpts, C.SyncOptsAfter);
    EXPECT_EQ(Rig.Stats.DupFrames, C.Dups);
    EXPECT_EQ(Rig.Stats.DropFrames, C.Drops);
    if (C.Message)
      EXPECT_TRUE(Rig.Logged(C.Message, 1)) << Rig.LogText();
    else
      EXPECT_EQ(Rig.LogText(), "");
  }
  // Below verbosity 3 the counts still grow, silently.
  TOutputRig Rig;
  Rig.Opt.VideoSyncMethod = 1;
  media::CodecContextPtr Enc(lib::avcodec_alloc_context3(nullptr));
  Enc->time_base = {1, 25};
  TOutputStreamState Ost;
  Ost.Encoder = Enc.get();
  Ost.SyncInput = &Rig.Ist;
  // 400000 µs is 10 ticks with the counter at 0: ten frames, nine of them duplicates. At default
  // verbosity nothing is logged.
  Rig.SetInputTime(400000);
  EXPECT_EQ(Rig.VideoFramesToEmit(Ost), 10);
  EXPECT_EQ(Rig.Stats.DupFrames, 9);
  EXPECT_EQ(Rig.LogText(), "");
}

// Counts packets as the muxer hands them out, and asks the engine to stop after a number.
struct TStopAfter {
  TOutputRig* Rig = nullptr;
  int Writes = 0, StopAt = 0;
  // AVIO write callback. It counts calls rather than packets and returns Size, so the muxer sees
  // every byte accepted and never an error. Each call is one packet only because flush_packets is
  // set on the muxer.
  static int Write(void* Opaque, uint8_t*, int Size) {
    auto* self = static_cast<TStopAfter*>(Opaque);
    if (++self->Writes == self->StopAt) self->Rig->StopRequested = true;
    return Size;
  }
};

TEST_F(VideoOutput, FrameLimitAndStopCutDuplicatesShort) {
  {  // vframes 10 with 9 written and 3 due: one more frame
    TOutputRig Rig;
    // At most 10 video frames may be written.
    Rig.Opt.MaxFrames[AVMEDIA_TYPE_VIDEO] = 10;
    Rig.Open(Dir.File("limit.yuv"), "rawvideo");
    TOutputStreamState& Ost = Rig.AddStream("rawvideo", Video(16, 16));
    Rig.WriteHeader();
    Ost.FrameNumber = 9;
    Ost.SyncOpts = 9;
    // 440000 µs is 11 ticks; with the counter at 9, two frames are due. The limit lets only one
    // through, so one 16x16 yuv420p picture of 384 bytes is written.
    Rig.SetInputTime(440000);  // 11 frames in: two duplicates due
    const media::FramePtr In = MakePicture(AV_PIX_FMT_YUV420P, 16, 16, [](int, int, int) { return 80; });
    int Size = 0;
    Rig.OutputVideo(Ost, Rig.Ist, In.get(), Size);
    EXPECT_EQ(Ost.FrameNumber, 10);
    EXPECT_EQ(Ost.SyncOpts, 10);
    EXPECT_EQ(Size, 16 * 16 * 3 / 2);
    Rig.Finish();
  }
  {  // 30 frames due; a stop requested while the third is written ends the run there
    TOutputRig Rig;
    TStopAfter Counter{&Rig, 0, 3};
    const int BufferSize = 4096;
    // The buffer passes to Io. It is freed through Io->buffer at the end, since the AVIO layer may
    // have replaced the pointer it was given.
    auto* Buffer = static_cast<unsigned char*>(lib::av_malloc(BufferSize));
    AVIOContext* Io = lib::avio_alloc_context(Buffer, BufferSize, 1, &Counter, nullptr, &TStopAfter::Write, nullptr);
    Rig.Open("stop.yuv", "rawvideo", Io);
    TOutputStreamState& Ost = Rig.AddStream("rawvideo", Video(16, 16));
    Rig.WriteHeader();
    // With flush_packets each written packet reaches Write as it is muxed. Otherwise ten 384-byte
    // frames would sit in the 4096-byte buffer before the first call.
    Rig.OutputFiles[0].get()->flush_packets = 1;
    // 1200000 µs is 30 ticks: 30 frames are due and all 29 duplicates are counted, though the stop
    // after the third write ends output at 3.
    Rig.SetInputTime(1200000);
    const media::FramePtr In = MakePicture(AV_PIX_FMT_YUV420P, 16, 16, [](int, int, int) { return 80; });
    int Size = 0;
    Rig.OutputVideo(Ost, Rig.Ist, In.get(), Size);
    EXPECT_EQ(Rig.Stats.DupFrames, 29);
    EXPECT_EQ(Ost.FrameNumber, 3);
    EXPECT_EQ(Ost.SyncOpts, 3);
    // StopRequested stays set, so a second call writes nothing.
    Rig.OutputVideo(Ost, Rig.Ist, In.get(), Size);  // still stopped: nothing more
    EXPECT_EQ(Ost.FrameNumber, 3);
    Rig.Finish();
    lib::av_freep(&Io->buffer);
    lib::avio_context_free(&Io);
  }
}

// ---- pictures as the encoder receives them ----

std::vector<uint8_t> ReadAll(const std::string& Path) {
  // Reads a whole file as bytes; a file that cannot be opened yields an empty vector.
  std::ifstream in(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(VideoOutput, CropScaleAndPadReachTheEncoder) {
  // Output pictures are 12x12 yuv420p; Y, then U and V of 6x6.
  struct Case {
    const char* Name;
    int InW, InH;
    int Crop[4];  // top, bottom, left, right
    int Pad[4];   // top, bottom, left, right
    bool Resample;
    int Color[3];
  } Cases[] = {
      {"pad around an unscaled picture", 8, 8, {0, 0, 0, 0}, {2, 2, 2, 2}, false, {16, 128, 128}},
      {"scale into the padded picture", 4, 4, {0, 0, 0, 0}, {2, 2, 2, 2}, true, {0, 255, 0}},
      {"crop away the frame", 16, 16, {2, 2, 2, 2}, {0, 0, 0, 0}, false, {16, 128, 128}},
      {"crop, scale and pad", 20, 20, {4, 4, 4, 4}, {4, 0, 0, 4}, true, {50, 60, 70}},
      {"a picture of another size than set up for", 24, 24, {0, 0, 0, 0}, {0, 0, 0, 0}, false, {16, 128, 128}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Path = Dir.File("pic.yuv");
    {
      TOutputRig Rig;
      // Only the bottom and right bands go in the options; the top and left bands are per-stream
      // offsets set below.
      Rig.Opt.FrameBottomBand = C.Crop[1];
      Rig.Opt.FrameRightBand = C.Crop[3];
      std::copy(std::begin(C.Color), std::end(C.Color), Rig.Opt.PaddingColor);
      Rig.Open(Path, "rawvideo");
      TOutputStreamState& Ost = Rig.AddStream("rawvideo", Video(12, 12));
      Rig.WriteHeader();
      // The crop and pad flags are set only when some band is nonzero.
      Ost.VideoCrop = C.Crop[0] + C.Crop[1] + C.Crop[2] + C.Crop[3] != 0;
      Ost.CropOffsetTop = C.Crop[0];
      Ost.CropOffsetLeft = C.Crop[2];
      Ost.VideoPad = C.Pad[0] + C.Pad[1] + C.Pad[2] + C.Pad[3] != 0;
      Ost.PadTopRows = C.Pad[0];
      Ost.PadBottomRows = C.Pad[1];
      Ost.PadLeftColumns = C.Pad[2];
      Ost.PadRightColumns = C.Pad[3];
      Ost.VideoResample = C.Resample;
      // The kept rectangle is uniform (Y 100, U 110, V 120); the cropped bands are not.
      const auto Value = [&](int p, int x, int y) {
        const int s = p ? 1 : 0;
        // Kept rectangle in plane coordinates. In "crop away the frame", 16x16 with 2-sample bands
        // keeps luma 2 to 13 (12x12) and chroma 1 to 6.
        const bool kept = y >= (C.Crop[0] >> s) && y < ((C.InH - C.Crop[1]) >> s) && x >= (C.Crop[2] >> s) &&
                          x < ((C.InW - C.Crop[3]) >> s);
        return kept ? 100 + 10 * p : 30;
      };
      const media::FramePtr In = MakePicture(AV_PIX_FMT_YUV420P, C.InW, C.InH, Value);
      int Size = 0;
      Rig.OutputVideo(Ost, Rig.Ist, In.get(), Size);
      // 12 * 12 + 2 * 6 * 6 = 216 bytes per output picture, whatever the input size.
      ASSERT_EQ(Size, 12 * 12 * 3 / 2);
      Rig.Finish();
    }
    const std::vector<uint8_t> Out = ReadAll(Path);
    ASSERT_EQ(Out.size(), 216u);
    // In the raw file Y takes 144 bytes, then U and V take 36 each.
    const uint8_t* plane[3] = {Out.data(), Out.data() + 144, Out.data() + 180};
    for (int p = 0; p < 3; ++p) {
      const int s = p ? 1 : 0, w = 12 >> s;
      for (int y = 0; y < w; ++y)
        for (int x = 0; x < w; ++x) {
          // For "crop, scale and pad" the top 4 and right 4 become 2 and 2 in chroma. Exact values
          // are expected inside because the kept area is uniform, so scaling it cannot blend in
          // other values.
          const bool inside = y >= (C.Pad[0] >> s) && y < w - (C.Pad[1] >> s) && x >= (C.Pad[2] >> s) &&
                              x < w - (C.Pad[3] >> s);
          ASSERT_EQ(plane[p][y * w + x], inside ? 100 + 10 * p : C.Color[p])
              << "plane " << p << " at " << x << "," << y;
        }
    }
  }
}

// Crop bands are checked against the options' frame size, which a later size option may
// have changed: bands larger than the picture, each almost an int, drop the picture.
TEST_F(VideoOutput, CropBandsBeyondThePictureDropIt) {
  TOutputRig Rig;
  // Each band alone fits in an int, but the left offset plus the right band exceeds INT_MAX. The
  // picture must then be dropped with the error logged and nothing encoded.
  Rig.Opt.FrameRightBand = 2147483644;
  Rig.Open(Dir.File("crop.yuv"), "rawvideo");
  TOutputStreamState& Ost = Rig.AddStream("rawvideo", Video(12, 12));
  Rig.WriteHeader();
  Ost.VideoCrop = true;
  Ost.CropOffsetLeft = 2147483644;
  const media::FramePtr In = MakePicture(AV_PIX_FMT_YUV420P, 16, 16, [](int, int, int) { return 100; });
  int Size = 0;
  Rig.OutputVideo(Ost, Rig.Ist, In.get(), Size);
  EXPECT_EQ(Size, 0);
  EXPECT_TRUE(Rig.Logged("error cropping picture", 0)) << Rig.LogText();
  Rig.Finish();
}

// A picture whose planes were pointed at a buffer the frame does not own (a processed
// copy) is encoded from those planes.
TEST_F(VideoOutput, PicturePointedAtAnotherBufferIsEncodedFromIt) {
  const std::string Path = Dir.File("moved.yuv");
  // 16 * 16 * 3 / 2 = 384 bytes of 77; U starts after 256 bytes of Y, V after another 64 of U.
  std::vector<uint8_t> Work(16 * 16 * 3 / 2, 77);
  {
    TOutputRig Rig;
    Rig.Open(Path, "rawvideo");
    TOutputStreamState& Ost = Rig.AddStream("rawvideo", Video(16, 16));
    Rig.WriteHeader();
    const media::FramePtr In = MakePicture(AV_PIX_FMT_YUV420P, 16, 16, [](int, int, int) { return 5; });
    // The frame's planes now point into Work, while the frame's own buffers still hold 5.
    In->data[0] = Work.data();
    In->data[1] = Work.data() + 256;
    In->data[2] = Work.data() + 320;
    In->linesize[0] = 16;
    In->linesize[1] = In->linesize[2] = 8;
    int Size = 0;
    Rig.OutputVideo(Ost, Rig.Ist, In.get(), Size);
    std::fill(Work.begin(), Work.end(), 1);  // the encoder has its own copy by now
    Rig.Finish();
  }
  const std::vector<uint8_t> Out = ReadAll(Path);
  ASSERT_EQ(Out.size(), 384u);
  // All 384 output bytes are 77: the picture came from Work, and the later fill with 1 never
  // reached the file.
  EXPECT_EQ(std::count(Out.begin(), Out.end(), 77), 384);
}

TEST_F(VideoOutput, EncoderFiguresComeFromThePacketAndPassOneLogIsWritten) {
  const std::string LogPath = Dir.File("pass-0.log");
  TOutputRig Rig;
  Rig.Open(Dir.File("figures.avi"), "avi");
  TOutputStreamState& Ost = Rig.AddStream("mpeg4", [](AVCodecContext* c) {
    Video(64, 64)(c);
    // PSNR makes the encoder report per-plane error, QSCALE fixes the quantiser from
    // global_quality, and PASS1 makes it produce first-pass statistics for the log file.
    c->flags |= AV_CODEC_FLAG_PSNR | AV_CODEC_FLAG_QSCALE | AV_CODEC_FLAG_PASS1;
    // FF_QP2LAMBDA converts quantiser 5 to lambda units; the reported quality must equal this
    // value.
    c->global_quality = 5 * FF_QP2LAMBDA;
  });
  Ost.PassLogFile.reset(std::fopen(LogPath.c_str(), "w"));
  Rig.WriteHeader();
  for (int i = 0; i < 3; ++i) {
    // i * 40000 µs is i ticks, so each call emits exactly one frame with no duplicates.
    Rig.SetInputTime(i * 40000);
    const media::FramePtr In = MakePicture(AV_PIX_FMT_YUV420P, 64, 64, [i](int, int x, int y) { return (x * y + i * 9) & 255; });
    int Size = 0;
    Rig.OutputVideo(Ost, Rig.Ist, In.get(), Size);
    EXPECT_GT(Size, 0);
    if (i == 0) {
      EXPECT_TRUE(Ost.Coded.KeyFrame);
      EXPECT_EQ(Ost.Coded.PictType, AV_PICTURE_TYPE_I);
    }
    EXPECT_EQ(Ost.Coded.Quality, 5 * FF_QP2LAMBDA);  // the encoder's fixed quantiser
    EXPECT_TRUE(Ost.Coded.HasError);
    EXPECT_GT(Ost.Coded.Error[0], 0u);
  }
  EXPECT_EQ(Ost.FrameNumber, 3);
  EXPECT_GT(Rig.Stats.VideoSize, 0);
  Rig.Finish();
  // Closing the log flushes it before it is read back.
  Ost.PassLogFile.reset();
  const std::vector<uint8_t> Log = ReadAll(LogPath);
  EXPECT_GE(std::count(Log.begin(), Log.end(), '\n'), 3) << "one statistics line per frame";
}

// ---- subtitles ----

struct TSubtitle {
  // Rects points at the member Rect and Rect's pointers point at members too, so a copied or moved
  // TSubtitle would still refer to the old object.
  AVSubtitle Sub{};
  AVSubtitleRect Rect{};
  AVSubtitleRect* Rects[1] = {&Rect};
  // A 4x2 bitmap of palette indices 0 to 3, stride 4.
  uint8_t Bitmap[8] = {0, 1, 2, 3, 3, 2, 1, 0};
  uint32_t Palette[256] = {0xff000000, 0xffffffff, 0xff808080, 0xffff0000};
  // Event fields in the order of the Format line given by TextSubtitles, ending with the text.
  std::string Ass = "0,0,Default,,0,0,0,,Hello";

  // Start and End are display times in milliseconds, counted from the packet time given to
  // OutputSubtitle.
  TSubtitle(uint32_t Start, uint32_t End, bool Bitmapped) {
    Sub.start_display_time = Start;
    Sub.end_display_time = End;
    Sub.num_rects = 1;
    Sub.rects = Rects;
    if (Bitmapped) {
      Rect.type = SUBTITLE_BITMAP;
      Rect.w = 4;
      Rect.h = 2;
      Rect.nb_colors = 4;
      Rect.data[0] = Bitmap;
      Rect.linesize[0] = 4;
      Rect.data[1] = reinterpret_cast<uint8_t*>(Palette);
    } else {
      Rect.type = SUBTITLE_ASS;
      Rect.ass = Ass.data();
    }
  }
};

// A text subtitle encoder: milliseconds, and the ASS header the text encoders read.
void TextSubtitles(AVCodecContext* C) {
  C->time_base = {1, 1000};
  // av_strdup allocates with the library allocator, which is what the codec context uses when it
  // frees subtitle_header.
  C->subtitle_header = reinterpret_cast<uint8_t*>(lib::av_strdup(
      "[Script Info]\r\nScriptType: v4.00+\r\n\r\n[Events]\r\n"
      "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\r\n"));
  // The size excludes the terminating NUL.
  C->subtitle_header_size = int(std::strlen(reinterpret_cast<char*>(C->subtitle_header)));
}

// Shown from 500 ms to 2500 ms, the input packet at 1 s: two packets, the second one
// clearing the subtitle, at t + 500 ms and t + 2500 ms in the output's time base.
TEST_F(VideoOutput, DvbSubtitleIsShownAndCleared) {
  struct Case {
    const char* File;
    int64_t Show, Clear;
  } Cases[] = {{"dvb.nut", 90000 + 45000, 90000 + 225000}, {"dvb.mkv", 1500, 3500}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.File);
    const std::string Path = Dir.File(C.File);
    {
      TOutputRig Rig;
      // No format name: the muxer is chosen from the file extension.
      Rig.Open(Path, nullptr);
      TOutputStreamState& Ost = Rig.AddStream("dvbsub", [](AVCodecContext* c) {
        c->width = 720;
        c->height = 576;
        c->time_base = {1, 90000};
      });
      Rig.WriteHeader();
      TSubtitle S(500, 2500, true);
      Rig.OutputSubtitle(Ost, Rig.Ist, S.Sub, 1000);  // 1 s in the input's 1/1000
      Rig.Finish();
    }
    const std::vector<TReadPacket> Packets = ReadPackets(Path);
    ASSERT_EQ(Packets.size(), 2u);
    EXPECT_EQ(Packets[0].Pts, C.Show);
    EXPECT_EQ(Packets[1].Pts, C.Clear);
    EXPECT_GT(Packets[0].Size, Packets[1].Size) << "the second packet only clears";
  }
}

TEST_F(VideoOutput, TextSubtitleKeepsItsDisplayTimes) {
  struct Case {
    uint32_t Start, End;
    int64_t Pts, Duration;  // milliseconds in the output
  } Cases[] = {{0, 1500, 2000, 1500}, {250, 1500, 2250, 1250}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Start);
    const std::string Path = Dir.File("text.mkv");
    {
      TOutputRig Rig;
      Rig.Open(Path, "matroska");
      TOutputStreamState& Ost = Rig.AddStream("subrip", TextSubtitles);
      Rig.WriteHeader();
      TSubtitle S(C.Start, C.End, false);
      Rig.OutputSubtitle(Ost, Rig.Ist, S.Sub, 2000);
      Rig.Finish();
    }
    const std::vector<TReadPacket> Packets = ReadPackets(Path);
    ASSERT_EQ(Packets.size(), 1u);
    EXPECT_EQ(Packets[0].Pts, C.Pts);
    EXPECT_EQ(Packets[0].Duration, C.Duration);
  }
}

TEST_F(VideoOutput, SubtitleWithoutTimeIsSkippedOrFailsWithXerror) {
  for (const bool Xerror : {false, true}) {
    TOutputRig Rig;
    Rig.Opt.ExitOnError = Xerror;
    Rig.Open(Dir.File("none.mkv"), "matroska");
    TOutputStreamState& Ost = Rig.AddStream("subrip", TextSubtitles);
    Rig.WriteHeader();
    TSubtitle S(0, 1000, false);
    if (Xerror) {
      try {
        // A subtitle without a time: with xerror set it must throw the message.
        Rig.OutputSubtitle(Ost, Rig.Ist, S.Sub, AV_NOPTS_VALUE);
        ADD_FAILURE() << "no exception";
      } catch (const FFMpegException& E) {
        EXPECT_STREQ(E.what(), "Subtitle packets must have a pts");
      }
    } else {
      // Without xerror the same text is only logged at level 0 and the call returns.
      Rig.OutputSubtitle(Ost, Rig.Ist, S.Sub, AV_NOPTS_VALUE);
      EXPECT_TRUE(Rig.Logged("Subtitle packets must have a pts", 0));
    }
    Rig.Finish();
  }
}

// ---- packets to the muxer ----

// A copied H.264 stream whose packets the h264_metadata filter cannot parse.
TEST_F(VideoOutput, FailingBitstreamFilterIsReportedAndThePacketStillWritten) {
  struct Case {
    // Handler keeps or removes the rig's log handler; Xerror turns the filter failure into an
    // exception.
    bool Handler, Xerror;
  } Cases[] = {{true, false}, {false, false}, {true, true}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(testing::Message() << "handler " << C.Handler << " xerror " << C.Xerror);
    const std::string Path = Dir.File("filtered.nut");
    TOutputRig Rig;
    Rig.Opt.ExitOnError = C.Xerror;
    Rig.Open(Path, "nut");
    AVStream* St = lib::avformat_new_stream(Rig.OutputFiles[0].get(), nullptr);
    St->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    St->codecpar->codec_id = AV_CODEC_ID_H264;
    St->codecpar->width = St->codecpar->height = 16;
    St->time_base = {1, 25};
    // A context with no codec marks the stream as copied, which the error text reports as "codec
    // copy".
    media::CodecContextPtr Copy(lib::avcodec_alloc_context3(nullptr));  // no codec: a copied stream
    TOutputStreamState Ost;
    Ost.StreamIndex = 0;
    Ost.Stream = St;
    Rig.AddFilter(Ost, "h264_metadata");
    Rig.WriteHeader();
    // The handler is removed after the header is written, so the filter's failure must then not
    // reach the rig's log.
    if (!C.Handler) Rig.LogHandler = nullptr;
    const std::string Text = "h264_metadata failed for stream 0, codec copy: Unknown format";
    for (int i = 0; i < 3; ++i) {
      media::PacketPtr Pkt(lib::av_packet_alloc());
      ASSERT_GE(lib::av_new_packet(Pkt.get(), 8), 0);
      // Eight 0xff bytes give the filter no NAL unit it can parse.
      std::memset(Pkt->data, 0xff, 8);  // no start code, no length prefix that fits
      Pkt->pts = Pkt->dts = i;
      Pkt->stream_index = 0;
      if (C.Xerror) {
        try {
          // With xerror the first packet must throw; the loop stops there because nothing further
          // is checked.
          Rig.WritePacket(Rig.OutputFiles[0].get(), Pkt.get(), Copy.get(), Rig.StreamBitstreamFilters[0][0]);
          ADD_FAILURE() << "no exception";
        } catch (const FFMpegException& E) {
          EXPECT_EQ(E.what(), Text);
        }
        break;
      }
      Rig.WritePacket(Rig.OutputFiles[0].get(), Pkt.get(), Copy.get(), Rig.StreamBitstreamFilters[0][0]);
    }
    Rig.Finish();
    if (C.Xerror) continue;
    EXPECT_EQ(Rig.Logged(Text, 0), C.Handler) << Rig.LogText();
    // All three packets are still written, as the failing filter left them.
    EXPECT_EQ(ReadPackets(Path).size(), 3u) << "the packets go on as the filter left them";
  }
}

TEST_F(VideoOutput, FilterChainAndMuxerErrorsCarryTheirText) {
  {  // a chain of working filters passes every packet, in order
    const std::string Path = Dir.File("chain.avi");
    TOutputRig Rig;
    Rig.Open(Path, "avi");
    TOutputStreamState& Ost = Rig.AddStream("mpeg4", Video(32, 32));
    Rig.AddFilter(Ost, "null");
    Rig.AddFilter(Ost, "dump_extra");
    Rig.WriteHeader();
    for (int i = 0; i < 5; ++i) {
      Rig.SetInputTime(i * 40000);
      const media::FramePtr In = MakePicture(AV_PIX_FMT_YUV420P, 32, 32, [i](int, int x, int) { return x * 4 + i; });
      int Size = 0;
      Rig.OutputVideo(Ost, Rig.Ist, In.get(), Size);
    }
    Rig.Finish();
    // The two filters must leave a file that decodes all five frames without an error.
    const TFileReport R = DecodeFile(Path);
    EXPECT_EQ(R.DecodeErrors(), 0);
    EXPECT_EQ(R.First(AVMEDIA_TYPE_VIDEO)->Frames, 5);
  }
  {  // a filter that cannot take the stream's codec fails when the chain opens
    TOutputRig Rig;
    Rig.Open(Dir.File("wrong.avi"), "avi");
    TOutputStreamState& Ost = Rig.AddStream("mpeg4", Video(32, 32));
    Rig.AddFilter(Ost, "h264_mp4toannexb");
    try {
      // The chain is opened without writing a header. The exception must name the filter, the
      // stream index, the codec and the library's reason.
      Rig.InitBitstreamFilters(Ost.Stream, Rig.StreamBitstreamFilters[0][0]);
      ADD_FAILURE() << "no exception";
    } catch (const FFMpegException& E) {
      EXPECT_STREQ(E.what(), "h264_mp4toannexb failed for stream 0, codec mpeg4: Error while parsing header");
    }
  }
  {  // the muxer refuses a packet: its own reason (logged, caught by the log bridge) goes with the call's
    // The bridge catches the muxer's own log line, so its reason can join the exception text.
    media::InstallLibraryLogBridge();
    TOutputRig Rig;
    Rig.Open(Dir.File("refused.avi"), "avi");
    Rig.AddStream("mpeg4", Video(32, 32));
    Rig.WriteHeader();
    media::PacketPtr Pkt(lib::av_packet_alloc());
    ASSERT_GE(lib::av_new_packet(Pkt.get(), 8), 0);
    // The file has one stream, so index 5 is refused by the muxer.
    Pkt->stream_index = 5;  // no such stream
    try {
      Rig.WritePacket(Rig.OutputFiles[0].get(), Pkt.get(), nullptr, Rig.StreamBitstreamFilters[0][5]);
      ADD_FAILURE() << "no exception";
    } catch (const FFMpegException& E) {
      EXPECT_STREQ(E.what(),
                   "av_interleaved_write_frame(): the container refused a packet (Invalid packet stream index: 5)");
    }
  }
}

// ---- whole jobs ----

// Every video encoder the profiles use; the output decodes without an error.
TEST_F(VideoOutput, EveryProfileEncoderWritesADecodableFile) {
  struct Case {
    const char* Encoder;
    const char* File;
    const char* Size;
  } Cases[] = {{"mpeg4", "v.avi", "320x240"},      {"libxvid", "x.avi", "320x240"},  {"libx264", "h.mp4", "320x240"},
               {"mpeg1video", "m1.mpg", "352x288"}, {"mpeg2video", "m2.mpg", "352x288"}, {"wmv1", "w1.wmv", "320x240"},
               {"wmv2", "w2.wmv", "320x240"},      {"h263", "h.3gp", "176x144"},     {"flv", "f.flv", "320x240"},
               {"mjpeg", "j.avi", "320x240"},      {"msmpeg4", "ms.avi", "320x240"}, {"msmpeg4v2", "ms2.avi", "320x240"}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Encoder);
    // A missing encoder counts as a failure, and the loop goes on to the next case.
    if (!lib::avcodec_find_encoder_by_name(C.Encoder)) {
      ADD_FAILURE() << "encoder missing: " << C.Encoder;
      continue;
    }
    const std::string Path = Dir.File(C.File);
    TEngineJob Job;
    ASSERT_TRUE(Job.Input(MediaFile("clip.avi"))) << Job.E.LastError();
    // Options: no audio, the case's encoder, the output size and a 400k bit rate.
    ASSERT_TRUE(Job.Output(Path, {{"an", ""}, {"vcodec", C.Encoder}, {"s", C.Size}, {"b", "400k"}}))
        << Job.E.LastError();
    Job.Run();
    if (!Job.E.IsCompleted()) {
      ADD_FAILURE() << Job.E.GetErrorMessage() << "\n" << Job.LogText();
      continue;
    }
    const TFileReport R = DecodeFile(Path);
    ASSERT_TRUE(R.Opened) << R.Error;
    EXPECT_EQ(R.DecodeErrors(), 0);
    const TStreamReport* V = R.First(AVMEDIA_TYPE_VIDEO);
    ASSERT_TRUE(V) << Job.LogText();
    EXPECT_EQ(V->Frames, 50);  // the clip's two seconds at 25 frames per second
    // Width and height are compared as a "WxH" string, the same form as the size option.
    EXPECT_EQ(std::to_string(V->Width) + "x" + std::to_string(V->Height), C.Size);
  }
}

// A text subtitle stream copied, and re-encoded to the formats the containers take.
TEST_F(VideoOutput, SubtitlesAreCopiedAndReEncoded) {
  struct Case {
    const char* Codec;
    const char* File;
  } Cases[] = {{"copy", "copy.mkv"}, {"ass", "ass.mkv"}, {"subrip", "srt.mkv"}, {"mov_text", "text.mp4"}};
  // The subtitle stream's reference figures come from decoding the input itself.
  const TFileReport In = DecodeFile(MediaFile("multi.mkv"));
  const TStreamReport* InSub = In.First(AVMEDIA_TYPE_SUBTITLE);
  ASSERT_TRUE(InSub);
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Codec);
    const std::string Path = Dir.File(C.File);
    TEngineJob Job;
    ASSERT_TRUE(Job.Input(MediaFile("multi.mkv"))) << Job.E.LastError();
    // scodec copy passes the input's subtitle packets through; the other cases re-encode them.
    ASSERT_TRUE(Job.Output(Path, {{"vcodec", "mpeg4"}, {"an", ""}, {"scodec", C.Codec}})) << Job.E.LastError();
    Job.Run();
    ASSERT_TRUE(Job.E.IsCompleted()) << Job.E.GetErrorMessage() << "\n" << Job.LogText();
    const TFileReport R = DecodeFile(Path);
    EXPECT_EQ(R.DecodeErrors(), 0);
    const TStreamReport* Sub = R.First(AVMEDIA_TYPE_SUBTITLE);
    ASSERT_TRUE(Sub) << Job.LogText();
    // The output must carry as many subtitles as the input, with the first and end times within
    // 0.01 in the report's units.
    EXPECT_EQ(Sub->Frames, InSub->Frames);
    EXPECT_NEAR(Sub->First, InSub->First, 0.01);
    EXPECT_NEAR(Sub->End, InSub->End, 0.01);
  }
}

}  // namespace
