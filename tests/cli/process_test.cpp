// tessavid-cli run as a child process on the generated media: bad arguments, whole
// conversions and their exit status, Ctrl-C, the probe in both forms, the profile list,
// file names that look like library protocols, and a pipe that must not be opened.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "cli/CliProcess.h"
#include "media/AVProbe.h"
#include "media/Helpers.h"
#include "media/MediaLibraries.h"
#include "media/ProbeReport.h"
#include "support/StallingServer.h"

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
  // Each input as given, so that inputs of one name in two folders can be told apart.
  const size_t done1 = r.Out.find("[1/2] " + Media("clip.avi") + ": done -> " + first + " (");
  const size_t done2 = r.Out.find("[2/2] " + Media("clip.mpg") + ": done -> " + second + " (");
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
  // encoder cannot take 1000 Hz, so it is refused when its output is set; video_only.avi
  // has no audio and converts.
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
                       ": the output's sound encoder does not take the sample rate set for it ("),
            std::string::npos)
      << Describe(r);
  EXPECT_NE(r.Out.find("[4/4] " + Media("video_only.avi") + ": done -> "), std::string::npos) << Describe(r);
  EXPECT_FALSE(Reopen(Tmp / "video_only_(new).mp4").empty());
}

// Ctrl-C, a scheduler's SIGTERM and a closed terminal's SIGHUP stop alike: the running
// conversion's part is closed with its trailer and kept under the temporary name, the
// final name is never written, and the exit status is 128 + the signal.
TEST_F(CliProcess, StopSignalsStopCleanlyKeepingThePart) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    TTempFolder tmp;
    // Read at the input's own pace, the two-second clip is still converting when the
    // first progress line shows.
    bool sent = false;
    const TCliResult r = RunCli({"--output-folder", tmp.Path(), "-I", "re=1", Media("clip.avi"), Media("clip.mpg")},
                                "", [&](pid_t Pid, const std::string& Out) {
                                  if (!sent && Out.find("%") != std::string::npos) {
                                    sent = true;
                                    kill(Pid, signal);
                                  }
                                });
    ASSERT_TRUE(sent) << Describe(r);
    EXPECT_EQ(r.Status, 128 + signal) << Describe(r);
    const std::string part = tmp / "clip_(new).mp4.tessavid.part";
    EXPECT_NE(r.Err.find("tessavid-cli: " + Media("clip.avi") + ": stopped; the part converted is kept as " + part +
                         "\n"),
              std::string::npos)
        << Describe(r);
    EXPECT_NE(r.Err.find("tessavid-cli: " + Media("clip.mpg") + ": not started\n"), std::string::npos) << Describe(r);
    EXPECT_EQ(r.Out.find("done"), std::string::npos) << Describe(r);

    EXPECT_FALSE(fs::exists(tmp / "clip_(new).mp4"));
    const auto facts = Reopen(part);  // an mp4 without its trailer would not open
    ASSERT_FALSE(facts.empty());
    EXPECT_GT(facts.at("duration_ms"), 0);
    EXPECT_LT(facts.at("duration_ms"), 1900);
    EXPECT_FALSE(fs::exists(tmp / "clip_(new_1).mp4"));  // the task that never ran
  }
}

