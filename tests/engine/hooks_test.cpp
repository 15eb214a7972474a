// Frame hooks: adding hook libraries (results and messages), the per-picture gates, the
// custom hook's bitmap, deinterlacing, on pictures made in memory; then hook libraries
// and the custom hook in whole jobs whose outputs are decoded again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/Bitmap24.h"
#include "engine/DecodeCheck.h"
#include "engine/EngineJob.h"
#include "engine/PictureReader.h"
#include "engine/Runtime.h"
#include "engine/TestPictures.h"

namespace {

// Paths of the three test hook libraries, given by the build as macros: the full hook, one with no
// Process entry point and one with no Configure entry point, as the messages in the first test
// show.
const std::string kHook = PICTURE_HOOK;
const std::string kHookNoProcess = PICTURE_HOOK_NO_PROCESS;
const std::string kHookNoConfigure = PICTURE_HOOK_NO_CONFIGURE;

// Luma values stay within 16..215. Because 255 is odd, an inverted value 255 - p never equals p,
// so one sample tells inverted from untouched: at (10,7) the pattern is 16 + 31 = 47 and its
// inversion 208.
uint8_t Pattern(int X, int Y) { return uint8_t(16 + (X + 3 * Y) % 200); }

// Builds the upper-case spelling of a hook path, so that only a case-insensitive cache lookup can
// find the library.
std::string Upper(std::string S) {
  for (char& c : S) c = char(std::toupper(static_cast<unsigned char>(c)));
  return S;
}

// Reads a text file line by line. A file that cannot be opened gives an empty list rather than an
// error.
std::vector<std::string> Lines(const std::string& Path) {
  std::ifstream In(Path);
  std::vector<std::string> All;
  for (std::string Line; std::getline(In, Line);) All.push_back(Line);
  return All;
}

// rfind with position 0 can only match at the start, so this counts lines that begin with Head.
// Each bool adds 0 or 1.
int CountStartingWith(const std::vector<std::string>& All, const std::string& Head) {
  int n = 0;
  for (const auto& L : All) n += L.rfind(Head, 0) == 0;
  return n;
}

// What the libraries log (av_log, error level and above).
std::mutex LibraryLogMutex;
// Shared by every test in the process and never cleared, so checks against it can only ask whether
// a message appeared, not how often.
std::vector<std::string> LibraryLog;
// Lower levels are more severe, so anything above AV_LOG_ERROR (warnings, info, debug) is dropped.
// The text is formatted into 2048 bytes and truncated beyond that. The mutex guards against
// library threads logging at the same time.
void CaptureLibraryLog(void*, int Level, const char* Format, va_list Args) {
  if (Level > AV_LOG_ERROR) return;
  char Text[2048];
  std::vsnprintf(Text, sizeof Text, Format, Args);
  std::lock_guard Lock(LibraryLogMutex);
  LibraryLog.push_back(Text);
}
// Matches a whole formatted message exactly, trailing newline included.
bool LibraryLogged(const std::string& Text) {
  std::lock_guard Lock(LibraryLogMutex);
  for (const auto& L : LibraryLog)
    if (L == Text) return true;
  return false;
}

// Opens the protected pre-processing step to the tests and reads the engine's flag for whether
// hooks still run on pictures.
class THookEngine : public TCustomFFmpeg {
 public:
  using TCustomFFmpeg::PreProcessVideoFrame;
  bool HooksInUse() const { return Opt.UsingVhook; }
};

struct TRange {
  int64_t Start, End;
};

class Hooks : public ::testing::Test {
 protected:
  // Installs the log callback once for the suite. From then on every library error message in any
  // test lands in LibraryLog.
  static void SetUpTestSuite() {
    std::string Error;
    ASSERT_TRUE(LoadLibrariesForTest(Error)) << Error;
    lib::av_log_set_callback(CaptureLibraryLog);
  }

  void SetUp() override { UseDecoder(64, 48, AV_PIX_FMT_YUV420P); }

