// The list's time left, percentage and pause state, and each row's clock, on event
// sequences played against the status's clock, without a window.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <QAction>
#include <QLabel>
#include <QUrl>

#include "AppTestSupport.h"
#include "app/AvcListModel.h"
#include "app/ListStatus.h"
#include "app/frm_ConvertOptions.h"
#include "app/frm_Main.h"
#include "media/MediaLibraries.h"
#include "profiles/IniFile.h"

using namespace app;

namespace {

// A file as the machine converts it: its facts, and the wall time each 100 ms of its
// output takes. The machine's cost follows pixels and samples (sound costing less per
// sample than the estimator assumes), varies along the file as scenes do, and opening a
// file costs a moment before its first output.
struct TSimFile {
  const char* Name;
  int Width, Height;
  double Fps;
  int SampleRate, Channels;
  int64_t DurationMs;
};

constexpr double MachinePixelsPerMs = 60e3;  // 60 Mpixel/s
constexpr double MachineSampleCost = 5;      // a sample costs 5 pixels
constexpr int64_t OpenMs = 300;
constexpr int64_t ReportMs = 500;  // the engine's progress interval

TRowFacts FactsOf(const TSimFile& F, const std::string& Profile = "MP4") {
  TRowFacts facts;
  facts.DurationMs = F.DurationMs;
  facts.PixelsPerSecond = double(F.Width) * F.Height * F.Fps;
  facts.SamplesPerSecond = double(F.SampleRate) * F.Channels;
  facts.Profile = Profile;
  return facts;
}

// Wall ms that output ms [From, From + 100) of F take.
double ChunkCost(const TSimFile& F, int64_t From, int Index) {
  const double work = (double(F.Width) * F.Height * F.Fps + MachineSampleCost * F.SampleRate * F.Channels) / 10.0;
  const double scene = 1.0 + 0.25 * std::sin(6.2832 * (3.0 * double(From) / double(F.DurationMs)) + Index);
  return work * scene / MachinePixelsPerMs;
}

struct TEvent {
  int64_t At;
  int Row;
  int64_t CurrentMs;  // -1: the row ended complete
};

// The events of a run of Files one after another, as the component reports them.
std::vector<TEvent> Play(const std::vector<TSimFile>& Files) {
  std::vector<TEvent> events;
  double now = 0;
  for (int row = 0; row < int(Files.size()); ++row) {
    const TSimFile& f = Files[size_t(row)];
    const double start = now;
    now += OpenMs;
    double nextReport = start + ReportMs;
    for (int64_t ms = 0; ms < f.DurationMs; ms += 100) {
      now += ChunkCost(f, ms, row);
      while (now >= nextReport) {
        events.push_back({int64_t(nextReport), row, ms + 100});
        nextReport += ReportMs;
      }
    }
    events.push_back({int64_t(now), row, -1});
  }
  return events;
}

const TSimFile Small360{"360p, 30 s", 640, 360, 25, 48000, 2, 30000};
const TSimFile Full1080{"1080p, 20 s", 1920, 1080, 30, 48000, 2, 20000};
const TSimFile Tiny240{"240p, 60 s", 320, 240, 15, 22050, 1, 60000};
const TSimFile Hd720{"720p, 40 s", 1280, 720, 25, 44100, 2, 40000};

// The list's time left against what is really left, within 25 %, at 20, 40 and 60 % of a
// run that ends at End; the figures at 20 % go to AtFifth.
class TCheckpoints {
 public:
  explicit TCheckpoints(int64_t End) : End_(End) {}
  void See(const TListStatus& S, const TEvent& E, const std::function<void(const TListFigures&, double)>& AtFifth) {
    if (Left_.empty() || E.At < Left_.front() * double(End_)) return;
    const double share = Left_.front();
    Left_.erase(Left_.begin());
    const TListFigures f = S.Figures(E.At);
    const double real = double(End_ - E.At) / 1000.0;
    EXPECT_LE(std::abs(f.SecondsLeft - real), 0.25 * real)
        << "at " << share * 100 << "% of the run: estimated " << f.SecondsLeft << " s, really " << real << " s";
    if (share == 0.2) AtFifth(f, real);
  }
  ~TCheckpoints() { EXPECT_TRUE(Left_.empty()) << "the run ended before its checkpoints"; }

