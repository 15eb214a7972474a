// The video filter chain: built on pictures made in memory (size, pixels, pictures per
// input, the automatic scale, format negotiation, the crop and pad refusals), then in
// whole jobs whose outputs are decoded again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/DecodeCheck.h"
#include "engine/EngineJob.h"
#include "engine/PictureReader.h"
#include "engine/Runtime.h"
#include "engine/TestPictures.h"

namespace {

const char kCropText[] = "Cannot enable crop options and filters at the same time.";
const char kPadText[] =
    "Cannot enable pad options and the filters which resize frame at the same time. "
    "(crop, rotate, scale, transpose, etc.)";

uint8_t Pattern(int X, int Y) { return uint8_t((X + 3 * Y) % 251); }

class TFilterEngine : public TCustomFFmpeg {
 public:
  using TCustomFFmpeg::ConfigureVideoFilters;
  using TCustomFFmpeg::PullFilteredPicture;
  using TCustomFFmpeg::SendToVideoFilters;
  using TCustomFFmpeg::SetUpVideoFilters;
};

class FilterChain : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string Error;
    ASSERT_TRUE(LoadLibrariesForTest(Error)) << Error;
  }

  void SetUp() override {
    Dec.reset(lib::avcodec_alloc_context3(nullptr));
    Dec->codec_type = AVMEDIA_TYPE_VIDEO;
    Dec->width = 320;
    Dec->height = 240;
    Dec->pix_fmt = AV_PIX_FMT_YUV420P;
    Dec->sample_aspect_ratio = {1, 1};
    Enc.reset(lib::avcodec_alloc_context3(nullptr));
    Enc->codec_type = AVMEDIA_TYPE_VIDEO;
    SetEncoder(320, 240);
    Ist.Decoder = Dec.get();
    Ost.Encoder = Enc.get();
    E.ApplyOption("s", "320x240");
  }

  void SetEncoder(int Width, int Height, AVPixelFormat Format = AV_PIX_FMT_YUV420P) {
    Enc->width = Width;
    Enc->height = Height;
    Enc->pix_fmt = Format;
  }

  // Builds the chain Text, sends Count pictures 40 ms apart and the end of the stream,
  // and returns every picture the chain yields.
  std::vector<media::FramePtr> Filter(const std::string& Text, int Count = 1) {
    E.ApplyOption("vfilters", Text);
    std::vector<media::FramePtr> Out;
    EXPECT_EQ(E.ConfigureVideoFilters(Ist, Ost), 0) << E.LastError();
    if (!Ist.FilterGraph) return Out;
    for (int i = 0; i <= Count; ++i) {
      if (i < Count) In.push_back(MakePicture(320, 240, AV_PIX_FMT_YUV420P, Pattern));
      Ist.Pts = 40000 * i;
      EXPECT_TRUE(E.SendToVideoFilters(Ist, i < Count ? In.back().get() : nullptr));
      while (E.PullFilteredPicture(Ist) == 1) {
        Out.emplace_back(lib::av_frame_alloc());
        lib::av_frame_move_ref(Out.back().get(), Ist.FilterFrame.get());
        Out.back()->pts = Ist.Pts;  // the chain's time, in microseconds
      }
    }
    return Out;
  }

  bool GraphHas(const char* FilterName) const {
    for (unsigned i = 0; i < Ist.FilterGraph->nb_filters; ++i)
      if (std::string(Ist.FilterGraph->filters[i]->filter->name) == FilterName) return true;
    return false;
  }

  TFilterEngine E;
  media::CodecContextPtr Dec, Enc;
  TInputStreamState Ist;
  TOutputStreamState Ost;
  std::vector<media::FramePtr> In;
};

TEST_F(FilterChain, HalvesTheSize) {
  const auto Out = Filter("scale=160:120");
  ASSERT_EQ(Out.size(), 1u);
  EXPECT_EQ(Out[0]->width, 160);
  EXPECT_EQ(Out[0]->height, 120);
  EXPECT_EQ(Out[0]->format, AV_PIX_FMT_YUV420P);
  // The encoder takes the chain's size.
  EXPECT_EQ(Enc->width, 160);
  EXPECT_EQ(Enc->height, 120);
  EXPECT_EQ(Out[0]->pts, 0);
}

TEST_F(FilterChain, FlipsTheDecodedPictureWithoutCopyingIt) {
  const auto Out = Filter("vflip");
  ASSERT_EQ(Out.size(), 1u);
  const AVFrame* Flipped = Out[0].get();
  ASSERT_EQ(Flipped->height, 240);
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; x += 7) ASSERT_EQ(LumaAt(Flipped, x, y), Pattern(x, 239 - y)) << x << "," << y;
  // The picture that comes out still lies in the buffer that went in.
  ASSERT_TRUE(Flipped->buf[0] && In[0]->buf[0]);
  EXPECT_EQ(Flipped->buf[0]->buffer, In[0]->buf[0]->buffer);
}