  // Ist.Decoder is a raw pointer into Dec, so it must be set again every time Dec is replaced.
  void UseDecoder(int Width, int Height, AVPixelFormat Format) {
    Dec.reset(lib::avcodec_alloc_context3(nullptr));
    Dec->codec_type = AVMEDIA_TYPE_VIDEO;
    Dec->width = Width;
    Dec->height = Height;
    Dec->pix_fmt = Format;
    Ist.Decoder = Dec.get();
  }

  // Engine log lines of level 0.
  void CaptureEngineLog() {
    // Only level-0 engine messages, the error texts the tests compare against, are kept.
    E.LogHandler = [this](TCustomFFmpeg&, int Level, const std::string& Text) {
      if (Level == 0) EngineErrors.push_back(Text);
    };
  }

  // One decoded picture at Pts (microseconds) through the pre-processing step.
  media::FramePtr PreProcess(int64_t Pts, int Width = 64, int Height = 48,
                             AVPixelFormat Format = AV_PIX_FMT_YUV420P) {
    // PreProcessVideoFrame may swap P's buffers for a written copy, so the tests always inspect P
    // after the call rather than the original buffers.
    media::FramePtr P = MakePicture(Width, Height, Format, Pattern);
    Ist.Pts = Pts;
    E.PreProcessVideoFrame(Ist, *P);
    return P;
  }

  static bool Inverted(const AVFrame* P) { return LumaAt(P, 10, 7) == 255 - Pattern(10, 7); }
  // Compares every luma sample, unlike Inverted, which looks at a single one.
  static bool Untouched(const AVFrame* P) {
    for (int y = 0; y < P->height; ++y)
      for (int x = 0; x < P->width; ++x)
        if (LumaAt(P, x, y) != Pattern(x, y)) return false;
    return true;
  }

  // The times among Times whose pictures the hook libraries inverted.
  std::vector<int64_t> HookedTimes(const std::vector<int64_t>& Times) {
    // Each time gets a fresh picture, in the order given. The engine's gates keep state between
    // calls, so earlier times can change the fate of later ones.
    std::vector<int64_t> Hooked;
    for (int64_t T : Times)
      if (Inverted(PreProcess(T).get())) Hooked.push_back(T);
    return Hooked;
  }

  THookEngine E;
  media::CodecContextPtr Dec;
  TInputStreamState Ist;
  std::vector<std::string> EngineErrors;
  TScratchDir Dir;
};

TEST_F(Hooks, AddFrameHookResultsAndMessages) {
  // Result codes as checked below: -2 for a missing entry point or no arguments, -22 when
  // Configure refuses, 0 on success. Messages are searched for in the shared log, not counted.
  struct Case {
    std::vector<std::string> Args;
    int Result;
    std::string Message;  // logged by the library log, "" for none
  } Cases[] = {
      {{kHookNoProcess}, -2, "Failed to find Process entrypoint in " + kHookNoProcess + "\n"},
      {{kHookNoConfigure, "invert"}, -2, "Failed to find Configure entrypoint in " + kHookNoConfigure + "\n"},
      {{kHook, "fail"}, -22, "Failed to Configure " + kHook + "\n"},
      {{kHookNoConfigure}, 0, ""},
      {{kHook, "invert"}, 0, ""},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Args[0] + " " + std::to_string(C.Result));
    // AddFrameHook takes a mutable argv, so the strings are copied into owned buffers and passed
    // with a null terminator, like main's argv.
    std::vector<std::string> Copies = C.Args;
    std::vector<char*> Args;
    for (auto& A : Copies) Args.push_back(A.data());
    Args.push_back(nullptr);
    THookEngine Engine;
    EXPECT_EQ(Engine.AddFrameHook(int(Copies.size()), Args.data()), C.Result);
    if (!C.Message.empty()) {
      EXPECT_TRUE(LibraryLogged(C.Message));
    }
  }
  // With no arguments at all there is no library to open, and the result is -2.
  THookEngine Engine;
  char* None[] = {nullptr};
  EXPECT_EQ(Engine.AddFrameHook(0, None), -2);

