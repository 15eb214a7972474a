// What streams and facts of a source reach the output: every sound track and subtitle
// the container holds, the cover as a cover, tags, languages and chapters; stream copy
// of H.264 with B-frames whose first packets have no decoding time; sound settings
// fitted to the encoder; DV with sound that starts after the picture. Each output is
// opened and decoded again; nothing is taken from the engine's own report.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/DecodeCheck.h"
#include "engine/EngineJob.h"
#include "engine/OutputRig.h"
#include "media/MediaLibraries.h"

namespace {

// What the container says of itself and its streams.
struct TStreamFacts {
  AVMediaType Type = AVMEDIA_TYPE_UNKNOWN;
  AVCodecID Codec = AV_CODEC_ID_NONE;
  int Disposition = 0;
  int SampleRate = 0;
  std::map<std::string, std::string> Tags;
};
struct TFileFacts {
  bool Opened = false;
  std::map<std::string, std::string> Tags;  // keys in lower case
  std::vector<std::string> Chapters;        // titles
  std::vector<TStreamFacts> Streams;
  int Count(AVMediaType Type) const {
    int n = 0;
    for (const auto& S : Streams) n += S.Type == Type && !(S.Disposition & AV_DISPOSITION_ATTACHED_PIC);
    return n;
  }
  const TStreamFacts* Cover() const {
    for (const auto& S : Streams)
      if (S.Disposition & AV_DISPOSITION_ATTACHED_PIC) return &S;
    return nullptr;
  }
};

std::map<std::string, std::string> TagsOf(const AVDictionary* D) {
  std::map<std::string, std::string> Tags;
  const AVDictionaryEntry* E = nullptr;
  while ((E = lib::av_dict_get(D, "", E, AV_DICT_IGNORE_SUFFIX))) {
    std::string Key = E->key;
    for (char& c : Key) c = char(std::tolower(static_cast<unsigned char>(c)));
    Tags[Key] = E->value;
  }
  return Tags;
}

TFileFacts FactsOf(const std::string& Path) {
  TFileFacts Facts;
  AVFormatContext* Ic = nullptr;
  if (lib::avformat_open_input(&Ic, Path.c_str(), nullptr, nullptr) < 0) return Facts;
  lib::avformat_find_stream_info(Ic, nullptr);
  Facts.Opened = true;
  Facts.Tags = TagsOf(Ic->metadata);
  for (unsigned i = 0; i < Ic->nb_chapters; i++) Facts.Chapters.push_back(TagsOf(Ic->chapters[i]->metadata)["title"]);
  for (unsigned i = 0; i < Ic->nb_streams; i++) {
    const AVStream* St = Ic->streams[i];
    Facts.Streams.push_back({St->codecpar->codec_type, St->codecpar->codec_id, St->disposition,
                             St->codecpar->sample_rate, TagsOf(St->metadata)});
  }
  lib::avformat_close_input(&Ic);
  return Facts;
}

class StreamsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string Error;
    ASSERT_TRUE(LoadLibrariesForTest(Error)) << Error;
  }
  // The shared test media's source; the test is skipped while the generator lacks it.
  static std::string Source(const std::string& Name) {
    const std::string Path = MediaFile(Name);
    return std::filesystem::exists(Path) ? Path : std::string();
  }
  // Converts Input to Name with Options; the output's path, empty on failure (reported).
  std::string Convert(const std::string& Input, const std::string& Name, const OptionList& Options,
                      TEngineJob& Job) {
    const std::string Out = Dir.File(Name);
    EXPECT_TRUE(Job.Input(Input)) << Job.E.LastError();
    EXPECT_TRUE(Job.Output(Out, Options)) << Job.E.LastError();
    Job.Run();
    EXPECT_TRUE(Job.E.IsCompleted()) << Job.E.GetErrorMessage() << "\n" << Job.LogText();
    return Job.E.IsCompleted() ? Out : std::string();
  }
  TScratchDir Dir;
};

