#pragma once
// The status line under the list: files done of all, the list's percentage by duration,
// the speed of this run and the time left, from the rows' progress and a clock.
#include <QString>

#include <cstdint>
#include <vector>

namespace app {

struct TListFigures {
  int Done = 0, Failed = 0, Total = 0;  // rows completed, rows failed, all rows
  int Percent = -1;                     // of the list's duration; -1 unknown
  double Speed = -1;                    // output seconds per second of this run; -1 unknown
  int SecondsLeft = -1;                 // -1 not known yet
  bool operator==(const TListFigures&) const = default;
};

// "2 of 5 files done, 1 failed · 43% · speed 3.1x · about 0:01:20 left"; parts that are
// not known yet are left out, and before a run only the count of files shows.
QString StatusText(const TListFigures& Figures, bool Running);

class TListStatus {
 public:
  // Speed and time left show once the run has measured this long, so that the start of
  // the first file does not give a wild figure.
  static constexpr int64_t SettleMs = 3000;

  void AddRow(int64_t DurationMs);  // 0 or less: unknown
  void RemoveRow(int Row);
  void Clear();
  // Output time of row Row so far; TotalMs above 0 replaces the row's duration.
  void Progress(int Row, int64_t CurrentMs, int64_t TotalMs);
  void Ended(int Row, bool Completed, bool Failed);

  // The run's clock: paused time does not count.
  void RunStarted(int64_t NowMs);
  void Paused(int64_t NowMs);
  void Resumed(int64_t NowMs);
  void RunEnded(int64_t NowMs);

  TListFigures Figures(int64_t NowMs) const;
  int Rows() const { return int(Rows_.size()); }

 private:
  struct TRow {
    int64_t DurationMs = 0;
    int64_t CurrentMs = 0;
    bool Ended = false, Completed = false, Failed = false;
  };
  int64_t ActiveMs(int64_t NowMs) const;

  std::vector<TRow> Rows_;
  int64_t RunStart_ = -1;   // -1: no run yet
  int64_t PausedAt_ = -1;   // -1: not paused
  int64_t PausedMs_ = 0;    // paused time of this run so far
  int64_t EndedAt_ = -1;    // -1: the run goes on
};

}  // namespace app
