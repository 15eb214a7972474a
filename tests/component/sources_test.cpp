// Today's sources (phone clips stored with a rotation or portrait, tagged sound with cover
// art, 44.1 kHz sound, a Matroska of two sound tracks with subtitles and chapters, 10-bit
// HLG, interlaced broadcast MPEG-2, variable frame rate, sound that starts late) against
// every profile of the data file, through the component as the window drives it. Each
// pair converts to a file that decodes to its end with the source's duration, its sound
// and picture ending together, and keeps what the source is about (the upright shape,
// the tracks, tags, chapters and cover, 8-bit pictures where the codec's players need
// them, a steady frame rate, no combs); or is refused before any output exists, in plain
// words. One test per source runs every profile on it and prints a line per profile.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "component/ComponentSupport.h"
#include "component/PlainReason.h"
#include "engine/DecodeCheck.h"
#include "profiles/TempFolder.h"
#include "profiles/VideoFormats.h"

using namespace component_test;
using namespace std::chrono_literals;

namespace {

constexpr double kDurationSlack = 0.2;  // seconds
constexpr double kSyncSlack = 0.1;      // seconds between the ends of sound and picture
constexpr double kAspectSlack = 0.08;   // relative, for scaling and padding to whole pixels
constexpr double kCombed = 12;          // DecodeCheck's combing measure: woven fields above

// What a source is about: each flag adds the checks of that case.
enum TAbout : unsigned {
  Upright = 1,      // shown at Aspect, whatever the stored shape and rotation
  Tracks = 2,       // two sound tracks, a subtitle track, languages
  Tags = 4,         // title (artist, album) kept where the container holds tags
  Chapters = 8,     // two chapters kept where the container holds them
  CoverArt = 16,    // an attached picture: never video, kept as the cover where it can be
  TenBitHlg = 32,   // 8-bit 4:2:0 for the common codecs; HLG only where it stays 10-bit
  Fields = 64,      // no combs in a progressive output
  SteadyRate = 128, // a constant, plausible frame rate where the container needs one
};

struct TSource {
  const char* Name;
  unsigned About;
  double Aspect = 0;  // the upright shape: width / height as shown
};

const TSource kSources[] = {
    {"rotated.mp4", Upright, 180.0 / 320},
    {"portrait.mp4", Upright, 180.0 / 320},
    {"cover.mp3", CoverArt | Tags},
    {"sound44k.m4a", Tags},
    {"sound44k.flac", Tags},
    {"tracks.mkv", Tracks | Tags | Chapters},
    {"hlg10.mov", TenBitHlg},
    {"interlaced.ts", Fields},
    {"vfr.mp4", SteadyRate},
    {"late_sound.mkv", 0},  // the sound starts 300 ms late: sound and picture still end together
    {"song.opus", Tags},    // Ogg keeps the tags on the sound stream
};

void PrintTo(const TSource& S, std::ostream* Os) { *Os << S.Name; }

// Engine texts that must never be the first thing a user reads.
const char* const kEngineTexts[] = {"Could not write header", "Error while opening", "av_interleaved_write_frame",
                                    "Unknown format", "Invalid argument", "incorrect codec parameters"};

// What the output container is, from the file written.
struct TContainer {
  bool Mp4 = false, Psp = false, Matroska = false, WebM = false, Avi = false, Mpeg = false, Dv = false;
  bool Mp3 = false, Flac = false, Ogg = false;
  // The PSP's own title box is written but not read back by the libraries: not judged.
  bool HoldsTags() const { return Mp4 || Matroska || WebM || Avi || Mp3 || Flac || Ogg; }
  bool HoldsChapters() const { return Mp4 || Matroska || WebM; }
  bool HoldsSubtitles() const { return Mp4 || Matroska || WebM; }
  bool HoldsCover() const { return Mp4 || Matroska || Mp3 || Flac; }
  bool NeedsSteadyRate() const { return Avi || Mpeg || Dv; }
};

TContainer ContainerOf(const TFileReport& R, const std::string& FileName) {
  TContainer C;
  const std::string ext = fs::path(FileName).extension().string();
  if (R.Format.rfind("mov,mp4", 0) == 0) (R.Tag("major_brand") == "MSNV" ? C.Psp : C.Mp4) = true;
  if (R.Format == "matroska,webm") (ext == ".webm" ? C.WebM : C.Matroska) = true;
  C.Avi = R.Format == "avi";
  C.Mpeg = R.Format == "mpeg" || R.Format == "mpegts";
  C.Dv = R.Format == "dv";
  C.Mp3 = R.Format == "mp3";
  C.Flac = R.Format == "flac";
  C.Ogg = R.Format == "ogg";
  return C;
}

// Profiles whose output needs a picture: a sound-only source is refused with them.
bool NeedsPicture(const std::string& FileType) {
  for (const char* t : {".psp", ".vcd", ".svcd", ".dvd", ".dv"})
    if (FileType == t) return true;
  return false;
}

bool SoundOnly(const std::string& FileType) {
  for (const char* t : {".mp3", ".m4a", ".flac", ".opus", ".ogg", ".oga", ".wav"})
    if (FileType == t) return true;
  return false;
}

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Describe(const TFileReport& R) {
  std::string s = R.Opened ? R.Format + ": " : "not opened: " + R.Error;
  for (const TStreamReport& S : R.Streams)
    s += media::Format("#%d %s%s: %d frames, %.3f-%.3f s, %dx%d depth %d, rot %.0f, box %dx%d sar %d:%d, comb %.1f, "
                       "%d/%d interlaced, rate %d/%d, %d errors; ",
                       S.Index, S.Codec.c_str(), S.IsCover() ? " (cover)" : "", S.Frames, S.First, S.End, S.Width,
                       S.Height, S.Depth, S.Rotation, S.Picture.Width, S.Picture.Height, S.SampleAspect.num,
                       S.SampleAspect.den, S.Combing, S.InterlacedFrames, S.Frames, S.FrameRate.num,
                       S.FrameRate.den, S.DecodeErrors);
  return s;
}

// How long a stream plays (no source here has a jump in its times).
double Length(const TStreamReport& S) {
  if (S.Type == AVMEDIA_TYPE_AUDIO) return S.SampleRate > 0 ? double(S.Samples) / S.SampleRate : 0.0;
  return S.End - S.First;
}

// A tag as the output's reader gives it back: Ogg keeps its tags on the stream, and the
// AVI reader names the album "product".
std::string OutputTag(const TFileReport& R, const TContainer& C, const std::string& Key) {
  std::string value = R.Tag(C.Avi && Key == "album" ? "product" : Key);
  if (value.empty() && C.Ogg && !R.Tracks(AVMEDIA_TYPE_AUDIO).empty()) value = R.Tracks(AVMEDIA_TYPE_AUDIO)[0]->Tag(Key);
  return value;
}

// The problems found with one pair; empty when it is right.
class TFindings {
 public:
  void Expect(bool Holds, const std::string& What) {
    if (!Holds) List_.push_back(What);
  }
  bool Empty() const { return List_.empty(); }
  std::string Text() const {
    std::string s;
    for (const std::string& p : List_) s += (s.empty() ? "" : "; ") + p;
    return s;
  }