#define NEED_SOURCE(Var, Name)                                               \
  const std::string Var = Source(Name);                                      \
  if (Var.empty()) GTEST_SKIP() << Name << " is not among the test media yet"

// A decoded output: every stream decodes without errors to the end of the source (2 s).
void ExpectWhole(const std::string& Path, double Seconds = 2.0) {
  const TFileReport R = DecodeFile(Path);
  ASSERT_TRUE(R.Opened) << Path << ": " << R.Error;
  EXPECT_EQ(R.DecodeErrors(), 0) << Path;
  for (const TStreamReport& S : R.Streams) {
    if (S.Type != AVMEDIA_TYPE_AUDIO && S.Type != AVMEDIA_TYPE_VIDEO) continue;
    if (S.Frames <= 1) continue;  // a cover
    EXPECT_NEAR(S.End, Seconds, 0.15) << Path << " stream of " << S.Codec;
  }
}

// The cover of a tagged MP3 stays a cover (never video), with its picture type where the
// container has one, and the song's tags go along.
TEST_F(StreamsTest, CoverAndTagsOfASongReachEveryContainerThatHasACover) {
  NEED_SOURCE(Song, "cover.mp3");
  struct Case {
    const char* Name;
    OptionList Options;
    bool CoverComment;  // the picture type is kept as the cover's comment
  };
  const Case Cases[] = {
      {"song.mp4", {{"acodec", "aac"}}, false},
      {"song.m4a", {{"acodec", "aac"}}, false},
      {"song.mp3", {}, true},
      {"song.mkv", {}, false},
      {"song.flac", {}, true},  // FLAC's picture block
      {"song.avi", {{"acodec", "libmp3lame"}}, false},  // no cover there: dropped silently
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TEngineJob Job;
    const std::string Out = Convert(Song, C.Name, C.Options, Job);
    if (Out.empty()) continue;
    ExpectWhole(Out);
    const TFileFacts F = FactsOf(Out);
    EXPECT_EQ(F.Count(AVMEDIA_TYPE_VIDEO), 0) << "the cover became video";
    EXPECT_EQ(F.Count(AVMEDIA_TYPE_AUDIO), 1);
    const bool CoverExpected = std::string(C.Name) != "song.avi";
    ASSERT_EQ(F.Cover() != nullptr, CoverExpected);
    if (C.CoverComment) {
      EXPECT_EQ(F.Cover()->Tags.at("comment"), "Cover (front)");
    }
    if (CoverExpected) {
      EXPECT_EQ(F.Tags.count("title") ? F.Tags.at("title") : "", "Test Song");
      EXPECT_EQ(F.Tags.count("artist") ? F.Tags.at("artist") : "", "Tessavid");
      EXPECT_EQ(F.Tags.count("album") ? F.Tags.at("album") : "", "Samples");
    }
  }
}