 private:
  int64_t End_;
  std::vector<double> Left_{0.2, 0.4, 0.6};
};

// Checks that the list's time left from 20 % of the run's time on is within 25 % of what
// is really left; returns the worst error of the whole-run speed alone at 20 %, which the
// lists are chosen to mislead.
double CheckEstimates(const std::vector<TSimFile>& Files) {
  TListStatus s;
  for (const TSimFile& f : Files) s.AddRow(FactsOf(f));
  const std::vector<TEvent> events = Play(Files);
  const int64_t end = events.back().At;
  s.RunStarted(0);
  double listSpeedError = -1;
  TCheckpoints checkpoints(end);
  for (const TEvent& e : events) {
    if (e.CurrentMs < 0)
      s.Ended(e.Row, true, false, e.At);
    else
      s.Progress(e.Row, e.CurrentMs, 0, e.At);
    checkpoints.See(s, e, [&](const TListFigures& f, double real) {
      int64_t remaining = 0;
      for (size_t i = 0; i < Files.size(); ++i)
        if (int(i) > e.Row) remaining += Files[i].DurationMs;
      // the running row's remainder, from the last report
      if (e.CurrentMs >= 0) remaining += Files[size_t(e.Row)].DurationMs - e.CurrentMs;
      listSpeedError = std::abs(double(remaining) / f.Speed / 1000.0 - real) / real;
    });
  }
  return listSpeedError;
}

}  // namespace

// Lists of unlike files in both the orders that mislead one speed for the whole list:
// the harder file last (under-estimated) and the small files last (over-estimated).
TEST(TimeLeft, HoldsForListsOfUnlikeFiles) {
  const struct {
    const char* Order;
    std::vector<TSimFile> Files;
  } lists[] = {
      {"harder last", {Tiny240, Small360, Hd720, Full1080}},
      {"small last", {Full1080, Hd720, Small360, Tiny240}},
      {"mixed", {Small360, Full1080, Tiny240, Hd720}},
  };
  for (const auto& list : lists) {
    SCOPED_TRACE(list.Order);
    const double listSpeedError = CheckEstimates(list.Files);
    if (std::string(list.Order) != "mixed") {
      EXPECT_GT(listSpeedError, 0.25) << "the list's one speed alone would not do";
    }
  }
}

namespace {

// A run of tests/app/data/progress-unlike.txt: its files and the events as they arrived.
struct TRecordedRun {
  std::vector<TRowFacts> Files;
  std::vector<TEvent> Events;
};

std::map<std::string, TRecordedRun> LoadRecording(const std::filesystem::path& Path) {
  std::map<std::string, TRecordedRun> runs;
  std::ifstream in(Path);
  TRecordedRun* run = nullptr;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string first;
    fields >> first;
    if (first == "run") {
      std::string name;
      fields >> name;
      run = &runs[name];
    } else if (!run) {
      ADD_FAILURE() << "an event before its run: " << line;
      break;
    } else if (first == "file") {
      TRowFacts facts;
      int row = -1;
      std::string source;
      fields >> row >> facts.DurationMs >> facts.PixelsPerSecond >> facts.SamplesPerSecond >> source;
      std::getline(fields >> std::ws, facts.Profile);
      EXPECT_EQ(row, int(run->Files.size())) << line;
      run->Files.push_back(facts);
    } else {
      TEvent e{std::stoll(first), -1, -1};
      std::string current;
      fields >> e.Row >> current;
      e.CurrentMs = current == "end" ? -1 : std::stoll(current);
      run->Events.push_back(e);
    }
  }
  return runs;
}

}  // namespace

