#include "app/ListStatus.h"

#include <algorithm>
#include <cmath>

#include "app/AppText.h"

namespace app {

QString StatusText(const TListFigures& F, bool Running) {
  if (F.Total == 0) return {};
  if (!Running && F.Done == 0 && F.Failed == 0)
    return F.Total == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(F.Total);
  QString text = QStringLiteral("%1 of %2 files done").arg(F.Done).arg(F.Total);
  if (F.Failed > 0) text += QStringLiteral(", %1 failed").arg(F.Failed);
  const QString dot = QStringLiteral("  \u00b7  ");
  if (F.Percent >= 0) text += dot + QString::number(F.Percent) + QLatin1Char('%');
  if (Running && F.Speed >= 0) text += dot + QStringLiteral("speed %1x").arg(F.Speed, 0, 'f', 1);
  if (Running && F.SecondsLeft >= 0)
    text += dot + (F.SecondsLeft == 0 ? QStringLiteral("almost done")
                                      : QStringLiteral("about %1 left").arg(FormatDuration(F.SecondsLeft)));
  return text;
}

void TListStatus::AddRow(int64_t DurationMs) { Rows_.push_back({std::max<int64_t>(DurationMs, 0)}); }

void TListStatus::RemoveRow(int Row) {
  if (Row >= 0 && Row < Rows()) Rows_.erase(Rows_.begin() + Row);
}

void TListStatus::Clear() { *this = TListStatus(); }

void TListStatus::Progress(int Row, int64_t CurrentMs, int64_t TotalMs) {
  if (Row < 0 || Row >= Rows()) return;
  if (TotalMs > 0) Rows_[Row].DurationMs = TotalMs;
  Rows_[Row].CurrentMs = std::max<int64_t>(CurrentMs, 0);
}

void TListStatus::Ended(int Row, bool Completed, bool Failed) {
  if (Row < 0 || Row >= Rows()) return;
  TRow& row = Rows_[Row];
  row.Ended = true;
  row.Completed = Completed;
  row.Failed = Failed;
  if (Completed && row.DurationMs > 0) row.CurrentMs = row.DurationMs;
}

void TListStatus::RunStarted(int64_t NowMs) {
  RunStart_ = NowMs;
  PausedAt_ = EndedAt_ = -1;
  PausedMs_ = 0;
}

void TListStatus::Paused(int64_t NowMs) {
  if (RunStart_ >= 0 && PausedAt_ < 0) PausedAt_ = NowMs;
}

void TListStatus::Resumed(int64_t NowMs) {
  if (PausedAt_ < 0) return;
  PausedMs_ += NowMs - PausedAt_;
  PausedAt_ = -1;
}

void TListStatus::RunEnded(int64_t NowMs) {
  Resumed(NowMs);
  if (RunStart_ >= 0 && EndedAt_ < 0) EndedAt_ = NowMs;
}

int64_t TListStatus::ActiveMs(int64_t NowMs) const {
  if (RunStart_ < 0) return 0;
  const int64_t end = EndedAt_ >= 0 ? EndedAt_ : PausedAt_ >= 0 ? PausedAt_ : NowMs;
  return std::max<int64_t>(end - RunStart_ - PausedMs_, 0);
}

TListFigures TListStatus::Figures(int64_t NowMs) const {
  TListFigures f;
  f.Total = Rows();
  int64_t all = 0, through = 0, produced = 0, remaining = 0;
  bool unknownLeft = false;
  for (const TRow& row : Rows_) {
    f.Done += row.Completed;
    f.Failed += row.Failed;
    const int64_t current = row.DurationMs > 0 ? std::min(row.CurrentMs, row.DurationMs) : row.CurrentMs;
    produced += current;
    if (row.DurationMs <= 0) {
      unknownLeft |= !row.Ended;
      continue;
    }
    all += row.DurationMs;
    // A row that ended, however, is through: the list will not come back to it.
    through += row.Ended ? row.DurationMs : current;
    if (!row.Ended) remaining += row.DurationMs - current;
  }
  if (all > 0) f.Percent = int(std::clamp<int64_t>(through * 100 / all, 0, 100));
  const int64_t active = ActiveMs(NowMs);
  if (active >= SettleMs && produced > 0) {
    // The speed of the whole run so far: steady after a few seconds, and the time left is
    // what the remaining durations take at that speed.
    f.Speed = double(produced) / double(active);
    if (!unknownLeft) f.SecondsLeft = int(std::llround(double(remaining) / f.Speed / 1000.0));
  }
  return f;
}

}  // namespace app