 private:
  std::vector<std::string> List_;
};

// The output against the source, for what the source is about. CopiesVideo: the job copies
// the picture's packets (its depth and shape are the source's).
void Judge(TFindings& F, const TSource& Case, const TFileReport& Source, const std::string& Output,
           const std::string& FileType, bool CopiesVideo) {
  const TFileReport out = DecodeFile(Output);
  F.Expect(out.Opened, "the output does not open: " + out.Error);
  if (!out.Opened) return;
  F.Expect(out.DecodeErrors() == 0, "decoder errors");
  const TContainer c = ContainerOf(out, Output);
  const auto srcVideo = Source.Tracks(AVMEDIA_TYPE_VIDEO), srcAudio = Source.Tracks(AVMEDIA_TYPE_AUDIO);
  const auto video = out.Tracks(AVMEDIA_TYPE_VIDEO), audio = out.Tracks(AVMEDIA_TYPE_AUDIO);
  const auto subtitles = out.Tracks(AVMEDIA_TYPE_SUBTITLE);
  const bool wantsVideo = !srcVideo.empty() && !SoundOnly(FileType);
  F.Expect(video.size() == (wantsVideo ? 1u : 0u),
           media::Format("%zu picture tracks (the cover is no picture track)", video.size()));
  F.Expect(srcAudio.empty() || !audio.empty(), "the sound is lost");

  // Each track lasts as long as the source's; sound that starts late may be padded.
  for (const TStreamReport* v : video) {
    F.Expect(v->Frames > 0, "no picture decodes");
    F.Expect(std::abs(Length(*v) - Length(*srcVideo[0])) <= kDurationSlack,
             media::Format("the picture lasts %.3f s, the source's %.3f s", Length(*v), Length(*srcVideo[0])));
  }
  for (const TStreamReport* a : audio) {
    const double want = Length(*srcAudio[0]), upTo = srcVideo.empty() ? want : srcVideo[0]->End - srcVideo[0]->First;
    F.Expect(a->Frames > 0, "no sound decodes");
    F.Expect(Length(*a) >= want - kDurationSlack && Length(*a) <= std::max(want, upTo) + kDurationSlack,
             media::Format("the sound lasts %.3f s, the source's %.3f s", Length(*a), want));
    if (!video.empty())
      F.Expect(std::abs(a->End - video[0]->End) <= kSyncSlack,
               media::Format("sound ends at %.3f s, picture at %.3f s", a->End, video[0]->End));
  }

  if (!video.empty()) {
    const TStreamReport& v = *video[0];
    if (Case.About & Upright) {
      // Never sideways, copied or not: a container that cannot keep the turn gets the
      // picture turned upright.
      F.Expect(std::abs(v.ShownAspect() / Case.Aspect - 1) <= kAspectSlack,
               media::Format("shown at %.3f (%dx%d, box %dx%d, sar %d:%d, turned %.0f), upright is %.3f",
                             v.ShownAspect(), v.Width, v.Height, v.Picture.Width, v.Picture.Height,
                             v.SampleAspect.num, v.SampleAspect.den, v.Rotation, Case.Aspect));
    }
    if (Case.About & TenBitHlg) {
      const bool common = v.Codec == "h264" || v.Codec == "mpeg4" || v.Codec == "mpeg1video" || v.Codec == "mpeg2video";
      if (common && !CopiesVideo) {
        F.Expect(v.Depth == 8 && v.ChromaShiftX == 1 && v.ChromaShiftY == 1,
                 media::Format("%s at %d bits, chroma shift %d/%d", v.Codec.c_str(), v.Depth, v.ChromaShiftX,
                               v.ChromaShiftY));
        F.Expect(v.Codec != "h264" || v.Profile == FF_PROFILE_H264_BASELINE ||
                     v.Profile == FF_PROFILE_H264_CONSTRAINED_BASELINE || v.Profile == FF_PROFILE_H264_MAIN ||
                     v.Profile == FF_PROFILE_H264_HIGH,
                 media::Format("H.264 profile %d", v.Profile));
      }
      if (v.Depth > 8)
        F.Expect(v.Transfer == AVCOL_TRC_ARIB_STD_B67 && v.Primaries == AVCOL_PRI_BT2020,
                 media::Format("10-bit output tagged transfer %d, primaries %d", v.Transfer, v.Primaries));
      else
        F.Expect(v.Transfer != AVCOL_TRC_ARIB_STD_B67 && v.Transfer != AVCOL_TRC_SMPTE2084,
                 media::Format("8-bit output still tagged HDR (transfer %d)", v.Transfer));
    }
    if (Case.About & Fields) {
      const bool interlaced = v.InterlacedFrames == v.Frames;
      F.Expect(interlaced ? v.TopFieldFirstFrames == v.Frames : v.InterlacedFrames == 0 && v.Combing < kCombed,
               media::Format("%d of %d pictures interlaced (%d top first), combing %.1f", v.InterlacedFrames,
                             v.Frames, v.TopFieldFirstFrames, v.Combing));
    }
    if ((Case.About & SteadyRate) && c.NeedsSteadyRate()) {
      const double rate = av_q2d(v.FrameRate);
      F.Expect(rate > 0 && rate <= 60, media::Format("frame rate %d/%d", v.FrameRate.num, v.FrameRate.den));
      F.Expect(rate > 0 && std::abs(v.Frames - Length(v) * rate) <= 2,
               media::Format("%d pictures in %.3f s at %.3f fps", v.Frames, Length(v), rate));
    }
  }

  if ((Case.About & Tags) && c.HoldsTags())
    for (const char* key : {"title", "artist", "album"})
      if (const std::string want = OutputTag(Source, ContainerOf(Source, Case.Name), key); !want.empty())
        F.Expect(OutputTag(out, c, key) == want,
                 std::string(key) + " \"" + OutputTag(out, c, key) + "\", the source's \"" + want + "\"");

  if ((Case.About & Tracks) && !video.empty()) {
    if (c.Mp4 || c.Matroska || c.WebM || c.Avi) {
      F.Expect(audio.size() == 2, media::Format("%zu sound tracks of 2", audio.size()));
      if (audio.size() == 2 && !c.Avi)
        F.Expect(audio[0]->Tag("language") == "eng" && audio[1]->Tag("language") == "ger",
                 "sound languages \"" + audio[0]->Tag("language") + "\", \"" + audio[1]->Tag("language") + "\"");
    }
    if (c.HoldsSubtitles()) {
      F.Expect(subtitles.size() == 1, media::Format("%zu subtitle tracks of 1", subtitles.size()));
      if (subtitles.size() == 1) {
        F.Expect(subtitles[0]->Frames == 3, media::Format("%d of 3 cues", subtitles[0]->Frames));
        F.Expect(subtitles[0]->Tag("language") == "eng", "subtitle language \"" + subtitles[0]->Tag("language") + "\"");
      }
    }
  }
  if ((Case.About & Chapters) && c.HoldsChapters()) {
    F.Expect(out.Chapters.size() == 2, media::Format("%zu chapters of 2", out.Chapters.size()));
    if (out.Chapters.size() == 2)
      F.Expect(out.Chapters[0].Title == "Opening" && out.Chapters[1].Title == "Ending" &&
                   std::abs(out.Chapters[1].Start - 1.0) < 0.1,
               media::Format("chapters \"%s\", \"%s\" at %.3f s", out.Chapters[0].Title.c_str(),
                             out.Chapters[1].Title.c_str(), out.Chapters[1].Start));
  }
  if ((Case.About & CoverArt) && c.HoldsCover()) {
    const TStreamReport* cover = out.Cover();
    F.Expect(cover != nullptr, "the cover is lost");
    if (cover && c.Mp3)
      F.Expect(cover->Tag("comment") == "Cover (front)", "the cover is kept as \"" + cover->Tag("comment") + "\"");
  }
}

class SourceWithEveryProfile : public ::testing::TestWithParam<TSource> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Conv.LoadLibraries(media::LibraryFolder(), true)) << Conv.LastError();
    Conv.SetLogLevel(llInfo);  // notes such as a rotation that cannot be kept
    for (const char* name : {"Tessavid.ini", "VideoFormat.dat"})
      fs::copy_file(fs::path(TESSAVID_DATA_DIR) / name, Dir.File(name));
  }
  void TearDown() override {
    Conv.DetachEvents();
    Conv.StopTasks();
    Conv.ClearTasks();
  }

  std::string OutFolder() const { return Dir.File("out"); }

  // Runs Source with the record. False when the task was refused up front, with Shown
  // what the user reads; true when it was accepted, with Failure set when it then failed
  // and Log the run's log lines.
  bool Run(const std::string& Source, TOutputOptions Out, std::string& Shown, std::string& Failure, std::string& Log) {
    fs::remove_all(OutFolder());
    fs::create_directory(OutFolder());
    TInputOptions in;
    in.FileName = Source;
    const int index = Conv.AddInputTask(Source, &in);
    if (index < 0 || !Conv.SetTaskOutput(index, Out.FileName, &Out)) {
      Shown = PlainReason(Source, Conv.LastError());
      if (!fs::is_empty(OutFolder())) Failure = "a refused task left a file";
      if (index >= 0) Conv.RemoveTask(index);
      return false;
    }
    TRecorder rec;
    rec.Attach(Conv);
    Conv.StartTasks(1);
    if (!rec.WaitAllDone(300s)) Failure = "did not end in 300 s";
    Conv.StopTasks();
    Conv.DetachEvents();
    for (const TEvent& e : rec.Events()) {
      if (e.Kind == TEvent::Log) Log += e.Text + "\n";
      if (e.Kind == TEvent::End && e.Index == 0 && (!e.Finished || e.Exception))
        Failure = "accepted, then failed: " + PlainReason(Source, e.Text);
    }
    Conv.ClearTasks();
    return true;
  }

  TempFolder Dir;
  TConverter Conv;
};