// The progress of real conversions (scripts/record-progress.sh): a long small-picture
// clip, a short 1080p clip, a sound-only file and a clip of the slower H.265 profile, one
// after another, with the speeds an earlier run of short clips saved. Encoders report
// ahead of their work and catch up at each file's end, and the machine's speed per pixel
// differs with the picture's size: the time left still holds within a quarter of what was
// really left.
TEST(TimeLeft, HoldsOnTheRecordedProgressOfUnlikeFiles) {
  const auto runs = LoadRecording(std::filesystem::path(__FILE__).parent_path() / "data" / "progress-unlike.txt");
  ASSERT_EQ(runs.count("earlier") + runs.count("now"), 2u);
  const TRecordedRun& earlier = runs.at("earlier");
  const TRecordedRun& now = runs.at("now");
  ASSERT_EQ(now.Files.size(), 4u);
  ASSERT_FALSE(now.Events.empty());

  const auto replay = [](const TRecordedRun& Run, TListStatus& S, const std::function<void(const TEvent&)>& After) {
    S.RunStarted(0);
    for (const TEvent& e : Run.Events) {
      if (e.CurrentMs < 0)
        S.Ended(e.Row, true, false, e.At);
      else
        S.Progress(e.Row, e.CurrentMs, 0, e.At);
      After(e);
    }
    S.RunEnded(Run.Events.back().At);
  };
  TListStatus before;
  for (const TRowFacts& f : earlier.Files) before.AddRow(f);
  replay(earlier, before, [](const TEvent&) {});
  const std::map<std::string, double> saved = before.MeasuredRates();
  EXPECT_EQ(saved.count(now.Files[3].Profile), 1u) << "the earlier run measured the slower profile";

  TListStatus s;
  for (TRowFacts f : now.Files) {
    if (const auto rate = saved.find(f.Profile); rate != saved.end()) f.SavedRate = rate->second;
    s.AddRow(f);
  }
  const int64_t end = now.Events.back().At;
  TCheckpoints checkpoints(end);
  replay(now, s, [&](const TEvent& e) {
    checkpoints.See(s, e, [&](const TListFigures& f, double real) {
      // The run's one speed over the output still to make would be far off.
      double remaining = 0;
      for (int row = e.CurrentMs < 0 ? e.Row + 1 : e.Row; row < s.Rows(); ++row)
        remaining += double(now.Files[size_t(row)].DurationMs);
      remaining -= double(std::max<int64_t>(e.CurrentMs, 0));
      EXPECT_GT(std::abs(remaining / f.Speed / 1000.0 - real), 0.25 * real) << "the recording misleads one speed";
    });
  });
}

// Rows not started take the speed of their own profile in this run; a profile this run
// has not measured takes the speed earlier runs saved, and without one the run's speed
// over all profiles.
TEST(TimeLeft, ProfilesShareTheirSpeedAndEarlierRunsFillIn) {
  TListStatus s;
  TRowFacts running = FactsOf(Small360, "MP4");
  TRowFacts sameProfile = FactsOf(Hd720, "MP4");
  TRowFacts saved = FactsOf(Small360, "WebM");
  saved.SavedRate = 65280 / 2.0;  // half the speed this run measures on MP4

  TRowFacts unknown = FactsOf(Small360, "AVI");
  for (const TRowFacts& f : {running, sameProfile, saved, unknown}) s.AddRow(f);
  s.RunStarted(0);
  // 10x on 360p: 6528 units of work (pixels and 8 for each sample) per ms of output
  s.Progress(0, 20000, 0, 2000);
  s.Progress(0, 30000, 0, 3000);
  s.Ended(0, true, false, 3000);
  // 720p, 23746 units a ms: 40 s at 65280 units a ms take 14.6 s; 360p at the saved half
  // speed 6 s; the profile nothing measured at the run's 3 s.
  const struct {
    int Row;
    int Seconds;
  } expected[] = {{1, 15}, {2, 6}, {3, 3}};
  for (const auto& e : expected) EXPECT_EQ(s.RowTiming(e.Row, 3000).SecondsLeft, e.Seconds) << "row " << e.Row;
  EXPECT_EQ(s.Figures(3000).SecondsLeft, 24);
  const auto rates = s.MeasuredRates();
  ASSERT_EQ(rates.size(), 1u);
  EXPECT_NEAR(rates.at("MP4"), 65280, 1);
}

