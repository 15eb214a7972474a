// tessavid-cli run as a child process on the generated media: bad arguments, whole
// conversions and their exit status, Ctrl-C, the probe in both forms, the profile list,
// file names that look like library protocols, and a pipe that must not be opened.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

#include "cli/CliProcess.h"
#include "media/AVProbe.h"
#include "media/Helpers.h"
#include "media/MediaLibraries.h"
#include "media/ProbeReport.h"

namespace {

namespace fs = std::filesystem;
using cli_test::Describe;
using cli_test::Media;
using cli_test::RunCli;
using cli_test::TCliResult;
using cli_test::TTempFolder;


class CliProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(LoadMediaLibraries(media::LibraryFolder(), true)) << MediaLibraryError(); }

  // The facts of a file as the probe reads them again: video size, sample rate,
  // channels and duration in ms; empty when it cannot be opened.
  static std::map<std::string, int64_t> Reopen(const std::string& File) {
    TAVProbe probe;
    if (!probe.LoadFile("file:" + File)) return {};
    std::map<std::string, int64_t> facts;
    TFileInfo info;
    probe.GetFileInfo(info);
    facts["duration_ms"] = info.Duration / 1000;
    if (probe.VideoStreamCount() > 0) {
      TVideoStreamInfo video;
      probe.GetVideoStreamInfo(-1, video);
      facts["width"] = video.Width;
      facts["height"] = video.Height;
    }
    if (probe.AudioStreamCount() > 0) {
      TAudioStreamInfo audio;
      probe.GetAudioStreamInfo(-1, audio);
      facts["sample_rate"] = audio.SampleRate;
      facts["channels"] = audio.ChannelCount;
    }
    return facts;
  }

  TTempFolder Tmp;
};

TEST_F(CliProcess, BadArgumentsExitTwoWithAClearMessage) {
  const struct {
    std::vector<std::string> Args;
    std::string Message;
  } cases[] = {
      {{"--frobnicate", "a.avi"}, "tessavid-cli: unknown option '--frobnicate'\n"},
      {{"a.avi", "--size"}, "tessavid-cli: option '--size' needs a value\n"},
      {{"-o", "x.mp4", "a.avi", "b.avi"}, "tessavid-cli: -o names the output of one input only"},
      {{"--size", "640", "a.avi"}, "tessavid-cli: --size: bad value '640': expected WIDTHxHEIGHT"},
      {{"--channels", "6", "a.avi"}, "tessavid-cli: --channels: bad value '6': expected 1 (mono) or 2 (stereo)\n"},
      {{"-p", "No Such Profile", "a.avi"}, "tessavid-cli: unknown profile 'No Such Profile' (see --list-profiles)\n"},
      {{"-p", "1", "--size", "640x480", "a.avi"}, "tessavid-cli: --size: profile 1 (iPod"},
  };
  for (const auto& c : cases) {
    const TCliResult r = RunCli(c.Args);
    EXPECT_EQ(r.Status, 2) << Describe(r);
    EXPECT_EQ(r.Err.rfind(c.Message, 0), 0u) << Describe(r);
    EXPECT_EQ(r.Out, "");
  }
}

TEST_F(CliProcess, ConvertsEachInputInOrderWithTheAdjustedValues) {
  const TCliResult r = RunCli({"--output-folder", Tmp.Path(), "--size", "160x120", "--sample-rate", "22050",
                               "--channels", "1", Media("clip.avi"), Media("clip.mpg")});
  ASSERT_EQ(r.Status, 0) << Describe(r);
  const std::string first = Tmp / "clip_(new).mp4", second = Tmp / "clip_(new_1).mp4";
  const size_t done1 = r.Out.find("[1/2] clip.avi: done -> " + first + " (");
  const size_t done2 = r.Out.find("[2/2] clip.mpg: done -> " + second + " (");
  ASSERT_NE(done1, std::string::npos) << Describe(r);
  ASSERT_NE(done2, std::string::npos) << Describe(r);
  EXPECT_LT(done1, done2);
  // Not a terminal: plain lines only.
  EXPECT_EQ(r.Out.find('\033'), std::string::npos);
  EXPECT_EQ(r.Err, "");

  for (const std::string& output : {first, second}) {
    const auto facts = Reopen(output);
    ASSERT_FALSE(facts.empty()) << output;
    EXPECT_EQ(facts.at("width"), 160);
    EXPECT_EQ(facts.at("height"), 120);
    EXPECT_EQ(facts.at("sample_rate"), 22050);
    EXPECT_EQ(facts.at("channels"), 1);
    EXPECT_NEAR(double(facts.at("duration_ms")), 2000.0, 150.0);
  }
}