// The sources are what the cases take them for.
TEST(SourcesCorpus, EachSourceHoldsWhatItsCaseIsAbout) {
  std::string error;
  ASSERT_TRUE(LoadLibrariesForTest(error)) << error;
  auto open = [](const char* Name) {
    TFileReport r = DecodeFile(Media(Name));
    EXPECT_TRUE(r.Opened) << Name << ": " << r.Error;
    EXPECT_EQ(r.DecodeErrors(), 0) << Name;
    return r;
  };
  const TFileReport rotated = open("rotated.mp4"), portrait = open("portrait.mp4");
  ASSERT_EQ(rotated.Tracks(AVMEDIA_TYPE_VIDEO).size(), 1u);
  EXPECT_EQ(rotated.Tracks(AVMEDIA_TYPE_VIDEO)[0]->Rotation, 90);
  EXPECT_NEAR(rotated.Tracks(AVMEDIA_TYPE_VIDEO)[0]->ShownAspect(), 180.0 / 320, 0.01);
  ASSERT_EQ(portrait.Tracks(AVMEDIA_TYPE_VIDEO).size(), 1u);
  EXPECT_EQ(portrait.Tracks(AVMEDIA_TYPE_VIDEO)[0]->Width, 180);
  EXPECT_NEAR(portrait.Tracks(AVMEDIA_TYPE_VIDEO)[0]->ShownAspect(), 180.0 / 320, 0.01);

  const TFileReport cover = open("cover.mp3");
  EXPECT_TRUE(cover.Tracks(AVMEDIA_TYPE_VIDEO).empty());
  ASSERT_NE(cover.Cover(), nullptr);
  EXPECT_EQ(cover.Cover()->Tag("comment"), "Cover (front)");
  for (const char* name : {"cover.mp3", "sound44k.m4a", "sound44k.flac"}) {
    const TFileReport r = open(name);
    EXPECT_EQ(r.Tag("title"), "Test Song") << name;
    EXPECT_EQ(r.Tag("album"), "Samples") << name;
    ASSERT_EQ(r.Tracks(AVMEDIA_TYPE_AUDIO).size(), 1u) << name;
    EXPECT_EQ(r.Tracks(AVMEDIA_TYPE_AUDIO)[0]->SampleRate, 44100) << name;
  }

  const TFileReport song = open("song.opus");
  EXPECT_EQ(song.Tag("title"), "") << "Ogg keeps its tags on the stream";
  ASSERT_EQ(song.Tracks(AVMEDIA_TYPE_AUDIO).size(), 1u);
  EXPECT_EQ(song.Tracks(AVMEDIA_TYPE_AUDIO)[0]->Tag("title"), "Test Song");

  const TFileReport tracks = open("tracks.mkv");
  EXPECT_EQ(tracks.Tag("title"), "Two Tracks");
  ASSERT_EQ(tracks.Tracks(AVMEDIA_TYPE_AUDIO).size(), 2u);
  EXPECT_EQ(tracks.Tracks(AVMEDIA_TYPE_AUDIO)[1]->Tag("language"), "ger");
  EXPECT_EQ(tracks.Tracks(AVMEDIA_TYPE_AUDIO)[1]->Channels, 1);
  ASSERT_EQ(tracks.Tracks(AVMEDIA_TYPE_SUBTITLE).size(), 1u);
  EXPECT_EQ(tracks.Tracks(AVMEDIA_TYPE_SUBTITLE)[0]->Frames, 3);
  ASSERT_EQ(tracks.Chapters.size(), 2u);
  EXPECT_EQ(tracks.Chapters[1].Title, "Ending");

  const TFileReport hlg = open("hlg10.mov");
  ASSERT_EQ(hlg.Tracks(AVMEDIA_TYPE_VIDEO).size(), 1u);
  const TStreamReport& h = *hlg.Tracks(AVMEDIA_TYPE_VIDEO)[0];
  EXPECT_EQ(h.Depth, 10);
  EXPECT_EQ(h.Transfer, AVCOL_TRC_ARIB_STD_B67);
  EXPECT_EQ(h.Primaries, AVCOL_PRI_BT2020);
  EXPECT_EQ(h.Matrix, AVCOL_SPC_BT2020_NCL);

  const TFileReport interlaced = open("interlaced.ts");
  ASSERT_EQ(interlaced.Tracks(AVMEDIA_TYPE_VIDEO).size(), 1u);
  const TStreamReport& i = *interlaced.Tracks(AVMEDIA_TYPE_VIDEO)[0];
  EXPECT_EQ(i.InterlacedFrames, i.Frames);
  EXPECT_EQ(i.TopFieldFirstFrames, i.Frames);
  EXPECT_GT(i.Combing, 3 * kCombed) << Describe(interlaced);

  const TFileReport vfr = open("vfr.mp4");
  ASSERT_EQ(vfr.Tracks(AVMEDIA_TYPE_VIDEO).size(), 1u);
  EXPECT_GT(av_q2d(vfr.Tracks(AVMEDIA_TYPE_VIDEO)[0]->FrameRate), 60) << Describe(vfr);
  EXPECT_NEAR(vfr.Tracks(AVMEDIA_TYPE_VIDEO)[0]->End, 2.0, 0.05) << Describe(vfr);

  const TFileReport late = open("late_sound.mkv");
  ASSERT_EQ(late.Tracks(AVMEDIA_TYPE_AUDIO).size(), 1u);
  ASSERT_EQ(late.Tracks(AVMEDIA_TYPE_VIDEO).size(), 1u);
  EXPECT_NEAR(late.Tracks(AVMEDIA_TYPE_AUDIO)[0]->First - late.Tracks(AVMEDIA_TYPE_VIDEO)[0]->First, 0.3, 0.02)
      << Describe(late);
  EXPECT_NEAR(late.Tracks(AVMEDIA_TYPE_AUDIO)[0]->End, late.Tracks(AVMEDIA_TYPE_VIDEO)[0]->End, kSyncSlack)
      << Describe(late);
}