// Speeds go to the user's settings by profile and come back; a title with any characters
// makes a key of its own, and settings that cannot be written change nothing.
TEST(TimeLeft, SpeedsAreKeptInTheUsersSettings) {
  app_test::TProgramFolder folder;
  const profiles::TIniFile settings = folder.Settings();
  EXPECT_EQ(SavedRate(settings, "MP4 = H.264 (phone)"), 0);
  SaveRates(settings, {{"MP4 = H.264 (phone)", 81234.4}, {"WebM", 0.2}, {"", 5}});
  EXPECT_EQ(SavedRate(settings, "MP4 = H.264 (phone)"), 81234);
  EXPECT_EQ(SavedRate(settings, "WebM"), 0) << "a speed below one unit is not kept";
  EXPECT_EQ(SavedRate(settings, "MP4"), 0);
  EXPECT_EQ(SavedRate(settings, ""), 0);
  const profiles::TIniFile unwritable("/proc/tessavid-no-such/Tessavid.ini");
  EXPECT_NO_THROW(SaveRates(unwritable, {{"MP4", 1000}}));
  EXPECT_EQ(SavedRate(unwritable, "MP4"), 0);
}

// The status line while paused, and the list's percentage after failures and stops:
// what ended short counts as far as it got.
TEST(TimeLeft, PausedAndTruePercentage) {
  const struct {
    const char* Case;
    std::function<void(TListStatus&)> Run;
    bool Running;
    const char* Text;
  } cases[] = {
      {"paused", [](TListStatus& s) { s.Progress(0, 8000, 0, 4000); s.Paused(4000); }, true,
       "0 of 2 files done  \u00b7  20%  \u00b7  Paused"},
      {"resumed", [](TListStatus& s) { s.Progress(0, 8000, 0, 4000); s.Paused(4000); s.Resumed(9000); }, true,
       "0 of 2 files done  \u00b7  20%  \u00b7  speed 2.0x  \u00b7  about 0:00:16 left"},
      {"one failed",
       [](TListStatus& s) {
         s.Progress(0, 4000, 0, 2000);
         s.Ended(0, false, true, 2500);
         s.RunEnded(2500);
       },
       false, "0 of 2 files done, 1 failed  \u00b7  10%"},
      {"stopped", [](TListStatus& s) {
         s.Progress(0, 10000, 0, 3000); s.Ended(0, true, false, 3000);
         s.Progress(1, 6000, 0, 5000); s.Ended(1, false, false, 5000); s.RunEnded(5000); },
       false, "1 of 2 files done  \u00b7  40%"},
      {"all done",
       [](TListStatus& s) {
         s.Ended(0, true, false, 3000);
         s.Ended(1, true, false, 9000);
         s.RunEnded(9000);
       },
       false, "2 of 2 files done  \u00b7  100%"},
  };
  for (const auto& c : cases) {
    TListStatus s;
    s.AddRow(10000);
    s.AddRow(30000);
    s.RunStarted(0);
    c.Run(s);
    EXPECT_EQ(StatusText(s.Figures(9000), c.Running).toStdString(), c.Text) << c.Case;
  }
}

// A row's tooltip tells its clock while it has work ahead: elapsed time from its start
// (after the row before it ended), its own speed and its time left.
TEST(TimeLeft, RowsTellTheirOwnClock) {
  TListStatus s;
  s.AddRow(10000);
  s.AddRow(30000);
  s.RunStarted(0);
  EXPECT_EQ(RowTimingText(s.RowTiming(1, 0)), "") << "nothing is known before any speed";
  s.Progress(0, 10000, 0, 4000);
  s.Ended(0, true, false, 5000);
  s.Progress(1, 6000, 0, 7000);  // 3x from its start at 5 s
  s.Progress(1, 24000, 0, 13000);
  const TRowTiming t = s.RowTiming(1, 13500);
  EXPECT_EQ(t.ElapsedMs, 8500);
  EXPECT_DOUBLE_EQ(t.Speed, 3.0);
  EXPECT_EQ(t.SecondsLeft, 2);  // 6 s of output at 3x, half a second after the report
  EXPECT_EQ(RowTimingText(t), "Elapsed 0:00:08, speed 3.0x, about 0:00:02 left");

  TAvcListModel model;
  TAvcRow row;
  row.InputPath = "/in/a.mp4";
  model.AppendRow(row);
  model.SetState(0, TRowState::Converting);
  model.SetTiming(0, RowTimingText(t));
  const auto tip = [&](int Column) {
    return model.data(model.index(0, Column), Qt::ToolTipRole).toString().toStdString();
  };
  EXPECT_EQ(tip(colInputFile), "/in/a.mp4\nConverting\nElapsed 0:00:08, speed 3.0x, about 0:00:02 left");
  model.SetState(0, TRowState::Completed);
  EXPECT_EQ(tip(colProgress), "Completed") << "an ended row tells its outcome only";
}

