#pragma once
// The status line under the list: files done of all, the list's percentage by duration,
// the speed of this run and the time left, from the rows' progress and a clock.
#include <QString>

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

class TCustomAVProbe;
struct TOutputOptions;

namespace profiles {
class TIniFile;
}

namespace app {

struct TListFigures {
  int Done = 0, Failed = 0, Total = 0;  // rows completed, rows failed, all rows
  int Percent = -1;                     // of the list's duration; -1 unknown
  double Speed = -1;                    // output seconds per second of this run; -1 unknown
  int SecondsLeft = -1;                 // -1 not known yet
  bool Paused = false;                  // the run is paused
  bool operator==(const TListFigures&) const = default;
};

// "2 of 5 files done, 1 failed · 43% · speed 3.1x · about 0:01:20 left"; parts that are
// not known yet are left out, and before a run only the count of files shows. A paused
// run shows "Paused" in place of the speed and the time left.
QString StatusText(const TListFigures& Figures, bool Running);

// One row's own clock for its tooltip; -1 where not known.
struct TRowTiming {
  int64_t ElapsedMs = -1;  // since the row started, paused time left out
  double Speed = -1;       // output seconds per second of this row
  int SecondsLeft = -1;
};

// "Elapsed 0:00:12, speed 2.3x, about 0:00:20 left"; empty before the row started.
QString RowTimingText(const TRowTiming& Timing);

// What the time a file takes depends on: its duration, how much picture and sound a
// second of it holds, and the profile it is converted with.
struct TRowFacts {
  int64_t DurationMs = 0;         // 0 or less: unknown
  double PixelsPerSecond = 0;     // of the video converted, 0 without
  double SamplesPerSecond = 0;    // of the sound converted (all channels), 0 without
  std::string Profile;            // rows of one profile share their speed
  double SavedRate = 0;           // work per ms measured by earlier runs on this profile, 0 none
};

// What converting the input's first picture and sound streams costs per second of it,
// taken from its probe while it is open; 0 for a kind it lacks.
struct TSourceRates {
  double PixelsPerSecond = 0;
  double SamplesPerSecond = 0;  // all channels
};
TSourceRates SourceRatesOf(const TCustomAVProbe& Input);
// The facts of a task's input for Options' profile.
TRowFacts RowFactsOf(const TSourceRates& Input, const TOutputOptions& Options, int64_t DurationMs);
// Speeds of earlier runs, kept by profile in the user's settings.
double SavedRate(const profiles::TIniFile& Settings, const std::string& Profile);
// Stores Rates; a settings file that cannot be written keeps the earlier figures.
void SaveRates(const profiles::TIniFile& Settings, const std::map<std::string, double>& Rates);

class TListStatus {
 public:
  // Speed and time left show once the run has measured this long, so that the start of
  // the first file does not give a wild figure.
  static constexpr int64_t SettleMs = 3000;
  // A row's own speed counts once it has run this long.
  static constexpr int64_t RowSettleMs = 1500;
  // Until it has run this long from its first report, a row's own speed is weighed with
  // what the speed of its profile expects.
  static constexpr double RowTrustMs = 5000;
  // Output ms an encoder of pictures holds ahead of the pictures it has finished: the time
  // a row's reports run ahead of its work, which the end of the row takes back.
  static constexpr double EncoderLeadMs = 1000;
  // A sample of sound counts as this many pixels of picture in the work of a second.
  static constexpr double SampleWork = 8;

  void AddRow(int64_t DurationMs);  // 0 or less: unknown
  void AddRow(const TRowFacts& Facts);
  void RemoveRow(int Row);
  void Clear();
  // Output time of row Row so far; TotalMs above 0 replaces the row's duration. NowMs
  // (the run's clock) times the row; without it only the list's speed is known.
  void Progress(int Row, int64_t CurrentMs, int64_t TotalMs, int64_t NowMs = -1);
  void Ended(int Row, bool Completed, bool Failed, int64_t NowMs = -1);

  // The run's clock: paused time does not count.
  void RunStarted(int64_t NowMs);
  void Paused(int64_t NowMs);
  void Resumed(int64_t NowMs);
  void RunEnded(int64_t NowMs);

  TListFigures Figures(int64_t NowMs) const;
  TRowTiming RowTiming(int Row, int64_t NowMs) const;
  // Work per ms each profile ran at in this run, for the runs to come.
  std::map<std::string, double> MeasuredRates() const;
  int Rows() const { return int(Rows_.size()); }

 private:
  struct TRow {
    TRowFacts Facts;
    int64_t CurrentMs = 0;
    bool Ended = false, Completed = false, Failed = false;
    int64_t StartActive = -1;  // the run's active time when the row started, -1 not yet
    int64_t LastActive = -1;   // at its last progress or its end
    int64_t FirstActive = -1;  // at its first progress with output, and that output's time
    int64_t FirstMs = 0;
    double Work() const;       // per ms of the row's output, 0 unknown
  };
  struct TRates {
    double Work = 0, Media = 0;  // per ms of wall time, 0 unknown
  };
  int64_t ActiveMs(int64_t NowMs) const;
  // Except: a row left out, so that a running row's expectation is of the others.
  TRates RatesOf(const std::string& Profile, bool AnyProfile, const TRow* Except = nullptr) const;
  // Milliseconds row R still needs, -1 unknown; RowSpeed receives its own speed when measured.
  double RowLeftMs(const TRow& R, int64_t Active, double ListSpeed, double* RowSpeed = nullptr) const;

  std::vector<TRow> Rows_;
  std::deque<int64_t> FreedAt_;  // active times at which rows ended, each the start of the next row
  int64_t RunStart_ = -1;   // -1: no run yet
  int64_t PausedAt_ = -1;   // -1: not paused
  int64_t PausedMs_ = 0;    // paused time of this run so far
  int64_t EndedAt_ = -1;    // -1: the run goes on
};

}  // namespace app
