// The engine side of the frame previewer: the caption text, the preview interval, the
// switch, and a previewer whose window was closed; with a stand-in previewer.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "engine/Bitmap24.h"
#include "engine/DecodeCheck.h"
#include "engine/FFmpeg.h"
#include "engine/Previewer.h"
#include "engine/TestPictures.h"

namespace {

// Pts is counted in microseconds here: 3725250000 is 3725.25 s, so 1 h 2 min 5.250 s; 999 gives
// .000 because the milliseconds are cut, not rounded, and 360000000000 shows that the hours field
// grows past two digits.
TEST(FormatPreviewTime, HoursMinutesSecondsAndMilliseconds) {
  struct Case {
    int64_t Pts;
    const char* Text;
  } Cases[] = {
      {AV_NOPTS_VALUE, "N/A"},
      {0, "00:00:00.000"},
      {1500000, "00:00:01.500"},
      {3725250000, "01:02:05.250"},
      {999, "00:00:00.000"},
      {360000000000, "100:00:00.000"},
  };
  for (const Case& C : Cases) EXPECT_EQ(FormatPreviewTime(C.Pts), C.Text) << C.Pts;
}

// Records what it is asked to show; answers as told.
struct TShown {
  std::vector<std::string> Captions;
  // Pixel (0,0) of each bitmap shown, compared as 0xRRGGBB; the engine's conversion to RGB is
  // checked through it.
  std::vector<uint32_t> FirstPixels;
  int Created = 0, Destroyed = 0;
  // Becomes ShowFrame's answer; setting it false is how these tests act out a user closing the
  // window.
  bool WindowOpen = true;
};

// Counts its own construction and destruction in the shared TShown, so a test can tell when the
// engine makes or frees its previewer; the third argument is ignored.
class TStandInPreviewer : public IFramePreviewer {
 public:
  explicit TStandInPreviewer(TShown& Shown) : Shown_(Shown) { ++Shown_.Created; }
  ~TStandInPreviewer() override { ++Shown_.Destroyed; }
  bool ShowFrame(const TBitmap24& Bitmap, const std::string& Caption, const std::function<bool()>&) override {
    Shown_.Captions.push_back(Caption);
    Shown_.FirstPixels.push_back(Bitmap.Pixel(0, 0));
    return Shown_.WindowOpen;
  }

 private:
  TShown& Shown_;
};

// Lifts the protected PreviewPostHook into public view, so a test can hand frames to it directly
// without running a job.
class TPreviewEngine : public TCustomFFmpeg {
 public:
  using TCustomFFmpeg::PreviewPostHook;
};

class PreviewPostHook : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string Error;
    ASSERT_TRUE(LoadLibrariesForTest(Error)) << Error;
  }
  void SetUp() override {
    Enc.reset(lib::avcodec_alloc_context3(nullptr));
    // Pts below are in this time base: 38 ticks of 1/25 s is 1.52 s, which gives the caption
    // "00:00:01.520".
    Enc->time_base = {1, 25};
    Picture = MakePicture(32, 24, AV_PIX_FMT_YUV420P, [](int, int) { return uint8_t(235); });
    // The factory holds this fixture's Shown, so TearDown clears it before the fixture is gone.
    SetFramePreviewerFactory([this] { return std::make_unique<TStandInPreviewer>(Shown); });
  }
  void TearDown() override { SetFramePreviewerFactory(nullptr); }

  void Post(TPreviewEngine& E, int64_t Pts) { E.PreviewPostHook(*Picture, *Enc, Pts); }

  media::CodecContextPtr Enc;
  media::FramePtr Picture;
  TShown Shown;
};

TEST_F(PreviewPostHook, ShowsAtMostOncePerIntervalWithTheTimeAsCaption) {
  TPreviewEngine E;
  Post(E, 10);
  EXPECT_TRUE(Shown.Captions.empty()) << "preview switched off";
  E.SetPreviewSwitch(1);
  Post(E, 38);
  // Dropped: it arrives within the 0.1 s interval after the frame at 38, so only two captions are
  // recorded.
  Post(E, 39);  // within 0.1 s of the last one
  // 120 ms passes the 0.1 s interval, so the next frame is shown again.
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  Post(E, AV_NOPTS_VALUE);
  EXPECT_EQ(Shown.Captions, (std::vector<std::string>{"00:00:01.520", "N/A"}));
  EXPECT_EQ(Shown.FirstPixels.at(0), 0xFFFFFFu);  // luma 235: white
  EXPECT_EQ(Shown.Created, 1);
  // Switching the preview off frees the previewer at once.
  E.SetPreviewSwitch(0);
  EXPECT_EQ(Shown.Destroyed, 1);
}

// Once ShowFrame answers false the engine frees the previewer, and a later frame past the interval
// neither shows nor builds a new one.
TEST_F(PreviewPostHook, AClosedWindowEndsThePreviewForTheJob) {
  TPreviewEngine E;
  E.SetPreviewSwitch(1);
  Shown.WindowOpen = false;
  Post(E, 0);
  EXPECT_EQ(Shown.Destroyed, 1) << "freed when the preview turned off";
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  Post(E, 5);
  EXPECT_EQ(Shown.Captions.size(), 1u);
  EXPECT_EQ(Shown.Created, 1);
}

TEST_F(PreviewPostHook, WithoutAPreviewerThePreviewTurnsOff) {
  SetFramePreviewerFactory(nullptr);
  TPreviewEngine E;
  E.SetPreviewSwitch(1);
  Post(E, 0);
  // Restoring the factory does not help: the preview went off at the first frame and Created stays
  // 0.
  SetFramePreviewerFactory([this] { return std::make_unique<TStandInPreviewer>(Shown); });
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  Post(E, 5);
  EXPECT_EQ(Shown.Created, 0);
}

// The conversion fails before any previewer is built, is logged at level 0, and turns the preview
// off for later frames as well.
TEST_F(PreviewPostHook, APictureThatCannotBeConvertedTurnsThePreviewOff) {
  TPreviewEngine E;
  std::vector<std::string> Errors;
  E.LogHandler = [&](TCustomFFmpeg&, int Level, const std::string& Text) {
    if (Level == 0) Errors.push_back(Text);
  };
  E.SetPreviewSwitch(1);
  media::FramePtr Unreadable(lib::av_frame_alloc());
  Unreadable->format = AV_PIX_FMT_NV16;  // the scaler cannot read it
  Unreadable->width = 32;
  Unreadable->height = 24;
  ASSERT_GE(lib::av_frame_get_buffer(Unreadable.get(), 0), 0);
  E.PreviewPostHook(*Unreadable, *Enc, 0);
  EXPECT_EQ(Errors, std::vector<std::string>{"Cannot initialize the toRGB conversion context"});
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  Post(E, 5);
  EXPECT_TRUE(Shown.Captions.empty());
  EXPECT_EQ(Shown.Created, 0);
}

}  // namespace