TEST_P(SourceWithEveryProfile, ConvertsOrIsRefusedInPlainWords) {
  const TSource& source = GetParam();
  const std::string path = Media(source.Name);
  const TFileReport sourceReport = DecodeFile(path);
  ASSERT_TRUE(sourceReport.Opened) << sourceReport.Error;
  const bool sourceHasPicture = !sourceReport.Tracks(AVMEDIA_TYPE_VIDEO).empty();
  const size_t profiles = profiles::TConvertOptions(Dir.Path).Titles().size();
  ASSERT_GE(profiles, 18u);
  for (size_t profile = 0; profile < profiles; ++profile) {
    profiles::TConvertOptions options(Dir.Path);
    options.SelectProfile(int(profile));
    options.OutputFolder = OutFolder();
    const std::string fileType = options.Current().FileType;
    const std::string title = options.Titles()[profile];
    TOutputOptions out = options.BuildOutputOptions({path, ""});
    std::string shown, failure, log;
    TFindings findings;
    const bool accepted = Run(path, out, shown, failure, log);
    findings.Expect(failure.empty(), failure);
    const bool refusalExpected = !sourceHasPicture && NeedsPicture(fileType);
    if (!accepted) {
      findings.Expect(refusalExpected, "refused: " + shown);
      findings.Expect(shown.rfind(path + ": ", 0) == 0, "the refusal does not begin with the file's name");
      const std::string sentence = shown.substr(0, shown.find(" ("));
      for (const char* text : kEngineTexts)
        findings.Expect(sentence.find(text) == std::string::npos, "engine text in the refusal: " + shown);
      if (refusalExpected)
        findings.Expect(shown.find("has no video stream") != std::string::npos, "refused for another reason: " + shown);
    } else {
      findings.Expect(!refusalExpected, "accepted a pair that needs a picture");
      const bool copies = Lower(options.Current().VideoFormat) == "copy";
      if (failure.empty()) Judge(findings, source, sourceReport, out.FileName, fileType, copies);
    }
    const std::string verdict = !findings.Empty() ? "FAIL" : accepted ? "ok" : "refused";
    std::printf("[%s] profile %zu %s: %s%s%s\n", source.Name, profile, title.c_str(), verdict.c_str(),
                findings.Empty() ? "" : ": ", findings.Text().c_str());
    std::fflush(stdout);
    EXPECT_TRUE(findings.Empty()) << "profile " << profile << " (" << title << "): " << findings.Text()
                                  << (accepted && failure.empty() ? "\noutput: " + Describe(DecodeFile(out.FileName))
                                                                  : std::string())
                                  << "\nsource: " << Describe(sourceReport);
  }
}

