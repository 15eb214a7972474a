// Sources as users bring them (capture programs, screencasts, encoders with B-frames,
// short or unusual sound files, files the libraries cannot decode) against every shipped
// profile, through the component as the window drives it. Each pair either converts to a
// file that decodes to its end with the source's duration, or is refused before any
// output file exists, in one plain sentence that names the file. The outputs are judged
// by demuxing and decoding them again, the sources' durations by decoding them too.
//
// TESSAVID_REAL_MEDIA_DIR names a folder of further sources (real files the project does
// not hold): every file in it gets the same check with every profile.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "component/ComponentSupport.h"
#include "component/PlainReason.h"
#include "engine/DecodeCheck.h"
#include "profiles/TempFolder.h"
#include "profiles/VideoFormats.h"

using namespace component_test;
using namespace std::chrono_literals;

namespace {

constexpr int kProfiles = 18;
constexpr double kDurationSlack = 0.2;  // seconds

// Engine texts that must never be the first thing a user reads.
const char* const kEngineTexts[] = {
    "Could not write header",
    "Cannot allocate temp picture",
    "Output file does not contain any stream",
    "Cannot get resampling context",
    "frame_rate is invalid",
    "Error while opening",
    "Unsupported codec",
    "No frame was written",
    "Unknown format",
};

enum TVerdict {
  Converts,   // with every profile
  NoPicture,  // refused by the profiles whose output needs a picture, converted by the others
  Refused,    // by every profile
};

struct TSource {
  const char* Name;
  TVerdict Verdict;
  const char* Reason = "";  // part of the refusal
};

const TSource kCorpus[] = {
    {"capture15.avi", Converts},   // video time base 66667/1000000
    {"bframes.avi", Converts},     // MPEG-4 part 2 with B-frames
    {"one_frame.avi", Converts},   // a single picture
    {"video_only.avi", Converts},  // the PSP profiles add a silent sound track
    {"audio_only.wav", NoPicture},
    {"short5.wav", NoPicture},  // 5 samples
    {"u8_mono.wav", NoPicture},
    {"s24.wav", NoPicture},
    {"empty_data.wav", Refused, "holds no picture or sound that can be decoded"},
    {"pcm36.wav", Refused, "the audio format of stream 0 is not supported by the installed FFmpeg libraries"},
    {"rifx.wav", Refused, "format is not supported by the installed FFmpeg libraries"},
};

bool NeedsPicture(const std::string& FileType) {
  return FileType == ".psp" || FileType == ".vcd" || FileType == ".svcd" || FileType == ".dvd";
}

std::string Describe(const TFileReport& R) {
  std::string s = R.Opened ? R.Format + ": " : "not opened: " + R.Error;
  for (const TStreamReport& S : R.Streams)
    s += media::Format("%s: %d packets, %d frames, %lld samples, %.4f-%.4f s, %d errors; ", S.Codec.c_str(), S.Packets,
                       S.Frames, (long long)S.Samples, S.First, S.End, S.DecodeErrors);
  return s;
}

// How long a stream plays: a jump in a source's times is no part of it.
double Length(const TStreamReport& S) {
  if (S.Type == AVMEDIA_TYPE_AUDIO) return S.SampleRate > 0 ? double(S.Samples) / S.SampleRate : 0.0;
  return S.Played > 0 ? S.Played : S.End - S.First;
}

// The shown reason is plain: it names the file once, first, and no engine text comes
// before the engine's own part in brackets.
void ExpectPlain(const std::string& Source, const std::string& Shown) {
  EXPECT_EQ(Shown.rfind(Source + ": ", 0), 0u) << Shown;
  const std::string sentence = Shown.substr(0, Shown.find(" ("));
  EXPECT_EQ(sentence.find(Source, Source.size()), std::string::npos) << "the file is named twice: " << Shown;
  for (const char* text : kEngineTexts) EXPECT_EQ(sentence.find(text), std::string::npos) << Shown;
}

// The output decodes to its end without an error; each kind of stream lasts as long as
// the source's stream of that kind, and a sound track the source lacks as its picture.
void ExpectLikeSource(const std::string& Output, const TFileReport& Source) {
  const TFileReport out = DecodeFile(Output);
  ASSERT_TRUE(out.Opened) << out.Error;
  SCOPED_TRACE("output: " + Describe(out) + "\nsource: " + Describe(Source));
  EXPECT_EQ(out.DecodeErrors(), 0);
  const TStreamReport* sourceVideo = Source.First(AVMEDIA_TYPE_VIDEO);
  const TStreamReport* sourceAudio = Source.First(AVMEDIA_TYPE_AUDIO);
  EXPECT_EQ(out.Count(AVMEDIA_TYPE_VIDEO), sourceVideo ? 1 : 0);
  if (sourceAudio) {
    EXPECT_GE(out.Count(AVMEDIA_TYPE_AUDIO), 1);  // DV50 carries two stereo pairs
  }
  for (const TStreamReport& s : out.Streams) {
    if (s.Type != AVMEDIA_TYPE_VIDEO && s.Type != AVMEDIA_TYPE_AUDIO) continue;
    EXPECT_GT(s.Frames, 0) << s.Codec;
    const TStreamReport* like = s.Type == AVMEDIA_TYPE_VIDEO || !sourceAudio ? sourceVideo : sourceAudio;
    ASSERT_TRUE(like) << s.Codec;
    EXPECT_NEAR(Length(s), Length(*like), kDurationSlack) << s.Codec;
  }
}

// One source with one output record, through the component: refused (the refusal's
// text as shown to the user) or converted.
class RealMedia : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Conv.LoadLibraries(media::LibraryFolder(), true)) << Conv.LastError();
    Conv.SetLogLevel(llError);
    for (const char* name : {"Tessavid.ini", "VideoFormat.dat"})
      fs::copy_file(fs::path(TESSAVID_DATA_DIR) / name, Dir.File(name));
  }
  void TearDown() override {
    Conv.DetachEvents();
    Conv.StopTasks();
    Conv.ClearTasks();
  }

  // The record the window builds for Source with the profile; FileType: the profile's.
  TOutputOptions ProfileRecord(int Profile, const std::string& Source, std::string* FileType = nullptr) {
    profiles::TConvertOptions options(Dir.Path);
    options.SelectProfile(Profile);
    options.OutputFolder = OutFolder();
    if (FileType) *FileType = options.Current().FileType;
    return options.BuildOutputOptions({Source, ""});
  }

  std::string OutFolder() const { return Dir.File("out"); }

  // False when the task was refused, with Shown what the user reads first; true when it
  // was accepted (and then must have converted).
  bool Run(const std::string& Source, TOutputOptions Out, std::string& Shown) {
    fs::remove_all(OutFolder());
    fs::create_directory(OutFolder());
    TInputOptions in;
    in.FileName = Source;
    const int index = Conv.AddInputTask(Source, &in);
    if (index < 0 || !Conv.SetTaskOutput(index, Out.FileName, &Out)) {
      Shown = PlainReason(Source, Conv.LastError());
      EXPECT_TRUE(fs::is_empty(OutFolder())) << "a refused task left a file: " << Shown;
      if (index >= 0) Conv.RemoveTask(index);
      return false;
    }
    TRecorder rec;
    rec.Attach(Conv);
    Conv.StartTasks(1);
    EXPECT_TRUE(rec.WaitAllDone(180s));
    Conv.DetachEvents();
    const auto ends = rec.Ends();
    EXPECT_EQ(ends.size(), 2u);
    if (!ends.empty()) {
      EXPECT_TRUE(ends[0].Finished) << "accepted, then failed: " << PlainReason(Source, ends[0].Text);
      EXPECT_FALSE(ends[0].Exception);
    }
    Conv.ClearTasks();
    return true;
  }

  TempFolder Dir;
  TConverter Conv;
};