// Two sound tracks, a subtitle, chapters and a title: containers that hold several tracks
// keep both (each with its language and its own channels), subtitles are converted to the
// container's kind or left out with a note; DV and PSP-style outputs keep one track.
TEST_F(StreamsTest, EverySoundTrackAndSubtitleTheContainerHoldsIsKept) {
  NEED_SOURCE(Tracks, "tracks.mkv");
  struct Case {
    const char* Name;
    OptionList Options;
    int Sound, Subtitles;
    AVCodecID SubtitleCodec;
    bool Chapters;
  };
  const Case Cases[] = {
      {"tracks.mp4", {{"vcodec", "mpeg4"}, {"acodec", "aac"}}, 2, 1, AV_CODEC_ID_MOV_TEXT, true},
      {"tracks.mkv", {{"vcodec", "mpeg4"}, {"acodec", "aac"}}, 2, 1, AV_CODEC_ID_SUBRIP, true},
      {"tracks.webm", {{"vcodec", "libvpx-vp9"}, {"acodec", "libopus"}, {"deadline", "realtime"}}, 2, 1,
       AV_CODEC_ID_WEBVTT, true},
      {"tracks.avi", {{"vcodec", "mpeg4"}, {"acodec", "libmp3lame"}}, 2, 0, AV_CODEC_ID_NONE, false},
      {"tracks.dv", {{"target", "pal-dv"}}, 1, 0, AV_CODEC_ID_NONE, false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TEngineJob Job;
    const std::string Out = Convert(Tracks, C.Name, C.Options, Job);
    if (Out.empty()) continue;
    ExpectWhole(Out);
    const TFileFacts F = FactsOf(Out);
    ASSERT_EQ(F.Count(AVMEDIA_TYPE_AUDIO), C.Sound);
    ASSERT_EQ(F.Count(AVMEDIA_TYPE_SUBTITLE), C.Subtitles);
    if (C.Subtitles) {
      const TStreamFacts* Sub = nullptr;
      for (const auto& S : F.Streams)
        if (S.Type == AVMEDIA_TYPE_SUBTITLE) Sub = &S;
      EXPECT_EQ(Sub->Codec, C.SubtitleCodec);
      EXPECT_EQ(Sub->Tags.count("language") ? Sub->Tags.at("language") : "", "eng");
    } else if (std::string(C.Name) != "tracks.dv") {
      EXPECT_TRUE(Job.Logged("is left out")) << "a dropped subtitle says so";
    }
    if (C.Sound == 2 && std::string(C.Name) != "tracks.avi") {
      std::vector<std::string> Languages;
      for (const auto& S : F.Streams)
        if (S.Type == AVMEDIA_TYPE_AUDIO) Languages.push_back(S.Tags.count("language") ? S.Tags.at("language") : "");
      EXPECT_EQ(Languages, (std::vector<std::string>{"eng", "ger"}));
    }
    if (C.Sound == 2) {  // the commentary keeps its one channel, the main track its two
      const TFileReport R = DecodeFile(Out);
      std::vector<int> Channels;
      for (const auto& S : R.Streams)
        if (S.Type == AVMEDIA_TYPE_AUDIO) Channels.push_back(S.Channels);
      EXPECT_EQ(Channels, (std::vector<int>{2, 1}));
    }
    if (C.Chapters) {
      EXPECT_EQ(F.Chapters, (std::vector<std::string>{"Opening", "Ending"}));
      EXPECT_EQ(F.Tags.count("title") ? F.Tags.at("title") : "", "Two Tracks");
    }
  }
}

// A part of the file (ss, t) ends at t with its subtitles: a cue across either limit is cut
// there, never shown past the last picture. multi.mkv's cues: 0.2-0.7, 0.9-1.4, 1.5-1.9 s
// (the Matroska streams start 21 ms late).
TEST_F(StreamsTest, SubtitleCuesAreCutToThePartConverted) {
  NEED_SOURCE(Multi, "multi.mkv");
  struct Case {
    const char* Name;
    OptionList Input, Output;
    int Cues;
    double FirstCue, Length;  // seconds of output
  } Cases[] = {
      {"end.mkv", {}, {{"t", "1.0"}}, 2, 0.22, 1.0},                    // the second cue cut at 1.0
      {"input-start.mkv", {{"ss", "0.5"}}, {{"t", "0.7"}}, 2, 0.0, 0.7},  // the first from 0, the second to 0.7
      {"output-start.mkv", {}, {{"ss", "0.5"}, {"t", "0.7"}}, 2, 0.0, 0.7},
      {"end.mp4", {}, {{"t", "1.0"}, {"vcodec", "mpeg4"}}, 2, 0.22, 1.0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TEngineJob Job;
    const std::string Out = Dir.File(C.Name);
    ASSERT_TRUE(Job.Input(Multi, C.Input)) << Job.E.LastError();
    ASSERT_TRUE(Job.Output(Out, C.Output)) << Job.E.LastError();
    Job.Run();
    ASSERT_TRUE(Job.E.IsCompleted()) << Job.E.GetErrorMessage();
    const TFileReport R = DecodeFile(Out);
    ASSERT_TRUE(R.Opened) << R.Error;
    const TStreamReport* Sub = R.First(AVMEDIA_TYPE_SUBTITLE);
    ASSERT_NE(Sub, nullptr);
    EXPECT_EQ(Sub->Frames, C.Cues);
    EXPECT_NEAR(Sub->First, C.FirstCue, 0.05);
    EXPECT_LE(Sub->End, C.Length + 0.05) << "a cue runs past the end of the part";
    EXPECT_GT(Sub->End, C.Length - 0.15) << "the cue across the end was dropped, not cut";
    EXPECT_LE(R.Duration, C.Length + 0.1) << "the file lasts past the part";
    for (AVMediaType Type : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}) {
      const TStreamReport* S = R.First(Type);
      ASSERT_NE(S, nullptr);
      EXPECT_NEAR(S->End - S->First, C.Length, 0.1) << S->Codec;
    }
  }
}

// A copy that starts at ss begins at the key frame before it (multi.mkv and clip.mp4 have
// one every 0.48 s, at 0.48 and 0.96 around 0.6 s) and lasts t: its picture and sound
// decode from the first packet, timed from the start of the file.
TEST_F(StreamsTest, ACopyWithAStartBeginsAtTheKeyFrameBeforeIt) {
  NEED_SOURCE(Clip, "clip.mp4");
  NEED_SOURCE(Multi, "multi.mkv");
  struct Case {
    const std::string* Source;
    const char* Name;
    OptionList Options;
  } Cases[] = {
      {&Clip, "copy-part.mp4", {{"vcodec", "copy"}, {"acodec", "copy"}, {"ss", "0.6"}, {"t", "1.0"}}},
      {&Clip, "copy-part.mkv", {{"vcodec", "copy"}, {"acodec", "copy"}, {"ss", "0.6"}, {"t", "1.0"}}},
      {&Multi,
       "copy-all.mkv",
       {{"vcodec", "copy"}, {"acodec", "copy"}, {"scodec", "copy"}, {"ss", "0.6"}, {"t", "1.0"}}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TEngineJob Job;
    const std::string Out = Convert(*C.Source, C.Name, C.Options, Job);
    if (Out.empty()) continue;
    const TFileReport R = DecodeFile(Out);
    ASSERT_TRUE(R.Opened) << R.Error;
    EXPECT_EQ(R.DecodeErrors(), 0);
    const TStreamReport* V = R.First(AVMEDIA_TYPE_VIDEO);
    const TStreamReport* A = R.First(AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(V && A);
    EXPECT_NEAR(V->End - V->First, 1.0, 0.1) << V->Frames << " pictures";
    EXPECT_GE(V->Frames, 23);
    EXPECT_LT(V->First, 0.15) << "the part does not start at the beginning of the file";
    EXPECT_NEAR(double(A->Samples) / A->SampleRate, 1.0, 0.1);
    EXPECT_NEAR(A->End, V->End, 0.1);
    EXPECT_TRUE(Job.Logged("key frame")) << Job.LogText();
  }
}

// The sound's bitstream filters reach every sound track, each with a chain of its own.
TEST_F(StreamsTest, SoundBitstreamFiltersReachEverySoundTrack) {
  NEED_SOURCE(Tracks, "tracks.mkv");
  TOutputRig Rig;
  Rig.ApplyOption("acodec", "copy");
  Rig.ApplyOption("absf", "null");
  ASSERT_TRUE(Rig.OpenInputFile(Tracks)) << Rig.LastError();
  ASSERT_TRUE(Rig.OpenOutputFile(Dir.File("filtered.mkv"))) << Rig.LastError();
  AVFormatContext* Oc = Rig.OutputFiles[0].get();
  std::vector<const AVBSFContext*> Chains;
  for (unsigned i = 0; i < Oc->nb_streams; i++)
    if (Oc->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      ASSERT_EQ(Rig.StreamBitstreamFilters[0][i].size(), 1u) << "sound track at " << i;
      Chains.push_back(Rig.StreamBitstreamFilters[0][i][0].get());
    }
  ASSERT_EQ(Chains.size(), 2u);
  EXPECT_NE(Chains[0], Chains[1]);
}

// H.264 with B-frames out of Matroska: its first packets carry no decoding time. Copied
// into Matroska and MP4, every picture is there and decodes.
TEST_F(StreamsTest, StreamCopyOfBFramesWithoutFirstDecodingTimes) {
  NEED_SOURCE(Tracks, "tracks.mkv");
  const TFileReport Source = DecodeFile(Tracks);
  ASSERT_TRUE(Source.First(AVMEDIA_TYPE_VIDEO));
  for (const char* Name : {"copy.mkv", "copy.mp4"}) {
    SCOPED_TRACE(Name);
    TEngineJob Job;
    const std::string Out = Convert(Tracks, Name, {{"vcodec", "copy"}, {"acodec", "copy"}}, Job);
    if (Out.empty()) continue;
    const TFileReport R = DecodeFile(Out);
    ASSERT_TRUE(R.First(AVMEDIA_TYPE_VIDEO));
    EXPECT_EQ(R.DecodeErrors(), 0);
    EXPECT_EQ(R.First(AVMEDIA_TYPE_VIDEO)->Frames, Source.First(AVMEDIA_TYPE_VIDEO)->Frames);
    EXPECT_EQ(R.Count(AVMEDIA_TYPE_AUDIO), 2);
    EXPECT_NEAR(R.First(AVMEDIA_TYPE_VIDEO)->End, Source.First(AVMEDIA_TYPE_VIDEO)->End, 0.05);
  }
}

// 44.1 kHz sound for an encoder that takes 48 kHz: the source's rate becomes the nearest
// one the encoder takes; a rate the user fixed that it does not take is refused before the
// job, naming the rates it takes.
TEST_F(StreamsTest, SoundSettingsAreFittedToTheEncoder) {
  NEED_SOURCE(Sound, "sound44k.flac");
  {
    TEngineJob Job;
    const std::string Out = Convert(Sound, "sound.webm", {{"acodec", "libopus"}}, Job);
    ASSERT_FALSE(Out.empty());
    ExpectWhole(Out);
    EXPECT_EQ(DecodeFile(Out).First(AVMEDIA_TYPE_AUDIO)->SampleRate, 48000);
  }
  {
    TEngineJob Job;
    ASSERT_TRUE(Job.Input(Sound));
    EXPECT_FALSE(Job.Output(Dir.File("fixed.webm"), {{"acodec", "libopus"}, {"ar", "22050"}}));
    EXPECT_NE(Job.E.LastError().find("does not take a sample rate of 22050 Hz"), std::string::npos)
        << Job.E.LastError();
  }
}

// DV frames carry their sound from the first picture: sound that starts 300 ms after the
// picture is led in by silence, and sound and picture end together.
TEST_F(StreamsTest, DvWithSoundThatStartsLate) {
  NEED_SOURCE(Late, "late_sound.mkv");
  TEngineJob Job;
  const std::string Out = Convert(Late, "late.dv", {{"target", "pal-dv"}}, Job);
  ASSERT_FALSE(Out.empty());
  const TFileReport R = DecodeFile(Out);
  ASSERT_TRUE(R.First(AVMEDIA_TYPE_VIDEO) && R.First(AVMEDIA_TYPE_AUDIO));
  EXPECT_EQ(R.DecodeErrors(), 0);
  EXPECT_NEAR(R.First(AVMEDIA_TYPE_AUDIO)->End, R.First(AVMEDIA_TYPE_VIDEO)->End, 0.1);
}

}  // namespace