// Raw engine options as the command line passes them, on the sources they go wrong with:
// DV with late sound, stream copy of a turned picture and of H.264 with B-frames out of
// Matroska, Opus from 44.1 kHz sound.
struct TRawCase {
  const char* Source;
  const char* Options;
  const char* Output;
};
const TRawCase kRawCases[] = {
    {"late_sound.mkv", "target=pal-dv", "late.dv"},
    {"late_sound.mkv", "target=ntsc-dv", "late_ntsc.dv"},
    {"rotated.mp4", "vcodec=copy\nacodec=copy", "turned.mp4"},
    {"rotated.mp4", "vcodec=copy\nacodec=copy", "turned.mkv"},
    {"rotated.mp4", "vcodec=libx264", "turned_h264.mp4"},
    {"tracks.mkv", "vcodec=copy\nacodec=copy", "tracks_copy.mkv"},
    {"tracks.mkv", "vcodec=copy\nacodec=copy", "tracks_copy.mp4"},
    {"sound44k.m4a", "vcodec=libvpx-vp9\nacodec=libopus", "from_m4a.webm"},
    {"sound44k.flac", "vcodec=libvpx-vp9\nacodec=libopus", "from_flac.webm"},
    {"hlg10.mov", "vcodec=libx264", "hlg_h264.mp4"},
};

