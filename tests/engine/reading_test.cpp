// The reading side's edges on generated media: where reading starts and stops (ss,
// vframes), inputs that hold nothing to convert, junk after the media, damaged times, and
// inputs cut short. Every output is decoded again and measured.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/DecodeCheck.h"
#include "engine/EngineJob.h"
#include "media/LogLevels.h"

namespace {

namespace fs = std::filesystem;
constexpr double kFrame = 1.0 / 25;

class Reading : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string Error;
    ASSERT_TRUE(LoadLibrariesForTest(Error)) << Error;
  }
  void SetUp() override { media::SetLibraryLogLevel(-1); }

  // One job from Input to Output (in the scratch folder); false when it did not complete.
  bool Convert(const std::string& Input, const std::string& Output, const OptionList& OutputOptions,
               const OptionList& InputOptions = {}, bool Replace = true) {
    TEngineJob Job;
    if (!Job.Input(Input, InputOptions)) {
      Error = Job.E.LastError();
      return false;
    }
    if (!Job.Output(Dir.File(Output), OutputOptions)) {
      Error = Job.E.LastError();
      return false;
    }
    Job.E.ReplaceOutput = Replace;
    Job.Run();
    Error = Job.E.GetErrorMessage();
    Short = Job.E.ShortInput();
    return Job.E.IsCompleted();
  }

  static std::string Contents(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
  }

  TScratchDir Dir;
  std::string Error;
  TCustomFFmpeg::TShortInput Short;
};

// An input start is measured from where reading started: the rest of the file converts
// whole; a start past the end is refused before any output exists.
TEST_F(Reading, InputStartConvertsTheRest) {
  struct Case {
    const char* Name;
    OptionList Input, Output;
    double Length;  // seconds of picture; < 0: refused
  };
  const Case Cases[] = {
      {"ss alone", {{"ss", "5"}}, {}, 15.0},
      {"ss with t", {{"ss", "5"}}, {{"t", "3"}}, 3.0},
      {"ss past the end", {{"ss", "30"}}, {}, -1},
  };
  for (const char* Source : {"long20.mp4", "long20.mkv"})
    for (const Case& C : Cases) {
      SCOPED_TRACE(std::string(Source) + ": " + C.Name);
      OptionList Output = {{"vcodec", "mpeg4"}, {"acodec", "mp2"}};
      Output.insert(Output.end(), C.Output.begin(), C.Output.end());
      const std::string Name = std::string("ss_") + (C.Length < 0 ? "past" : C.Output.empty() ? "alone" : "t") + ".mkv";
      const bool Done = Convert(MediaFile(Source), Name, Output, C.Input);
      if (C.Length < 0) {
        EXPECT_FALSE(Done);
        EXPECT_NE(Error.find("past the end"), std::string::npos) << Error;
        EXPECT_TRUE(fs::is_empty(Dir.Path()));
        continue;
      }
      ASSERT_TRUE(Done) << Error;
      const TFileReport Out = DecodeFile(Dir.File(Name));
      const TStreamReport* V = Out.First(AVMEDIA_TYPE_VIDEO);
      const TStreamReport* A = Out.First(AVMEDIA_TYPE_AUDIO);
      ASSERT_TRUE(V && A);
      EXPECT_NEAR(V->End - V->First, C.Length, 2 * kFrame);
      // The seek lands on the packets before the start: the sound may begin a little earlier.
      EXPECT_NEAR(A->End - A->First, C.Length, 0.25);
      EXPECT_EQ(Out.DecodeErrors(), 0);
      fs::remove(Dir.File(Name));
    }
}

