// The list's time left, percentage and pause state, and each row's clock, on event
// sequences played against the status's clock, without a window.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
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
  std::vector<double> checkpoints{0.2, 0.4, 0.6};
  for (const TEvent& e : events) {
    if (e.CurrentMs < 0)
      s.Ended(e.Row, true, false, e.At);
    else
      s.Progress(e.Row, e.CurrentMs, 0, e.At);
    if (checkpoints.empty() || e.At < checkpoints.front() * double(end)) continue;
    const double share = checkpoints.front();
    checkpoints.erase(checkpoints.begin());
    const TListFigures f = s.Figures(e.At);
    const double real = double(end - e.At) / 1000.0;
    EXPECT_LE(std::abs(f.SecondsLeft - real), 0.25 * real)
        << "at " << share * 100 << "% of the run: estimated " << f.SecondsLeft << " s, really " << real << " s";
    if (share == 0.2) {
      int64_t remaining = 0;
      for (size_t i = 0; i < Files.size(); ++i)
        if (int(i) > e.Row) remaining += Files[i].DurationMs;
      // the running row's remainder, from the last report
      if (e.CurrentMs >= 0) remaining += Files[size_t(e.Row)].DurationMs - e.CurrentMs;
      listSpeedError = std::abs(double(remaining) / f.Speed / 1000.0 - real) / real;
    }
  }
  EXPECT_TRUE(checkpoints.empty());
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
  s.Progress(1, 9000, 0, 8000);
  const TRowTiming t = s.RowTiming(1, 8500);
  EXPECT_EQ(t.ElapsedMs, 3500);
  EXPECT_DOUBLE_EQ(t.Speed, 3.0);
  EXPECT_EQ(t.SecondsLeft, 7);  // 21 s of output at 3x, half a second after the report
  EXPECT_EQ(RowTimingText(t), "Elapsed 0:00:03, speed 3.0x, about 0:00:07 left");

  TAvcListModel model;
  TAvcRow row;
  row.InputPath = "/in/a.mp4";
  model.AppendRow(row);
  model.SetState(0, TRowState::Converting);
  model.SetTiming(0, RowTimingText(t));
  const auto tip = [&](int Column) {
    return model.data(model.index(0, Column), Qt::ToolTipRole).toString().toStdString();
  };
  EXPECT_EQ(tip(colInputFile), "/in/a.mp4\nConverting\nElapsed 0:00:03, speed 3.0x, about 0:00:07 left");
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