class ShippedProfileOnSource : public RealMedia, public ::testing::WithParamInterface<std::tuple<int, TSource>> {};

TEST_P(ShippedProfileOnSource, ConvertsOrIsRefusedInPlainWords) {
  const auto& [profile, source] = GetParam();
  const std::string path = Media(source.Name);
  std::string fileType;
  TOutputOptions out = ProfileRecord(profile, path, &fileType);
  std::string shown;
  const bool converted = Run(path, out, shown);
  const bool refusalExpected = source.Verdict == Refused || (source.Verdict == NoPicture && NeedsPicture(fileType));
  ASSERT_EQ(converted, !refusalExpected) << shown;
  if (!converted) {
    ExpectPlain(path, shown);
    const std::string reason = source.Verdict == Refused
                                   ? std::string(source.Reason)
                                   : "has no video stream; profile \"" + out.ProfileTitle + "\" needs one";
    EXPECT_NE(shown.find(reason), std::string::npos) << shown;
    return;
  }
  ExpectLikeSource(out.FileName, DecodeFile(path));
}

std::string PairName(const ::testing::TestParamInfo<std::tuple<int, TSource>>& Info) {
  std::string name = "Profile" + std::to_string(std::get<0>(Info.param)) + "_" + std::get<1>(Info.param).Name;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Corpus, ShippedProfileOnSource,
                         ::testing::Combine(::testing::Range(0, kProfiles), ::testing::ValuesIn(kCorpus)), PairName);