  // A library that cannot be opened: the loader's reason, and the current directory
  // is what it was.
  const std::string Before = std::filesystem::current_path().string();
  // The scratch directory holds no such file, so opening it fails with -1 and the loader's reason
  // is logged.
  std::string Missing = Dir.File("libmissing.so");
  char* Args[] = {Missing.data(), nullptr};
  EXPECT_EQ(Engine.AddFrameHook(1, Args), -1);
  EXPECT_EQ(std::filesystem::current_path().string(), Before);
  // The lock is held while reading back because the callback may append from other threads. The
  // reason must be the last entry and end in a newline.
  std::lock_guard Lock(LibraryLogMutex);
  ASSERT_FALSE(LibraryLog.empty());
  EXPECT_NE(LibraryLog.back().find("libmissing.so"), std::string::npos) << LibraryLog.back();
  EXPECT_EQ(LibraryLog.back().back(), '\n');
}

TEST_F(Hooks, OptionVhookRaisesForAFailedAddAndLeavesTheListAsItWas) {
  // The "fail" argument makes Configure refuse. The thrown text repeats the whole option value,
  // and nothing is added to the hook list.
  const std::string Value = kHook + " fail";
  try {
    E.ApplyOption("vhook", Value);
    ADD_FAILURE() << "no error";
  } catch (const FFMpegException& Error) {
    EXPECT_EQ(std::string(Error.what()), "Failed to add video hook function: " + Value);
  }
  EXPECT_FALSE(E.HooksInUse());
  EXPECT_TRUE(Untouched(PreProcess(0).get()));
}

TEST_F(Hooks, ArgumentsReachConfigureAndPicturesComeBackChanged) {
  const std::string Log = Dir.File("hook.log");
  // "configure 3" below is the argument count: the path, log=... and invert. Process lines record
  // pts, the numeric pixel format, width and height.
  E.ApplyOption("vhook", kHook + " log=" + Log + " invert");
  EXPECT_TRUE(E.HooksInUse());

  media::FramePtr P = MakePicture(64, 48, AV_PIX_FMT_YUV420P, Pattern);
  // The clone shares P's buffer. After pre-processing P points at a new buffer while the clone
  // still shows the pattern, which proves the hook wrote into a copy.
  media::FramePtr Decoded(lib::av_frame_clone(P.get()));  // the decoder's own reference
  Ist.Pts = 40000;
  E.PreProcessVideoFrame(Ist, *P);
  EXPECT_TRUE(Inverted(P.get()));
  EXPECT_TRUE(Untouched(Decoded.get())) << "the decoder's picture was written";
  EXPECT_NE(P->buf[0]->buffer, Decoded->buf[0]->buffer);

  // The release line is only written when the engine releases its hook files, so the log is read
  // after this call.
  E.ReleaseFiles();
  const auto All = Lines(Log);
  ASSERT_EQ(All.size(), 3u);
  EXPECT_EQ(All[0], "configure 3 " + kHook + " log=" + Log + " invert");
  EXPECT_EQ(All[1], "process 40000 " + std::to_string(AV_PIX_FMT_YUV420P) + " 64 48");
  EXPECT_EQ(All[2], "release");
}

TEST_F(Hooks, TheSameLibraryInOtherLetterCaseIsOpenedOnceAndConfiguredTwice) {
  const std::string Log = Dir.File("hook.log");
  // Both adds are configured and both process each picture, so inverting twice gives the pattern
  // back.
  E.ApplyOption("vhook", kHook + " invert log=" + Log);
  // No file has the upper-case name: only the cache can find it.
  E.ApplyOption("vhook", Upper(kHook) + " invert log=" + Log);
  media::FramePtr P = PreProcess(0);
  EXPECT_TRUE(Untouched(P.get())) << "inverted twice gives the picture back";
  const auto All = Lines(Log);
  EXPECT_EQ(CountStartingWith(All, "configure 3 "), 2);
  EXPECT_EQ(CountStartingWith(All, "process 0 "), 2);
}