class RawOptionsOnSource : public SourceWithEveryProfile {};

TEST_F(RawOptionsOnSource, ConvertToFilesThatKeepWhatTheSourceIsAbout) {
  for (const TRawCase& c : kRawCases) {
    const TSource* source = nullptr;
    for (const TSource& s : kSources)
      if (std::string(s.Name) == c.Source) source = &s;
    ASSERT_NE(source, nullptr) << c.Source;
    const std::string path = Media(c.Source);
    TOutputOptions out;
    out.ExtOptions = c.Options;
    out.FileName = OutFolder() + "/" + c.Output;
    std::string shown, failure, log;
    TFindings findings;
    findings.Expect(Run(path, out, shown, failure, log), "refused: " + shown);
    findings.Expect(failure.empty(), failure);
    const std::string options = c.Options;
    if (findings.Empty())
      Judge(findings, *source, DecodeFile(path), out.FileName, fs::path(c.Output).extension().string(),
            options.find("vcodec=copy") != std::string::npos);
    std::string shownOptions = options;
    std::replace(shownOptions.begin(), shownOptions.end(), '\n', ' ');
    std::printf("[raw] %s with %s to %s: %s%s\n", c.Source, shownOptions.c_str(), c.Output,
                findings.Empty() ? "ok" : "FAIL: ", findings.Text().c_str());
    std::fflush(stdout);
    EXPECT_TRUE(findings.Empty()) << c.Source << " to " << c.Output << ": " << findings.Text()
                                  << (fs::exists(out.FileName) ? "\noutput: " + Describe(DecodeFile(out.FileName))
                                                               : std::string());
  }
}

std::string SourceName(const ::testing::TestParamInfo<TSource>& Info) {
  std::string name = Info.param.Name;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Corpus, SourceWithEveryProfile, ::testing::ValuesIn(kSources), SourceName);

}  // namespace