// Raw engine options as the command line passes them: DV with sound (the muxer needs
// each frame's sound before its picture) and stream copy into Matroska of packets that
// carry no presentation time.
struct TRawCase {
  const char* Source;
  const char* Options;
  const char* Output;
  const char* Refusal = "";  // part of the refusal, when one is expected
};
const TRawCase kRawCases[] = {
    {"clip.avi", "target=pal-dv", "pal.dv"},
    {"clip.mp4", "target=ntsc-dv", "ntsc.dv"},
    {"capture15.avi", "target=pal-dv50", "pal50.dv"},
    {"bframes.avi", "vcodec=copy\nacodec=copy", "copy.mkv"},
    {"capture15.avi", "vcodec=copy\nacodec=copy", "copy_capture.mkv"},
    {"audio_only.wav", "target=pal-dv", "sound.dv", "has no video stream; the output format \"dv\" needs one"},
};

void PrintTo(const TRawCase& C, std::ostream* Os) { *Os << C.Source << " with " << C.Options; }
void PrintTo(const TSource& S, std::ostream* Os) { *Os << S.Name; }

class RawOptions : public RealMedia, public ::testing::WithParamInterface<TRawCase> {};

TEST_P(RawOptions, ConvertOrAreRefusedInPlainWords) {
  const TRawCase& c = GetParam();
  const std::string path = Media(c.Source);
  TOutputOptions out;
  out.ExtOptions = c.Options;
  out.FileName = OutFolder() + "/" + c.Output;
  std::string shown;
  const bool converted = Run(path, out, shown);
  ASSERT_EQ(converted, !*c.Refusal) << shown;
  if (!converted) {
    ExpectPlain(path, shown);
    EXPECT_NE(shown.find(c.Refusal), std::string::npos) << shown;
    return;
  }
  ExpectLikeSource(out.FileName, DecodeFile(path));
}

std::string RawName(const ::testing::TestParamInfo<TRawCase>& Info) {
  std::string name = std::string(Info.param.Source) + "_to_" + Info.param.Output;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, RawOptions, ::testing::ValuesIn(kRawCases), RawName);

// The same property on sources the project does not hold.
TEST_F(RealMedia, EveryFileOfTheExternalFolderWithEveryProfile) {
  const char* folder = std::getenv("TESSAVID_REAL_MEDIA_DIR");
  if (!folder || !*folder) GTEST_SKIP() << "TESSAVID_REAL_MEDIA_DIR names no folder";
  std::vector<std::string> sources;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) sources.push_back(entry.path().string());
  std::sort(sources.begin(), sources.end());
  for (const std::string& path : sources) {
    const TFileReport source = DecodeFile(path);
    for (int profile = 0; profile < kProfiles; ++profile) {
      SCOPED_TRACE(path + " with profile " + std::to_string(profile));
      TOutputOptions out = ProfileRecord(profile, path);
      std::string shown;
      if (!Run(path, out, shown)) {
        ExpectPlain(path, shown);
        std::printf("refused: %s\n", shown.c_str());
        continue;
      }
      ExpectLikeSource(out.FileName, source);
    }
  }
}

}  // namespace