TEST_F(Hooks, TimeRangesGateEachPicture) {
  E.ApplyOption("vhook", kHook + " invert");
  // Ranges in microseconds, given out of order. 1.5 s lies in [1 s, 2 s] and 6 s in [5 s, 8 s],
  // while 0.5 s and 3 s fall outside.
  E.SetHookTimeRanges(std::vector<TRange>{{5000000, 8000000}, {1000000, 2000000}});
  EXPECT_EQ(HookedTimes({500000, 1500000, 3000000, 6000000}), (std::vector<int64_t>{1500000, 6000000}));
  EXPECT_TRUE(E.HooksInUse());
  // The first picture after the last range switches the hooks off for the job.
  EXPECT_EQ(HookedTimes({9000000, 1500000}), std::vector<int64_t>{});
  EXPECT_FALSE(E.HooksInUse());
}

TEST_F(Hooks, BeforeHookDecidesEachPicture) {
  E.ApplyOption("vhook", kHook + " invert");
  // Per picture: the action the handler sets, or none to leave the previous one.
  const std::vector<std::optional<THookAction>> Script = {std::nullopt, haIgnore, std::nullopt,
                                                          haContinue,   haStop,   std::nullopt};
  std::vector<int64_t> Asked;
  E.BeforeHookHandler = [&](TCustomFFmpeg&, int64_t Pts, THookAction& Action) {
    // The script is indexed by the number of questions asked so far. Its sixth entry is never
    // read.
    if (const auto& Set = Script[Asked.size()]) Action = *Set;
    Asked.push_back(Pts);
  };
  EXPECT_EQ(HookedTimes({0, 1, 2, 3, 4, 5}), (std::vector<int64_t>{0, 3}));
  EXPECT_EQ(Asked, (std::vector<int64_t>{0, 1, 2, 3, 4}));  // not asked once stopped
  EXPECT_FALSE(E.HooksInUse());
}

TEST_F(Hooks, ABeforeHookThatRaisesStopsTheHooks) {
  CaptureEngineLog();
  E.ApplyOption("vhook", kHook + " invert");
  int Calls = 0;
  // The first exception logs an error and switches the hooks off, so the second picture is neither
  // asked about nor hooked.
  E.BeforeHookHandler = [&](TCustomFFmpeg&, int64_t, THookAction&) {
    ++Calls;
    throw std::runtime_error("boom");
  };
  EXPECT_EQ(HookedTimes({0, 1}), std::vector<int64_t>{});
  EXPECT_EQ(Calls, 1);
  EXPECT_EQ(EngineErrors, std::vector<std::string>{"Error occurs OnBeforeHook: boom"});
}

TEST_F(Hooks, CustomHookChangesThePictureThroughTheBitmap) {
  E.ApplyOption("vhook", kHook + " invert");
  int BeforeHookCalls = 0;
  E.BeforeHookHandler = [&](TCustomFFmpeg&, int64_t, THookAction&) { ++BeforeHookCalls; };
  std::vector<int> Frames;
  std::vector<int64_t> Times;
  // Frame numbers start at 1. Update starts true and Stop false on each call.
  E.CustomHookHandler = [&](TCustomFFmpeg&, TBitmap24& B, int Frame, int64_t Pts, bool& Update, bool& Stop) {
    EXPECT_TRUE(Update);
    EXPECT_FALSE(Stop);
    EXPECT_EQ(B.Width(), 64);
    EXPECT_EQ(B.Height(), 48);
    // The canvas is locked for the handler.
    EXPECT_FALSE(std::async(std::launch::async, [&] { return B.try_lock(); }).get());
    Frames.push_back(Frame);
    Times.push_back(Pts);
    B.Fill(0x000000);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) B.SetPixel(x, y, 0xFFFFFF);
  };
  for (int64_t T : {0, 40000}) {
    media::FramePtr P = PreProcess(T);
    // White in RGB converts to about luma 235 and black to about 16, in video range. The tolerance
    // of 2 allows for rounding in the conversion.
    EXPECT_NEAR(LumaAt(P.get(), 4, 4), 235, 2);  // white
    EXPECT_NEAR(LumaAt(P.get(), 40, 30), 16, 2);  // black
  }
  EXPECT_EQ(Frames, (std::vector<int>{1, 2}));
  EXPECT_EQ(Times, (std::vector<int64_t>{0, 40000}));
  // A bound custom hook takes precedence, so the vhook library and its gate are skipped.
  EXPECT_EQ(BeforeHookCalls, 0);  // neither the gate nor the libraries run
}