// A frame limit writes exactly that many pictures, or every picture of a shorter file.
TEST_F(Reading, FrameLimitWritesThatManyPictures) {
  const struct {
    const char* Source;
    const char* Limit;
    int Pictures;
  } Cases[] = {{"clip.mp4", "1", 1},   {"clip.mp4", "48", 48},  {"clip.mp4", "1000", 50},  // clip.mp4 holds 50
               {"long20.mp4", "48", 48}, {"tracks.mkv", "48", 48}};                        // B-frames
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::string(C.Source) + " vframes=" + C.Limit);
    const std::string Name = std::string("vframes") + C.Limit + ".mp4";
    ASSERT_TRUE(Convert(MediaFile(C.Source), Name, {{"vcodec", "mpeg4"}, {"acodec", "aac"}, {"vframes", C.Limit}}))
        << Error;
    const TFileReport Out = DecodeFile(Dir.File(Name));
    ASSERT_TRUE(Out.First(AVMEDIA_TYPE_VIDEO));
    EXPECT_EQ(Out.First(AVMEDIA_TYPE_VIDEO)->Frames, C.Pictures);
    EXPECT_EQ(Out.DecodeErrors(), 0);
  }
}

// DV50 is 4:2:2 pictures of 720x576 at 25 a second in frames of two DIF channels, with
// the source's stereo 48 kHz sound in the first of the two sound pairs a DV50 frame
// carries (the library's reader lists the second pair as a track of its own).
TEST_F(Reading, Dv50TargetWritesFourTwoTwoPicturesAndStereoSound) {
  ASSERT_TRUE(Convert(MediaFile("clip.mp4"), "dv50.dv", {{"target", "pal-dv50"}})) << Error;
  const TFileReport Out = DecodeFile(Dir.File("dv50.dv"));
  ASSERT_TRUE(Out.Opened) << Out.Error;
  EXPECT_EQ(Out.DecodeErrors(), 0);
  ASSERT_EQ(Out.Tracks(AVMEDIA_TYPE_VIDEO).size(), 1u);
  const TStreamReport& V = *Out.Tracks(AVMEDIA_TYPE_VIDEO)[0];
  EXPECT_EQ(V.Codec, "dvvideo");
  EXPECT_EQ(V.Width, 720);
  EXPECT_EQ(V.Height, 576);
  EXPECT_EQ(V.ChromaShiftX, 1);  // half the chroma across
  EXPECT_EQ(V.ChromaShiftY, 0);  // every line's chroma
  EXPECT_EQ(V.Frames, 50);
  EXPECT_EQ(fs::file_size(Dir.File("dv50.dv")), 50u * 288000);  // two DIF channels of PAL a frame
  const auto Sound = Out.Tracks(AVMEDIA_TYPE_AUDIO);
  ASSERT_GE(Sound.size(), 1u);
  EXPECT_LE(Sound.size(), 2u);
  EXPECT_EQ(Sound[0]->Channels, 2);
  EXPECT_EQ(Sound[0]->SampleRate, 48000);
  EXPECT_NEAR(Sound[0]->End - Sound[0]->First, 2.0, kFrame);
}

// An input of subtitles alone has nothing to convert: it is refused before any file exists.
TEST_F(Reading, SubtitlesAloneAreRefusedBeforeAnythingIsWritten) {
  const std::string Input = Dir.File("text.mkv");
  std::ofstream(Input) << "1\n00:00:01,000 --> 00:00:02,000\nHello\n\n2\n00:00:03,000 --> 00:00:04,000\nAgain\n";
  for (const char* Output : {"out.mp4", "out.mkv"}) {
    SCOPED_TRACE(Output);
    EXPECT_FALSE(Convert(Input, Output, {}));
    EXPECT_NE(Error.find("no picture or sound"), std::string::npos) << Error;
    EXPECT_EQ(std::distance(fs::directory_iterator(Dir.Path()), fs::directory_iterator()), 1);
  }
}