// The window: a row's tooltip tells its clock while it converts, the status line says
// "Paused" while paused, and a stopped list shows how far it got, not 100%.
TEST(TimeLeftWindow, PausedShowsAndAStopKeepsTheTruePercentage) {
  using namespace std::chrono_literals;
  app_test::TProgramFolder folder;
  TfrmMain::ExitRequested = false;
  auto w = std::make_unique<TfrmMain>(folder.Q());
  w->ShowMessage = [](QMessageBox::Icon, const QString&, const QString&) {};
  w->ConfirmStartProblems = [](const QStringList&) { return true; };
  w->OpenUrl = [](const QUrl&) { return true; };
  const std::string source = folder.Source("clip.avi");
  ASSERT_TRUE(w->Trancor().LoadLibraries(media::LibraryFolder(), true));
  ASSERT_TRUE(w->Trancor().Probe().LoadFile(source));
  {
    TfrmConvertOptions dialog(nullptr, folder.Q());
    dialog.SetProbe(w->Trancor().Probe());
    TInputOptions in;
    TOutputOptions out;
    dialog.BuildOutputOptions(out);
    dialog.BuildInputOptions(in);
    in.ExtOptions = "re";  // the 2 s clip takes about 2 s
    w->AddTask(in, out, false);
    w->Trancor().Probe().Close();
  }
  ASSERT_EQ(w->List().Count(), 1);
  w->Trancor().SetProgressInterval(100);
  w->actStart->trigger();
  const auto progress = [&] { return w->FindRow(0)->Rec.Progress; };
  ASSERT_TRUE(app_test::WaitUntil([&] { return !progress().isEmpty() && progress() != "0%"; }, 30s));
  const QString tip = w->List().data(w->List().index(0, colProgress), Qt::ToolTipRole).toString();
  EXPECT_TRUE(tip.startsWith("Converting\nElapsed 0:00:0")) << tip.toStdString();
  w->actPause->trigger();
  EXPECT_TRUE(w->lblStatus->text().endsWith("Paused")) << w->lblStatus->text().toStdString();
  EXPECT_FALSE(w->lblStatus->text().contains("left")) << w->lblStatus->text().toStdString();
  w->actResume->trigger();
  EXPECT_FALSE(w->lblStatus->text().contains("Paused")) << w->lblStatus->text().toStdString();
  // Stopped late enough for the row's speed to count for the runs to come.
  ASSERT_TRUE(app_test::WaitUntil([&] { return progress().chopped(1).toInt() >= 80; }, 30s));
  w->actStop->trigger();
  ASSERT_TRUE(app_test::WaitUntil([&] { return w->actClear->isEnabled() && !w->actStop->isEnabled(); }, 30s));
  app_test::Pump(100ms);
  const TListFigures f = w->StatusFigures();
  EXPECT_EQ(f.Done, 0);
  EXPECT_GT(f.Percent, 0);
  EXPECT_LT(f.Percent, 100) << w->lblStatus->text().toStdString();
  EXPECT_FALSE(w->lblStatus->text().contains("Paused"));
  EXPECT_TRUE(folder.Settings().SectionExists("Speeds")) << "the run's speed is kept";
  w.reset();
  TfrmMain::ExitRequested = false;
}