TEST_F(Hooks, CustomHookWithoutUpdateStopOrWithAnError) {
  struct Case {
    const char* Name;
    std::function<void(bool& Update, bool& Stop)> Act;
    int Calls;        // over three pictures
    bool StillBound;  // after them
    const char* Error;
  } Cases[] = {
      {"no update", [](bool& Update, bool&) { Update = false; }, 3, true, nullptr},
      {"stop", [](bool& Update, bool& Stop) { Update = false, Stop = true; }, 1, false, nullptr},
      {"raise", [](bool&, bool&) { throw std::runtime_error("boom"); }, 3, true, "Error occurs OnCustomHook: boom"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    THookEngine Engine;
    std::vector<std::string> Errors;
    Engine.LogHandler = [&](TCustomFFmpeg&, int Level, const std::string& Text) {
      if (Level == 0) Errors.push_back(Text);
    };
    int Calls = 0;
    Engine.CustomHookHandler = [&](TCustomFFmpeg&, TBitmap24& B, int, int64_t, bool& Update, bool& Stop) {
      ++Calls;
      B.Fill(0xFFFFFF);
      C.Act(Update, Stop);
    };
    for (int i = 0; i < 3; ++i) {
      media::FramePtr P = MakePicture(64, 48, AV_PIX_FMT_YUV420P, Pattern);
      Ist.Pts = i;
      Engine.PreProcessVideoFrame(Ist, *P);
      EXPECT_TRUE(Untouched(P.get())) << i;
    }
    EXPECT_EQ(Calls, C.Calls);
    EXPECT_EQ(bool(Engine.CustomHookHandler), C.StillBound);
    EXPECT_FALSE(Engine.HooksInUse());
    if (C.Error) {
      EXPECT_EQ(Errors, std::vector<std::string>(3, C.Error));
    }
  }
}

TEST_F(Hooks, CustomHookStopsWhenThePictureCannotBeConverted) {
  struct Case {
    AVPixelFormat Format;  // one the scaler cannot read, one it cannot write
    int Calls;
    const char* Error;
  } Cases[] = {{AV_PIX_FMT_NV16, 0, "Cannot initialize the toRGB conversion context"},
               {AV_PIX_FMT_PAL8, 1, "Cannot initialize the fromRGB conversion context"}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Error);
    THookEngine Engine;
    std::vector<std::string> Errors;
    Engine.LogHandler = [&](TCustomFFmpeg&, int Level, const std::string& Text) {
      if (Level == 0) Errors.push_back(Text);
    };
    int Calls = 0;
    Engine.CustomHookHandler = [&](TCustomFFmpeg&, TBitmap24&, int, int64_t, bool&, bool&) { ++Calls; };
    UseDecoder(64, 48, C.Format);
    for (int i = 0; i < 2; ++i) {
      media::FramePtr P(lib::av_frame_alloc());
      P->format = C.Format;
      P->width = 64;
      P->height = 48;
      // Alignment 0 lets the library choose its default alignment for the buffers.
      ASSERT_GE(lib::av_frame_get_buffer(P.get(), 0), 0);
      Engine.PreProcessVideoFrame(Ist, *P);
    }
    EXPECT_EQ(Calls, C.Calls);
    EXPECT_EQ(Errors, std::vector<std::string>{C.Error});
    EXPECT_FALSE(Engine.CustomHookHandler);
  }
}