TEST_F(FilterChain, SeparatedFieldsGiveTwoPicturesPerInput) {
  const auto Out = Filter("separatefields", 2);
  ASSERT_EQ(Out.size(), 4u);  // the last field comes out at the end of the stream
  EXPECT_EQ(Enc->height, 120);
  // The first two are the two fields of the first picture, one of even and one of odd rows.
  const AVFrame *A = Out[0].get(), *B = Out[1].get();
  ASSERT_EQ(A->height, 120);
  const bool EvenFirst = LumaAt(A, 5, 1) == Pattern(5, 2);
  for (int y = 0; y < 120; ++y) {
    ASSERT_EQ(LumaAt(A, 5, y), Pattern(5, 2 * y + (EvenFirst ? 0 : 1))) << y;
    ASSERT_EQ(LumaAt(B, 5, y), Pattern(5, 2 * y + (EvenFirst ? 1 : 0))) << y;
  }
  // The fields of a picture share its time span: 40 ms apart, each takes 20.
  EXPECT_EQ(Out[0]->pts, 0);
  EXPECT_EQ(Out[1]->pts, 20000);
  EXPECT_EQ(Out[2]->pts, 40000);
}

TEST_F(FilterChain, ScaleIsInsertedOnlyWhenTheEncoderSizeDiffers) {
  struct Case {
    int Width, Height;
    bool Scaled;
  } Cases[] = {{160, 120, true}, {320, 240, false}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Width);
    SetUp();
    SetEncoder(C.Width, C.Height);
    const auto Out = Filter("hflip");
    ASSERT_EQ(Out.size(), 1u);
    EXPECT_EQ(GraphHas("scale"), C.Scaled);
    EXPECT_EQ(Out[0]->width, C.Width);
    EXPECT_EQ(Out[0]->height, C.Height);
    EXPECT_EQ(Enc->width, C.Width);
    // hflip of the scaled picture: the right edge of the input is now on the left.
    if (!C.Scaled) {
      EXPECT_EQ(LumaAt(Out[0].get(), 0, 10), Pattern(319, 10));
    }
  }
}

TEST_F(FilterChain, DeliversTheEncoderPixelFormat) {
  SetEncoder(320, 240, AV_PIX_FMT_YUV422P);
  const auto Out = Filter("hflip");
  ASSERT_EQ(Out.size(), 1u);
  EXPECT_EQ(Out[0]->format, AV_PIX_FMT_YUV422P);
  EXPECT_EQ(LumaAt(Out[0].get(), 0, 10), Pattern(319, 10));
}

TEST_F(FilterChain, PadsAroundAChainThatKeepsTheFrameSize) {
  E.ApplyOption("s", "320x208");
  E.ApplyOption("padtop", "16");
  E.ApplyOption("padbottom", "16");
  SetEncoder(320, 240);  // what output setup makes of option s and the pads
  const auto Out = Filter("hflip");
  ASSERT_EQ(Out.size(), 1u);
  EXPECT_EQ(Out[0]->width, 320);
  EXPECT_EQ(Out[0]->height, 208);
  EXPECT_EQ(Enc->width, 320);
  EXPECT_EQ(Enc->height, 240);
}

TEST_F(FilterChain, RefusesCropAndResizingChainsWithPads) {
  struct Case {
    const char* Name;
    OptionList Options;
    const char* Chain;
    const char* Text;
  } Cases[] = {
      {"crop", {{"croptop", "8"}}, "hflip", kCropText},
      {"pad", {{"s", "320x208"}, {"padtop", "16"}, {"padbottom", "16"}}, "pad=320:224", kPadText},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TFilterEngine Engine;
    Engine.ApplyOption("s", "320x240");
    for (const auto& [Name, Value] : C.Options) Engine.ApplyOption(Name, Value);
    Engine.ApplyOption("vfilters", C.Chain);
    EXPECT_EQ(Engine.ConfigureVideoFilters(Ist, Ost), -1);
    EXPECT_EQ(Engine.LastError(), C.Text);
    try {
      Engine.SetUpVideoFilters(Ist, Ost);
      ADD_FAILURE() << "no error";
    } catch (const FFMpegException& Error) {
      EXPECT_EQ(std::string(Error.what()), std::string("Error opening filters: ") + C.Text);
    }
  }
}

TEST_F(FilterChain, AChainTheLibraryRejectsLeavesNoReason) {
  for (const char* Chain : {"nosuchfilter", "scale=160:120:nonsense=1", "split[a][b]"}) {
    SCOPED_TRACE(Chain);
    TFilterEngine Engine;
    Engine.ApplyOption("vfilters", Chain);
    EXPECT_EQ(Engine.ConfigureVideoFilters(Ist, Ost), -1);
    EXPECT_EQ(Engine.LastError(), "");
    try {
      Engine.SetUpVideoFilters(Ist, Ost);
      ADD_FAILURE() << "no error";
    } catch (const FFMpegException& Error) {
      EXPECT_STREQ(Error.what(), "Error opening filters!");
    }
    EXPECT_FALSE(Ist.FilterGraph);
  }
}

