#include "app/ListStatus.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <stdexcept>

#include "app/AppText.h"
#include "component/TaskOptions.h"
#include "media/AVProbe.h"
#include "profiles/IniFile.h"

namespace app {
namespace {

constexpr std::string_view SpeedsSection = "Speeds";

// A profile's title as a settings key: letters, digits, ".", "-" and "_" only.
std::string RateKey(const std::string& Profile) {
  std::string key = Profile;
  for (char& c : key)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_')) c = '_';
  return key;
}

}  // namespace

QString StatusText(const TListFigures& F, bool Running) {
  if (F.Total == 0) return {};
  if (!Running && F.Done == 0 && F.Failed == 0)
    return F.Total == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(F.Total);
  QString text = QStringLiteral("%1 of %2 files done").arg(F.Done).arg(F.Total);
  if (F.Failed > 0) text += QStringLiteral(", %1 failed").arg(F.Failed);
  const QString dot = QStringLiteral("  \u00b7  ");
  if (F.Percent >= 0) text += dot + QString::number(F.Percent) + QLatin1Char('%');
  if (Running && F.Paused) return text + dot + QStringLiteral("Paused");
  if (Running && F.Speed >= 0) text += dot + QStringLiteral("speed %1x").arg(F.Speed, 0, 'f', 1);
  if (Running && F.SecondsLeft >= 0)
    text += dot + (F.SecondsLeft == 0 ? QStringLiteral("almost done")
                                      : QStringLiteral("about %1 left").arg(FormatDuration(F.SecondsLeft)));
  return text;
}

QString RowTimingText(const TRowTiming& T) {
  const QString left = T.SecondsLeft <= 0 ? QStringLiteral("almost done")
                                          : QStringLiteral("about %1 left").arg(FormatDuration(T.SecondsLeft));
  if (T.ElapsedMs < 0)
    return T.SecondsLeft > 0 ? QStringLiteral("About %1 to convert").arg(FormatDuration(T.SecondsLeft)) : QString();
  QString text = QStringLiteral("Elapsed ") + ElapsedText(int(std::min<int64_t>(T.ElapsedMs, INT_MAX)));
  if (T.Speed >= 0) text += QStringLiteral(", speed %1x").arg(T.Speed, 0, 'f', 1);
  if (T.SecondsLeft >= 0) text += QStringLiteral(", ") + left;
  return text;
}

TSourceRates SourceRatesOf(const TCustomAVProbe& Input) {
  TSourceRates rates;
  if (!Input.Context()) return rates;
  try {
    if (Input.VideoStreamCount() > 0) {
      TVideoStreamInfo video;
      Input.GetVideoStreamInfo(-1, video);
      const double rate = video.FrameRateNum > 0 && video.FrameRateDen > 0
                              ? double(video.FrameRateNum) / video.FrameRateDen
                              : 25.0;
      if (video.Width > 0 && video.Height > 0) rates.PixelsPerSecond = double(video.Width) * video.Height * rate;
    }
    if (Input.AudioStreamCount() > 0) {
      TAudioStreamInfo audio;
      Input.GetAudioStreamInfo(-1, audio);
      if (audio.SampleRate > 0) rates.SamplesPerSecond = double(audio.SampleRate) * std::max(audio.ChannelCount, 1);
    }
  } catch (const std::exception&) {
    // a probe that cannot describe the input leaves the list's own speed to estimate it
  }
  return rates;
}

TRowFacts RowFactsOf(const TSourceRates& Input, const TOutputOptions& Options, int64_t DurationMs) {
  TRowFacts facts;
  facts.DurationMs = std::max<int64_t>(DurationMs, 0);
  facts.Profile = !Options.ProfileTitle.empty()
                      ? Options.ProfileTitle
                      : Options.FileFormat + '/' + Options.VideoCodec + '/' + Options.AudioCodec;
  if (!Options.DisableVideo) facts.PixelsPerSecond = Input.PixelsPerSecond;
  if (!Options.DisableAudio) facts.SamplesPerSecond = Input.SamplesPerSecond;
  return facts;
}

double SavedRate(const profiles::TIniFile& Settings, const std::string& Profile) {
  if (Profile.empty()) return 0;
  try {
    return std::max(Settings.ReadInteger(SpeedsSection, RateKey(Profile), 0), 0);
  } catch (const std::exception&) {
    return 0;
  }
}

void SaveRates(const profiles::TIniFile& Settings, const std::map<std::string, double>& Rates) {
  for (const auto& [profile, rate] : Rates) {
    if (profile.empty() || !(rate >= 1)) continue;
    try {
      const double stored = std::min(std::round(rate), double(INT32_MAX));
      Settings.WriteInteger(SpeedsSection, RateKey(profile), int32_t(stored));
    } catch (const std::exception&) {
      return;  // the next run measures afresh
    }
  }
}

double TListStatus::TRow::Work() const {
  return (Facts.PixelsPerSecond + SampleWork * Facts.SamplesPerSecond) / 1000.0;
}

void TListStatus::AddRow(int64_t DurationMs) {
  TRowFacts facts;
  facts.DurationMs = DurationMs;
  AddRow(facts);
}

void TListStatus::AddRow(const TRowFacts& Facts) {
  TRow row;
  row.Facts = Facts;
  row.Facts.DurationMs = std::max<int64_t>(Facts.DurationMs, 0);
  Rows_.push_back(row);
}

void TListStatus::RemoveRow(int Row) {
  if (Row >= 0 && Row < Rows()) Rows_.erase(Rows_.begin() + Row);
}

void TListStatus::Clear() { *this = TListStatus(); }

void TListStatus::Progress(int Row, int64_t CurrentMs, int64_t TotalMs, int64_t NowMs) {
  if (Row < 0 || Row >= Rows()) return;
  TRow& row = Rows_[Row];
  if (TotalMs > 0) row.Facts.DurationMs = TotalMs;
  row.CurrentMs = std::max<int64_t>(CurrentMs, 0);
  if (NowMs < 0 || RunStart_ < 0 || row.Ended) return;
  const int64_t active = ActiveMs(NowMs);
  // A row starts when the run does or when an earlier row frees its place.
  if (row.StartActive < 0) {
    row.StartActive = FreedAt_.empty() ? 0 : FreedAt_.front();
    if (!FreedAt_.empty()) FreedAt_.pop_front();
  }
  if (row.FirstActive < 0 && row.CurrentMs > 0) {
    row.FirstActive = active;
    row.FirstMs = row.CurrentMs;
  }
  row.LastActive = active;
}

void TListStatus::Ended(int Row, bool Completed, bool Failed, int64_t NowMs) {
  if (Row < 0 || Row >= Rows()) return;
  TRow& row = Rows_[Row];
  if (row.Ended) return;
  row.Ended = true;
  row.Completed = Completed;
  row.Failed = Failed;
  if (Completed && row.Facts.DurationMs > 0) row.CurrentMs = row.Facts.DurationMs;
  if (NowMs < 0 || RunStart_ < 0) return;
  const int64_t active = ActiveMs(NowMs);
  if (row.StartActive < 0) {
    row.StartActive = FreedAt_.empty() ? 0 : FreedAt_.front();
    if (!FreedAt_.empty()) FreedAt_.pop_front();
  }
  if (Completed) row.LastActive = active;
  FreedAt_.push_back(active);
}

void TListStatus::RunStarted(int64_t NowMs) {
  RunStart_ = NowMs;
  PausedAt_ = EndedAt_ = -1;
  PausedMs_ = 0;
  FreedAt_.clear();
  for (TRow& row : Rows_)
    if (!row.Ended) row.StartActive = row.LastActive = row.FirstActive = -1;
}

void TListStatus::Paused(int64_t NowMs) {
  if (RunStart_ >= 0 && PausedAt_ < 0 && EndedAt_ < 0) PausedAt_ = NowMs;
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

// The speed rows of Profile (of any profile) ran at: the work they did over the time they
// took, their start included, so that a file's opening counts as the files to come will.
TListStatus::TRates TListStatus::RatesOf(const std::string& Profile, bool AnyProfile, const TRow* Except) const {
  double work = 0, workMs = 0, media = 0, mediaMs = 0;
  for (const TRow& row : Rows_) {
    if (&row == Except || (!AnyProfile && row.Facts.Profile != Profile)) continue;
    const int64_t took = row.LastActive - row.StartActive;
    if (row.StartActive < 0 || took <= 0 || row.CurrentMs <= 0) continue;
    media += double(row.CurrentMs);
    mediaMs += double(took);
    if (row.Work() > 0) {
      work += row.Work() * double(row.CurrentMs);
      workMs += double(took);
    }
  }
  TRates rates;
  if (mediaMs >= RowSettleMs) rates.Media = media / mediaMs;
  if (workMs >= RowSettleMs) rates.Work = work / workMs;
  return rates;
}

double TListStatus::RowLeftMs(const TRow& R, int64_t Active, double ListSpeed, double* RowSpeed) const {
  if (R.Ended) return 0;
  if (R.Facts.DurationMs <= 0) return -1;
  const double left = double(R.Facts.DurationMs - std::min(R.CurrentMs, R.Facts.DurationMs));
  // Rows not started at the speed of their profile in this run, of earlier runs, of the
  // whole run.
  const auto expected = [&]() -> double {
    const double work = R.Work();
    const TRates own = RatesOf(R.Facts.Profile, false, &R);
    if (work > 0 && own.Work > 0) return left * work / own.Work;
    if (work > 0 && R.Facts.SavedRate > 0) return left * work / R.Facts.SavedRate;
    if (own.Media > 0) return left / own.Media;
    const TRates any = RatesOf({}, true, &R);
    if (work > 0 && any.Work > 0) return left * work / any.Work;
    if (any.Media > 0) return left / any.Media;
    return ListSpeed > 0 ? left / ListSpeed : -1;
  };
  if (R.StartActive < 0 || R.LastActive - R.StartActive < RowSettleMs || R.CurrentMs <= 0) return expected();
  // A running row goes on at its own speed, from its last report on. Encoders of pictures
  // take them in ahead of what they finish: the reports run ahead of the work done, by a
  // lead the row pays back at its end (about a second of output, or what the first report
  // ran ahead of the row's speed). So the speed is taken from the first report on.
  const int64_t measured = R.LastActive - R.FirstActive;
  double speed = double(R.CurrentMs) / double(R.LastActive - R.StartActive);
  double lead = R.Facts.PixelsPerSecond > 0 ? EncoderLeadMs : 0;
  if (R.FirstActive >= R.StartActive && measured >= RowSettleMs && R.CurrentMs > R.FirstMs) {
    speed = double(R.CurrentMs - R.FirstMs) / double(measured);
    lead = std::max(lead, double(R.FirstMs) - speed * double(R.FirstActive - R.StartActive));
  }
  if (RowSpeed) *RowSpeed = speed;
  double own = (left + lead) / speed;
  // A speed measured over a short while swings with the scenes: until the row has run
  // RowTrustMs it is weighed with what its profile's speed expects.
  if (const double trust = std::clamp(double(measured) / RowTrustMs, 0.0, 1.0); trust < 1)
    if (const double prior = expected(); prior >= 0) own = trust * own + (1 - trust) * prior;
  return std::max(own - double(Active - R.LastActive), 0.0);
}

TListFigures TListStatus::Figures(int64_t NowMs) const {
  TListFigures f;
  f.Total = Rows();
  f.Paused = PausedAt_ >= 0 && EndedAt_ < 0;
  int64_t all = 0, through = 0, produced = 0;
  for (const TRow& row : Rows_) {
    f.Done += row.Completed;
    f.Failed += row.Failed;
    const int64_t duration = row.Facts.DurationMs;
    const int64_t current = duration > 0 ? std::min(row.CurrentMs, duration) : row.CurrentMs;
    produced += current;
    if (duration <= 0) continue;
    all += duration;
    // What failed or was stopped counts as far as it got: the list ends short of 100%.
    through += row.Completed ? duration : current;
  }
  if (all > 0) f.Percent = int(std::clamp<int64_t>(through * 100 / all, 0, 100));
  const int64_t active = ActiveMs(NowMs);
  if (active < SettleMs || produced <= 0) return f;
  f.Speed = double(produced) / double(active);
  // Rows running side by side share the machine: the list takes the sum of what its rows
  // need over the rows running, but no less than its slowest running row.
  double sum = 0, longest = 0;
  int running = 0;
  for (const TRow& row : Rows_) {
    if (row.Ended) continue;
    const double left = RowLeftMs(row, active, f.Speed);
    if (left < 0) return f;
    sum += left;
    if (row.StartActive >= 0) {
      ++running;
      longest = std::max(longest, left);
    }
  }
  f.SecondsLeft = int(std::llround(std::max(longest, sum / std::max(running, 1)) / 1000.0));
  return f;
}

TRowTiming TListStatus::RowTiming(int Row, int64_t NowMs) const {
  TRowTiming t;
  if (Row < 0 || Row >= Rows()) return t;
  const TRow& row = Rows_[Row];
  const int64_t active = ActiveMs(NowMs);
  if (row.StartActive >= 0) {
    const int64_t until = row.Ended ? std::max(row.LastActive, row.StartActive) : active;
    t.ElapsedMs = std::max<int64_t>(until - row.StartActive, 0);
    if (row.LastActive > row.StartActive && row.CurrentMs > 0)
      t.Speed = double(row.CurrentMs) / double(row.LastActive - row.StartActive);
  }
  if (!row.Ended && RunStart_ >= 0) {
    const double left = RowLeftMs(row, active, -1);
    if (left >= 0) t.SecondsLeft = int(std::llround(left / 1000.0));
  }
  return t;
}

std::map<std::string, double> TListStatus::MeasuredRates() const {
  std::map<std::string, double> rates;
  for (const TRow& row : Rows_)
    if (!row.Facts.Profile.empty() && !rates.count(row.Facts.Profile))
      if (const double work = RatesOf(row.Facts.Profile, false).Work; work > 0) rates[row.Facts.Profile] = work;
  return rates;
}

}  // namespace app