// A source that stops sending half-way leaves the conversion waiting on the network:
// SIGTERM still ends it at once, the part converted kept under the temporary name.
TEST_F(CliProcess, SigtermEndsAConversionWaitingOnAStalledSource) {
  test_support::TStallingServer Server(Media("clip.avi"));
  ASSERT_TRUE(Server.Ok());
  std::thread Stopper;
  std::atomic<bool> Sent{false};
  std::chrono::steady_clock::time_point SentAt;
  const TCliResult r = RunCli({"--json", "--output-folder", Tmp.Path(), Server.Url()}, "",
                              [&](pid_t Pid, const std::string&) {
                                if (Stopper.joinable()) return;
                                Stopper = std::thread([&, Pid] {
                                  if (!test_support::WaitUntilWaitingOnTheNetwork(Pid)) return;
                                  SentAt = std::chrono::steady_clock::now();
                                  Sent = true;
                                  kill(Pid, SIGTERM);
                                });
                              },
                              std::chrono::seconds(90));
  const auto EndedAt = std::chrono::steady_clock::now();
  if (Stopper.joinable()) Stopper.join();
  ASSERT_TRUE(Sent) << Describe(r);
  // A hang check: the stop reaches the read within the library's poll of 100 ms.
  EXPECT_LT(EndedAt - SentAt, std::chrono::seconds(5)) << Describe(r);
  EXPECT_EQ(r.Status, 128 + SIGTERM) << Describe(r);
  std::vector<fs::path> Parts;
  for (const auto& Entry : fs::directory_iterator(Tmp.Path()))
    if (Entry.path().string().ends_with(".tessavid.part")) Parts.push_back(Entry.path());
  ASSERT_EQ(Parts.size(), 1u) << Describe(r);
  EXPECT_NE(r.Out.find("\"outcome\":\"stopped\""), std::string::npos) << Describe(r);
  const auto Facts = Reopen(Parts.front().string());
  ASSERT_FALSE(Facts.empty()) << Parts.front();
  EXPECT_GT(Facts.at("duration_ms"), 0);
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

// The --json lines of a run, each read as JSON.
std::vector<TJson> JsonLines(const std::string& Out) {
  std::vector<TJson> lines;
  std::istringstream in(Out);
  for (std::string line; std::getline(in, line);) lines.push_back(TJsonReader(line).Read());
  return lines;
}

// A shard reports its own inputs only, and as the user spelled them: counted in the
// summary, added and ended (not_started after a stop), each log line with its input.
TEST_F(CliProcess, JsonOfAShardReportsItsOwnInputsOnly) {
  const std::vector<std::string> inputs = {"in/a/x.avi", "in/b/x.avi", "in/c/y.avi", "in/d.avi", "in/e.avi",
                                           "in/f/g.avi"};
  for (const std::string& input : inputs) {
    fs::create_directories(fs::path(Tmp / input).parent_path());
    fs::copy_file(Media("one_frame.avi"), Tmp / input);
  }
  std::set<std::string> seen;
  std::string biggest;  // the shard with the most inputs
  std::map<std::string, std::set<std::string>> shards;
  for (const std::string shard : {"0/2", "1/2"}) {
    SCOPED_TRACE(shard);
    const TCliResult r = RunCli({"--json", "-j", "2", "--log-level", "info", "-r", "--shard", shard,
                                 "--output-folder", "out", "in"},
                                Tmp.Path());
    ASSERT_EQ(r.Status, 0) << Describe(r);
    std::vector<TJson> lines;
    ASSERT_NO_THROW(lines = JsonLines(r.Out)) << r.Out;
    std::set<std::string> added, ended;
    std::vector<std::pair<std::string, std::string>> logFiles;  // file, text
    for (const TJson& line : lines) {
      const std::string event = line["event"].Text;
      if (event == "added") added.insert(line["file"].Text);
      if (event == "ended") {
        ended.insert(line["file"].Text);
        EXPECT_EQ(line["outcome"].Text, "done");
        EXPECT_NEAR(line["duration_ms"].Num, 40, 40);
      }
      if (event == "log") {
        std::string file;
        for (const auto& [key, value] : line.Members)
          if (key == "file") file = value.Text;
        logFiles.emplace_back(file, line["text"].Text);
      }
      if (event == "summary") {
        EXPECT_EQ(line["inputs"].Num, double(ended.size())) << r.Out;
      }
    }
    EXPECT_FALSE(logFiles.empty());
    for (const auto& [file, text] : logFiles) {
      EXPECT_EQ(ended.count(file), 1u) << "a log line of no input: " << text;
    }
    EXPECT_EQ(added, ended);
    EXPECT_EQ(lines.back()["event"].Text, "summary");
    for (const std::string& file : ended) EXPECT_TRUE(seen.insert(file).second) << file << " in both shards";
    shards[shard] = ended;
    if (biggest.empty() || ended.size() > shards[biggest].size()) biggest = shard;
  }
  EXPECT_EQ(seen, std::set<std::string>(inputs.begin(), inputs.end()));

  // Stopped while its first input converts: the rest of this shard is not_started, and
  // nothing of the other shard is mentioned.
  fs::remove_all(Tmp / "out");
  for (const std::string& input : inputs) fs::copy_file(Media("clip.avi"), Tmp / input, fs::copy_options::overwrite_existing);
  bool sent = false;
  const TCliResult r = RunCli({"--json", "-I", "re=1", "-r", "--shard", biggest, "--output-folder", "out", "in"},
                              Tmp.Path(), [&](pid_t Pid, const std::string& Out) {
                                if (!sent && Out.find("\"progress\"") != std::string::npos) {
                                  sent = true;
                                  kill(Pid, SIGTERM);
                                }
                              });
  ASSERT_TRUE(sent) << Describe(r);
  EXPECT_EQ(r.Status, 128 + SIGTERM) << Describe(r);
  const std::vector<TJson> lines = JsonLines(r.Out);
  std::map<std::string, std::string> outcomes;
  for (const TJson& line : lines) {
    if (line["event"].Text == "ended") {
      outcomes[line["file"].Text] = line["outcome"].Text;
      if (line["outcome"].Text == "stopped") {
        // What the kept part holds, read again; not the engine's last figure.
        const auto facts = Reopen(line["part"].Text);
        ASSERT_FALSE(facts.empty()) << line["part"].Text;
        EXPECT_EQ(line["duration_ms"].Num, double(facts.at("duration_ms")));
      }
    }
  }
  ASSERT_EQ(outcomes.size(), shards[biggest].size()) << r.Out;
  int stopped = 0;
  for (const auto& [file, outcome] : outcomes) {
    EXPECT_EQ(shards[biggest].count(file), 1u) << file;
    stopped += outcome == "stopped";
    if (outcome != "stopped") {
      EXPECT_EQ(outcome, "not_started");
    }
  }
  EXPECT_EQ(stopped, 1) << r.Out;
  EXPECT_EQ(lines.back()["inputs"].Num, double(shards[biggest].size()));
  EXPECT_EQ(lines.back()["not_started"].Num, double(shards[biggest].size() - 1));
}

// The next input is opened on the main thread while codecs of the running conversions
// open, close and log on theirs: sixteen inputs at two at once all finish.
TEST_F(CliProcess, SixteenInputsAtTwoJobsWithTheLibraryLoggingFinish) {
  std::vector<std::string> args = {"-j", "2", "--log-level", "debug", "--output-folder", Tmp / "out"};
  fs::create_directory(Tmp / "out");
  for (int i = 0; i < 16; ++i) {
    const std::string input = Tmp / ("in" + std::to_string(i) + ".avi");
    fs::copy_file(Media(i % 2 ? "one_frame.avi" : "video_only.avi"), input);
    args.push_back(input);
  }
  const TCliResult r = RunCli(args, "", nullptr, std::chrono::seconds(240));
  ASSERT_FALSE(r.TimedOut) << "hung";
  EXPECT_EQ(r.Status, 0) << r.Status;
  size_t done = 0;
  for (size_t at = r.Out.find(": done -> "); at != std::string::npos; at = r.Out.find(": done -> ", at + 1)) ++done;
  EXPECT_EQ(done, 16u);
}

// Plain progress and end lines name each input as given, under its -r folder.
TEST_F(CliProcess, PlainLinesNameTheInputsAsGiven) {
  for (const char* input : {"in/a/x.avi", "in/b/x.avi"}) {
    fs::create_directories(fs::path(Tmp / input).parent_path());
    fs::copy_file(Media("one_frame.avi"), Tmp / input);
  }
  const TCliResult r = RunCli({"-r", "--output-folder", "out", "./in/"}, Tmp.Path());
  ASSERT_EQ(r.Status, 0) << Describe(r);
  EXPECT_NE(r.Out.find("[1/2] ./in/a/x.avi: done -> "), std::string::npos) << Describe(r);
  EXPECT_NE(r.Out.find("[2/2] ./in/b/x.avi: done -> "), std::string::npos) << Describe(r);
}

TEST_F(CliProcess, ListsTheProfilesWithTheDefaultMarked) {
  const TCliResult r = RunCli({"--list-profiles"});
  ASSERT_EQ(r.Status, 0) << Describe(r);
  EXPECT_EQ(r.Out.rfind("*  0: MP4 MPEG-4 Video (*.mp4)\n   1: iPod MPEG-4 Video (320x240, 4:3)", 0), 0u) << r.Out;
  EXPECT_NE(r.Out.find("\n  17: MPEG-2/SVCD/DVD Video (*.mpg)\n"), std::string::npos) << r.Out;
  EXPECT_EQ(std::count(r.Out.begin(), r.Out.end(), '\n'), 30);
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