TEST_F(Hooks, BgrPicturesAreCopiedIntoTheBitmapAndBackAsTheyAre) {
  UseDecoder(64, 48, AV_PIX_FMT_BGR24);
  E.CustomHookHandler = [&](TCustomFFmpeg&, TBitmap24& B, int, int64_t, bool&, bool&) {
    // BGR24 is copied byte for byte: x counts bytes (three per pixel), and each row matches the
    // pattern directly.
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64 * 3; ++x) ASSERT_EQ(B.ScanLine(y)[x], Pattern(x, y)) << x << "," << y;
    B.SetPixel(0, 0, 0x123456);
  };
  media::FramePtr P = PreProcess(0, 64, 48, AV_PIX_FMT_BGR24);
  // SetPixel(0,0,0x123456) stores the bytes in blue, green, red order (0x56, 0x34, 0x12). The
  // fourth byte, belonging to the next pixel, is unchanged.
  EXPECT_EQ(P->data[0][0], 0x56);
  EXPECT_EQ(P->data[0][1], 0x34);
  EXPECT_EQ(P->data[0][2], 0x12);
  EXPECT_EQ(P->data[0][3], Pattern(3, 0));
  EXPECT_EQ(LumaAt(P.get(), 5, 47), Pattern(5, 47));
}

TEST_F(Hooks, DeinterlacingFiltersOddLinesOrReportsFailure) {
  CaptureEngineLog();
  E.ApplyOption("deinterlace", "");
  // Even rows 40, odd rows 200, so any vertical filtering shows up on the odd rows.
  const auto Stripes = [](int, int Y) { return uint8_t(Y % 2 ? 200 : 40); };
  media::FramePtr P = MakePicture(64, 48, AV_PIX_FMT_YUV420P, Stripes);
  media::FramePtr Decoded(lib::av_frame_clone(P.get()));
  E.PreProcessVideoFrame(Ist, *P);
  EXPECT_EQ(LumaAt(P.get(), 9, 10), 40);                // even lines are kept
  EXPECT_LT(LumaAt(P.get(), 9, 11), 200);               // odd lines are low-passed
  EXPECT_EQ(LumaAt(Decoded.get(), 9, 11), 200);         // in a copy
  EXPECT_TRUE(EngineErrors.empty());

  // A size the deinterlacer does not take: the picture goes on as it was.
  UseDecoder(66, 50, AV_PIX_FMT_YUV420P);
  media::FramePtr Odd = MakePicture(66, 50, AV_PIX_FMT_YUV420P, Stripes);
  E.PreProcessVideoFrame(Ist, *Odd);
  EXPECT_EQ(LumaAt(Odd.get(), 9, 11), 200);
  EXPECT_EQ(EngineErrors, std::vector<std::string>{"Deinterlacing failed."});
}

TEST_F(Hooks, WithoutHooksThePicturePassesWithoutACopy) {
  E.ApplyOption("vhook", kHook + " invert");
  // Every picture is ignored, so no hook runs and the frame keeps its original buffer.
  E.BeforeHookHandler = [](TCustomFFmpeg&, int64_t, THookAction& Action) { Action = haIgnore; };
  media::FramePtr P = MakePicture(64, 48, AV_PIX_FMT_YUV420P, Pattern);
  AVBuffer* Before = P->buf[0]->buffer;
  E.PreProcessVideoFrame(Ist, *P);
  EXPECT_EQ(P->buf[0]->buffer, Before);
}

// ---- whole jobs ----