// Zeros after the media (a preallocated download never filled) are no media: the input
// ends where its declared length is reached.
TEST_F(Reading, ZerosAfterTheMediaEndTheInput) {
  const std::string Input = Dir.File("tail.webm");
  fs::copy_file(MediaFile("clip.webm"), Input);
  fs::resize_file(Input, fs::file_size(Input) + (uintmax_t(1) << 30));  // sparse
  ASSERT_TRUE(Convert(Input, "tail.mkv", {{"vcodec", "mpeg4"}, {"acodec", "mp2"}})) << Error;
  ASSERT_TRUE(Convert(MediaFile("clip.webm"), "whole.mkv", {{"vcodec", "mpeg4"}, {"acodec", "mp2"}})) << Error;
  const TFileReport Out = DecodeFile(Dir.File("tail.mkv")), Whole = DecodeFile(Dir.File("whole.mkv"));
  const TStreamReport *V = Out.First(AVMEDIA_TYPE_VIDEO), *A = Out.First(AVMEDIA_TYPE_AUDIO);
  ASSERT_TRUE(V && A && Whole.First(AVMEDIA_TYPE_VIDEO) && Whole.First(AVMEDIA_TYPE_AUDIO));
  EXPECT_EQ(V->Frames, 50);  // every picture and sample, as without the zeros
  EXPECT_EQ(V->Frames, Whole.First(AVMEDIA_TYPE_VIDEO)->Frames);
  EXPECT_EQ(A->Samples, Whole.First(AVMEDIA_TYPE_AUDIO)->Samples);
  EXPECT_EQ(Out.DecodeErrors(), 0);
}

// Picture times centuries ahead of the sound's are damage: closed, never filled with
// copies of a picture; the output lasts as the input does.
TEST_F(Reading, TimesYearsAheadAreClosedNotFilled) {
  for (const char* Sync : {"-1", "1"}) {  // automatic, constant frame rate
    SCOPED_TRACE(std::string("vsync ") + Sync);
    const std::string Name = std::string("years") + Sync + ".mkv";
    EXPECT_TRUE(Convert(MediaFile("years_jump.mkv"), Name, {{"vcodec", "mpeg4"}, {"acodec", "mp2"}, {"vsync", Sync}}))
        << Error;
    const TFileReport Out = DecodeFile(Dir.File(Name));
    const TStreamReport* V = Out.First(AVMEDIA_TYPE_VIDEO);
    const TStreamReport* A = Out.First(AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(V && A);
    EXPECT_EQ(V->Frames, 100);  // 4 s at 25 a second, no copies
    EXPECT_LE(V->End, 4.0 + 2 * kFrame);
    EXPECT_LE(A->End, 4.0 + 2 * kFrame);
  }
}

// An input cut anywhere short of its end fails and keeps its part; an earlier output
// under the name, replaceable or not, stays as it was.
TEST_F(Reading, InputsCutShortFailAndLeaveTheEarlierOutput) {
  for (const char* Source : {"long20.mkv", "long20.mp4"})
    for (const double Percent : {99.0, 98.0, 97.5, 96.0})
      for (const bool Replace : {false, true}) {
        SCOPED_TRACE(std::string(Source) + " cut to " + std::to_string(Percent) + " %" +
                     (Replace ? ", replacing" : ""));
        const std::string Cut = Dir.File(std::string("cut_") + Source);
        fs::remove(Cut);
        fs::copy_file(MediaFile(Source), Cut);
        fs::resize_file(Cut, uintmax_t(double(fs::file_size(Cut)) * Percent / 100));
        const std::string Earlier = Dir.File("out.mkv");
        std::ofstream(Earlier) << "an earlier complete output";
        EXPECT_FALSE(Convert(Cut, Replace ? "out.mkv" : "new.mkv", {{"vcodec", "mpeg4"}, {"acodec", "mp2"}}, {}, Replace));
        EXPECT_EQ(Error.rfind("Input ended early at ", 0), 0u) << Error;
        EXPECT_GT(Short.DeclaredUs, Short.ReachedUs);
        EXPECT_EQ(Contents(Earlier), "an earlier complete output");
        for (const auto& Entry : fs::directory_iterator(Dir.Path()))
          if (Entry.path().string().find(".tessavid.part") != std::string::npos) fs::remove(Entry.path());
      }
}

}  // namespace