TEST_F(CliProcess, RawOutputFollowsOnlyTheEngineOptions) {
  const std::string out = Tmp / "dvd.mpg";
  const TCliResult r = RunCli({"--raw", "-O", "target=pal-dvd", "-o", out, Media("clip.avi")});
  ASSERT_EQ(r.Status, 0) << Describe(r);
  const auto facts = Reopen(out);
  ASSERT_FALSE(facts.empty());
  EXPECT_EQ(facts.at("width"), 720);  // the preset's frame size, not the source's
  EXPECT_EQ(facts.at("height"), 576);
  EXPECT_EQ(facts.at("sample_rate"), 48000);
}

TEST_F(CliProcess, EngineOptionsNothingKnowsOrWithRefusedValuesExitTwoBeforeAnyOutput) {
  const std::string clip = Media("clip.avi");
  const struct {
    std::vector<std::string> Args;
    std::string Message;
  } cases[] = {
      {{"--raw", "-O", "vcodex=mpeg4", "-o", Tmp / "raw.avi", clip},
       "tessavid-cli: unknown option \"vcodex\" (did you mean \"vcodec\"?)\n"},
      {{"--output-folder", Tmp.Path(), "-I", "foo=bar", clip}, "tessavid-cli: unknown option \"foo\"\n"},
      {{"--output-folder", Tmp.Path(), "-O", "b=zzz", clip},
       "tessavid-cli: invalid value \"zzz\" for option \"b\": Invalid argument\n"},
      // Refused by the engine's own handler: a bad argument, not a failed conversion.
      {{"--output-folder", Tmp.Path(), "-O", "s=351x288", clip},
       "tessavid-cli: invalid value \"351x288\" for option \"s\": Frame size must be a multiple of 2\n"},
  };
  for (const auto& c : cases) {
    const TCliResult r = RunCli(c.Args);
    EXPECT_EQ(r.Status, 2) << Describe(r);
    EXPECT_EQ(r.Err, c.Message) << Describe(r);
    EXPECT_EQ(r.Out, "");
    EXPECT_TRUE(fs::is_empty(Tmp.Path())) << "an output was made";
  }

  // A private option of the muxer and a generic codec option still convert.
  const TCliResult r = RunCli({"--output-folder", Tmp.Path(), "-O", "movflags=+faststart", "-O", "g=12", clip});
  ASSERT_EQ(r.Status, 0) << Describe(r);
  EXPECT_EQ(r.Err, "");
  EXPECT_FALSE(Reopen(Tmp / "clip_(new).mp4").empty());
}

TEST_F(CliProcess, RefusedAndFailingTasksExitOneWhileTheOthersConvert) {
  // The directory is refused before anything opens it; clip.avi opens, but its audio
  // encoder cannot take 1000 Hz, so its task fails once it runs; video_only.avi has no
  // audio and converts.
  const TCliResult r = RunCli({"--output-folder", Tmp.Path(), "--sample-rate", "1000", Media("hostile/dir.avi"),
                               Media("clip.avi"), Media("missing.avi"), Media("video_only.avi")});
  EXPECT_EQ(r.Status, 1) << Describe(r);
  // A plain sentence naming the file once, then the engine's text.
  EXPECT_NE(r.Err.find("tessavid-cli: " + Media("hostile/dir.avi") + ": this is a folder, not a media file (is a "
                       "directory)\n"),
            std::string::npos)
      << Describe(r);
  EXPECT_NE(r.Err.find("tessavid-cli: " + Media("missing.avi") + ": the file does not exist ("), std::string::npos)
      << Describe(r);
  EXPECT_NE(r.Err.find("tessavid-cli: " + Media("clip.avi") +
                       ": the output's encoder does not accept this file's picture size, frame rate or sound "
                       "settings (Error while opening codec"),
            std::string::npos)
      << Describe(r);
  EXPECT_NE(r.Out.find("[4/4] video_only.avi: done -> "), std::string::npos) << Describe(r);
  EXPECT_FALSE(Reopen(Tmp / "video_only_(new).mp4").empty());
}

TEST_F(CliProcess, CtrlCStopsCleanlyWithTheTrailerWritten) {
  // Read at the input's own pace, the two-second clip is still converting when the
  // first progress line shows.
  bool sent = false;
  const TCliResult r = RunCli({"--output-folder", Tmp.Path(), "-I", "re=1", Media("clip.avi"), Media("clip.mpg")}, "",
                              [&](pid_t Pid, const std::string& Out) {
                                if (!sent && Out.find("%") != std::string::npos) {
                                  sent = true;
                                  kill(Pid, SIGINT);
                                }
                              });
  ASSERT_TRUE(sent) << Describe(r);
  EXPECT_EQ(r.Status, 130) << Describe(r);
  EXPECT_NE(r.Err.find("tessavid-cli: " + Media("clip.avi") + ": stopped\n"), std::string::npos) << Describe(r);
  EXPECT_NE(r.Err.find("tessavid-cli: " + Media("clip.mpg") + ": not started\n"), std::string::npos) << Describe(r);
  EXPECT_EQ(r.Out.find("done"), std::string::npos) << Describe(r);

  const auto facts = Reopen(Tmp / "clip_(new).mp4");  // an mp4 without its trailer would not open
  ASSERT_FALSE(facts.empty());
  EXPECT_GT(facts.at("duration_ms"), 0);
  EXPECT_LT(facts.at("duration_ms"), 1900);
  EXPECT_FALSE(fs::exists(Tmp / "clip_(new_1).mp4"));  // the empty output of the task that never ran
}