// ---- whole jobs ----

class FilterJob : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string Error;
    ASSERT_TRUE(LoadLibrariesForTest(Error)) << Error;
    Source = new std::vector<TLumaPicture>(ReadLumaPictures(MediaFile("clip.avi")));
  }
  static void TearDownTestSuite() {
    delete Source;
    Source = nullptr;
  }

  // Converts clip.avi into raw pictures (so that the output pixels are exactly what
  // was encoded) with Options; returns the finished job's error message.
  std::string Convert(const OptionList& Options) {
    TEngineJob Job;
    Path = Dir.File("out.avi");
    EXPECT_TRUE(Job.Input(MediaFile("clip.avi"))) << Job.E.LastError();
    OptionList All = {{"an", ""}, {"vcodec", "rawvideo"}, {"pix_fmt", "yuv420p"}};
    All.insert(All.end(), Options.begin(), Options.end());
    EXPECT_TRUE(Job.Output(Path, All)) << Job.E.LastError();
    Job.Run();
    EXPECT_EQ(Job.Terminations, 1);
    Log = Job.LogText();
    return Job.E.GetErrorMessage();
  }

  static std::vector<TLumaPicture>* Source;
  TScratchDir Dir;
  std::string Path, Log;
};
std::vector<TLumaPicture>* FilterJob::Source = nullptr;

TEST_F(FilterJob, EveryPictureIsFlipped) {
  ASSERT_EQ(Source->size(), 50u);
  ASSERT_EQ(Convert({{"vfilters", "vflip"}}), "") << Log;
  const auto Out = ReadLumaPictures(Path);
  ASSERT_EQ(Out.size(), Source->size());
  for (size_t i = 0; i < Out.size(); ++i) {
    const TLumaPicture &A = (*Source)[i], &B = Out[i];
    ASSERT_EQ(B.Width, A.Width);
    ASSERT_EQ(B.Height, A.Height);
    for (int y = 0; y < A.Height; y += 3)
      for (int x = 0; x < A.Width; x += 5)
        ASSERT_EQ(B.At(x, y), A.At(x, A.Height - 1 - y)) << i << ": " << x << "," << y;
  }
}

TEST_F(FilterJob, ScaledChainSetsTheOutputSize) {
  ASSERT_EQ(Convert({{"vfilters", "scale=160:120"}}), "") << Log;
  const TFileReport Report = DecodeFile(Path);
  const TStreamReport* V = Report.First(AVMEDIA_TYPE_VIDEO);
  ASSERT_TRUE(V);
  EXPECT_EQ(V->Width, 160);
  EXPECT_EQ(V->Height, 120);
  EXPECT_EQ(V->Frames, 50);
}

TEST_F(FilterJob, DoubledRateGivesAnOutputPassPerPicture) {
  ASSERT_EQ(Convert({{"r", "50"}, {"vfilters", "fps=50"}}), "") << Log;
  const auto Out = ReadLumaPictures(Path);
  // One picture every 20 ms up to the end of the last input picture (2.00 s + 40 ms),
  // the last ones given up by the chain at the end of the stream.
  ASSERT_EQ(Out.size(), 102u);
  // Each shows the input picture of its time.
  size_t Shown = 0;
  for (size_t i = 0; i < Out.size(); ++i) {
    while (Shown + 1 < Source->size() && (*Source)[Shown + 1].PtsUs <= int64_t(i) * 20000) ++Shown;
    ASSERT_EQ(Out[i].Y, (*Source)[Shown].Y) << "picture " << i << " should show input picture " << Shown;
  }
}

TEST_F(FilterJob, FailuresEndTheJobWithTheirText) {
  struct Case {
    OptionList Options;
    std::string Error;
  } Cases[] = {
      {{{"s", "320x208"}, {"padtop", "16"}, {"padbottom", "16"}, {"vfilters", "pad=320:224"}},
       std::string("Error opening filters: ") + kPadText},
      {{{"vfilters", "nosuchfilter"}}, "Error opening filters!"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Error);
    EXPECT_EQ(Convert(C.Options), C.Error);
  }
}

TEST_F(FilterJob, PadsAfterTheChain) {
  ASSERT_EQ(Convert({{"s", "320x208"}, {"padtop", "16"}, {"padbottom", "16"}, {"vfilters", "hflip"}}), "") << Log;
  const auto Out = ReadLumaPictures(Path);
  ASSERT_EQ(Out.size(), 50u);
  const TLumaPicture& P = Out[10];
  ASSERT_EQ(P.Width, 320);
  ASSERT_EQ(P.Height, 240);
  // Pad colour (luma 16) above and below, the picture in between.
  for (int x = 0; x < 320; x += 10) {
    EXPECT_EQ(P.At(x, 3), 16) << x;
    EXPECT_EQ(P.At(x, 236), 16) << x;
  }
  int Dark = 0;
  for (int x = 0; x < 320; ++x) Dark += P.At(x, 120) == 16;
  EXPECT_LT(Dark, 20);
}

}  // namespace