class HookJob : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string Error;
    ASSERT_TRUE(LoadLibrariesForTest(Error)) << Error;
    // Decoded once per suite as the reference for every test, and freed in TearDownTestSuite.
    Source = new std::vector<TLumaPicture>(ReadLumaPictures(MediaFile("clip.avi")));
  }
  static void TearDownTestSuite() {
    delete Source;
    Source = nullptr;
  }

  // clip.avi into raw pictures, so that the output pixels are exactly what was encoded.
  std::vector<TLumaPicture> Convert(TEngineJob& Job, const OptionList& Options) {
    const std::string Path = Dir.File("out.avi");
    EXPECT_TRUE(Job.Input(MediaFile("clip.avi"))) << Job.E.LastError();
    // Audio is dropped, and the video goes out as raw yuv420p, so the decoded output pixels can be
    // compared exactly with the source.
    OptionList All = {{"an", ""}, {"vcodec", "rawvideo"}, {"pix_fmt", "yuv420p"}};
    All.insert(All.end(), Options.begin(), Options.end());
    EXPECT_TRUE(Job.Output(Path, All)) << Job.E.LastError();
    Job.Run();
    EXPECT_TRUE(Job.E.IsCompleted()) << Job.E.GetErrorMessage() << "\n" << Job.LogText();
    return ReadLumaPictures(Path);
  }

  static bool SameLuma(const TLumaPicture& A, const TLumaPicture& B, bool Inverted) {
    if (A.Width != B.Width || A.Height != B.Height) return false;
    for (size_t i = 0; i < A.Y.size(); ++i)
      if (B.Y[i] != (Inverted ? 255 - A.Y[i] : A.Y[i])) return false;
    return true;
  }

  static std::vector<TLumaPicture>* Source;
  TScratchDir Dir;
};
std::vector<TLumaPicture>* HookJob::Source = nullptr;

TEST_F(HookJob, HookLibraryChangesThePicturesInItsTimeRange) {
  const std::string Log = Dir.File("hook.log");
  TEngineJob Job;
  // Both ends of the range are inclusive: pictures at 0.40, 0.44 … 0.80 s make 11 at 40 ms
  // spacing, matching the process count below.
  Job.E.SetHookTimeRanges(std::vector<TRange>{{400000, 800000}});
  const auto Out = Convert(Job, {{"vhook", kHook + " invert log=" + Log}});
  ASSERT_EQ(Out.size(), Source->size());
  ASSERT_EQ(Out.size(), 50u);
  for (size_t i = 0; i < Out.size(); ++i) {
    const int64_t T = (*Source)[i].PtsUs;
    EXPECT_TRUE(SameLuma((*Source)[i], Out[i], T >= 400000 && T <= 800000)) << "picture " << i;
  }
  const auto All = Lines(Log);
  EXPECT_EQ(CountStartingWith(All, "process "), 11);  // 0.40 s to 0.80 s at 25 per second
  EXPECT_EQ(CountStartingWith(All, "process 400000 " + std::to_string(AV_PIX_FMT_YUV420P) + " 320 240"), 1);
  EXPECT_EQ(CountStartingWith(All, "release"), 1);
}

TEST_F(HookJob, CustomHookDrawsIntoEveryPicture) {
  TEngineJob Job;
  int Calls = 0;
  Job.E.CustomHookHandler = [&](TCustomFFmpeg&, TBitmap24& B, int Frame, int64_t, bool&, bool&) {
    // Frame numbers run consecutively from 1 across the job's 50 pictures.
    EXPECT_EQ(Frame, ++Calls);
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) B.SetPixel(x, y, 0x000000);
  };
  const auto Out = Convert(Job, {});
  ASSERT_EQ(Out.size(), 50u);
  EXPECT_EQ(Calls, 50);
  for (const TLumaPicture& P : Out) {
    // Both sample points lie inside the 32x32 black square drawn by the handler.
    EXPECT_NEAR(P.At(8, 8), 16, 2);
    EXPECT_NEAR(P.At(24, 24), 16, 2);
  }
}

TEST_F(HookJob, ACopiedVideoStreamRefusesTheCustomHook) {
  TEngineJob Job;
  Job.E.CustomHookHandler = [](TCustomFFmpeg&, TBitmap24&, int, int64_t, bool&, bool&) {};
  ASSERT_TRUE(Job.Input(MediaFile("clip.avi")));
  // A copied stream is never decoded, so the custom hook has no pictures to work on and the job
  // ends with this error.
  ASSERT_TRUE(Job.Output(Dir.File("copy.avi"), {{"an", ""}, {"vcodec", "copy"}}));
  Job.Run();
  EXPECT_EQ(Job.E.GetErrorMessage(), "-vcodec copy and CustomHook are incompatible (frames are not decoded)");
}

}  // namespace