// ---- a minimal JSON reader: enough to tell valid JSON and to look values up ----

struct TJson {
  enum TKind { Null, Bool, Number, String, Array, Object } Kind = Null;
  double Num = 0;
  std::string Text;
  std::vector<TJson> Items;
  std::vector<std::pair<std::string, TJson>> Members;

  const TJson& operator[](const std::string& Key) const {
    for (const auto& [k, v] : Members)
      if (k == Key) return v;
    throw std::out_of_range("no member " + Key);
  }
};

class TJsonReader {
 public:
  explicit TJsonReader(const std::string& Text) : S_(Text) {}

  // The whole text as one value; throws std::runtime_error on anything not JSON.
  TJson Read() {
    TJson v = Value();
    Blanks();
    if (P_ != S_.size()) Fail("text after the value");
    return v;
  }

 private:
  [[noreturn]] void Fail(const std::string& What) { throw std::runtime_error(What + " at " + std::to_string(P_)); }
  void Blanks() {
    while (P_ < S_.size() && std::string_view(" \t\r\n").find(S_[P_]) != std::string_view::npos) ++P_;
  }
  bool Take(char C) {
    Blanks();
    if (P_ < S_.size() && S_[P_] == C) return ++P_, true;
    return false;
  }
  void Expect(char C) {
    if (!Take(C)) Fail(std::string("expected ") + C);
  }
  bool Word(const char* W) {
    const size_t n = std::strlen(W);
    if (S_.compare(P_, n, W) != 0) return false;
    P_ += n;
    return true;
  }

  TJson Value() {
    Blanks();
    if (P_ >= S_.size()) Fail("no value");
    TJson v;
    const char c = S_[P_];
    if (c == '{') {
      v.Kind = TJson::Object;
      ++P_;
      if (Take('}')) return v;
      do {
        Blanks();
        std::string key = StringBody();
        Expect(':');
        v.Members.emplace_back(key, Value());
      } while (Take(','));
      Expect('}');
    } else if (c == '[') {
      v.Kind = TJson::Array;
      ++P_;
      if (Take(']')) return v;
      do v.Items.push_back(Value());
      while (Take(','));
      Expect(']');
    } else if (c == '"') {
      v.Kind = TJson::String;
      v.Text = StringBody();
    } else if (Word("null")) {
      v.Kind = TJson::Null;
    } else if (Word("true") || Word("false")) {
      v.Kind = TJson::Bool;
    } else {
      v.Kind = TJson::Number;
      const size_t start = P_;
      if (S_[P_] == '-') ++P_;
      if (P_ >= S_.size() || !std::isdigit(static_cast<unsigned char>(S_[P_]))) Fail("bad number");
      if (S_[P_] == '0' && P_ + 1 < S_.size() && std::isdigit(static_cast<unsigned char>(S_[P_ + 1])))
        Fail("leading zero");
      while (P_ < S_.size() && (std::isdigit(static_cast<unsigned char>(S_[P_])) ||
                                std::string_view(".eE+-").find(S_[P_]) != std::string_view::npos))
        ++P_;
      v.Num = std::stod(S_.substr(start, P_ - start));
    }
    return v;
  }

  std::string StringBody() {
    if (P_ >= S_.size() || S_[P_] != '"') Fail("expected a string");
    std::string out;
    for (++P_; P_ < S_.size() && S_[P_] != '"'; ++P_) {
      if (static_cast<unsigned char>(S_[P_]) < 0x20) Fail("control character in a string");
      if (S_[P_] != '\\') {
        out += S_[P_];
        continue;
      }
      if (++P_ >= S_.size()) break;
      if (S_[P_] == 'u') {
        if (P_ + 4 >= S_.size()) Fail("short escape");
        P_ += 4;
        out += '?';
      } else if (std::string_view("\"\\/bfnrt").find(S_[P_]) == std::string_view::npos) {
        Fail("bad escape");
      } else {
        out += S_[P_];
      }
    }
    if (P_ >= S_.size()) Fail("unterminated string");
    ++P_;
    return out;
  }

  const std::string& S_;
  size_t P_ = 0;
};

TEST_F(CliProcess, ProbeAsTextAndAsJson) {
  const std::string file = Media("multi.mkv");
  TAVProbe probe;
  ASSERT_TRUE(probe.LoadFile(file));

  const TCliResult text = RunCli({"--probe", file});
  ASSERT_EQ(text.Status, 0) << Describe(text);
  EXPECT_EQ(text.Out, media::ProbeReport(probe));
  EXPECT_NE(text.Out.find("stream: 3\n  kind: subtitle\n"), std::string::npos);

  const TCliResult json = RunCli({"--probe", file, "--json"});
  ASSERT_EQ(json.Status, 0) << Describe(json);
  TJson root;
  ASSERT_NO_THROW(root = TJsonReader(json.Out).Read()) << json.Out;
  EXPECT_EQ(root["format"].Text, "matroska,webm");
  EXPECT_EQ(root["size"].Num, double(media::FileSizeOf(file)));
  EXPECT_NEAR(root["duration"].Num, 2.0, 0.1);
  EXPECT_EQ(root["bit_rate"].Kind, TJson::Number);
  const TJson& streams = root["streams"];
  ASSERT_EQ(streams.Items.size(), 4u);
  EXPECT_EQ(streams.Items[0]["kind"].Text, "video");
  EXPECT_EQ(streams.Items[0]["size"].Text, "320x240");
  EXPECT_EQ(streams.Items[0]["frame_rate"].Text, "25");
  EXPECT_EQ(streams.Items[2]["index"].Num, 2);
  EXPECT_EQ(streams.Items[2]["sample_rate"].Num, 48000);
  EXPECT_EQ(streams.Items[2]["channels"].Num, 2);
  EXPECT_EQ(streams.Items[2]["language"].Text, "fre");
  EXPECT_EQ(streams.Items[3]["codec"].Text, "subrip");

  const TCliResult bad = RunCli({"--probe", Media("hostile/random.avi"), "--json"});
  EXPECT_EQ(bad.Status, 1) << Describe(bad);
  EXPECT_EQ(bad.Out, "");
  EXPECT_EQ(bad.Err.rfind("tessavid-cli: " + Media("hostile/random.avi") + ": ", 0), 0u) << Describe(bad);
}

TEST_F(CliProcess, ListsTheProfilesWithTheDefaultMarked) {
  const TCliResult r = RunCli({"--list-profiles"});
  ASSERT_EQ(r.Status, 0) << Describe(r);
  EXPECT_EQ(r.Out.rfind("*  0: MP4 MPEG-4 Video (*.mp4)\n   1: iPod MPEG-4 Video (320x240, 4:3)", 0), 0u) << r.Out;
  EXPECT_NE(r.Out.find("\n  17: MPEG-2/SVCD/DVD Video (*.mpg)\n"), std::string::npos) << r.Out;
  EXPECT_EQ(std::count(r.Out.begin(), r.Out.end(), '\n'), 18);
}

TEST_F(CliProcess, FileNamesThatLookLikeProtocolsAreFiles) {
  for (const char* name : {"pipe:clip.avi", "http:clip.avi", "file:clip.avi"})
    fs::copy_file(Media("clip.avi"), Tmp / name);
  const TCliResult r = RunCli({"pipe:clip.avi", "http:clip.avi", "file:clip.avi"}, Tmp.Path());
  ASSERT_EQ(r.Status, 0) << Describe(r);
  for (const char* output : {"pipe:clip_(new).mp4", "http:clip_(new).mp4", "file:clip_(new).mp4"})
    EXPECT_FALSE(Reopen(Tmp / output).empty()) << output;

  const TCliResult probe = RunCli({"--probe", "pipe:clip.avi"}, Tmp.Path());
  ASSERT_EQ(probe.Status, 0) << Describe(probe);
  EXPECT_EQ(probe.Out.rfind("format: avi\n", 0), 0u) << probe.Out;
}

TEST_F(CliProcess, PipesAreRefusedWithoutOpeningThem) {
  // Opening a FIFO that no one writes would block for ever.
  ASSERT_EQ(mkfifo((Tmp / "live.avi").c_str(), 0600), 0);
  const TCliResult convert = RunCli({Tmp / "live.avi"}, "", nullptr, std::chrono::seconds(30));
  ASSERT_FALSE(convert.TimedOut);
  EXPECT_EQ(convert.Status, 1) << Describe(convert);
  EXPECT_EQ(convert.Err, "tessavid-cli: " + Tmp / "live.avi" + ": is a pipe, not a regular file\n");

  const TCliResult probe = RunCli({"--probe", Tmp / "live.avi"}, "", nullptr, std::chrono::seconds(30));
  ASSERT_FALSE(probe.TimedOut);
  EXPECT_EQ(probe.Status, 1) << Describe(probe);
  EXPECT_EQ(probe.Err, "tessavid-cli: " + Tmp / "live.avi" + ": is a pipe, not a regular file\n");
}

}  // namespace
