#include "app/AppText.h"

#include <algorithm>

namespace app {

QString FormatSize(int64_t Bytes, const QLocale& Locale) {
  struct Unit {
    int64_t Size;
    const char* Suffix;
  };
  static constexpr Unit Units[] = {{int64_t(1) << 30, " GB"}, {int64_t(1) << 20, " MB"}, {int64_t(1) << 10, " KB"}};
  for (const Unit& unit : Units)
    if (Bytes >= unit.Size) return Locale.toString(double(Bytes) / double(unit.Size), 'f', 2) + unit.Suffix;
  return QString::number(Bytes) + QLatin1Char('B');
}

QString FormatDuration(int Seconds) {
  if (Seconds <= 0) return {};
  return QStringLiteral("%1:%2:%3")
      .arg(Seconds / 3600)
      .arg(Seconds / 60 % 60, 2, 10, QLatin1Char('0'))
      .arg(Seconds % 60, 2, 10, QLatin1Char('0'));
}

QString ProgressText(int CurrentMs, int TotalMs) {
  // 64-bit so that outputs of more than six hours do not overflow the product.
  int64_t percent = TotalMs > 0 ? int64_t(CurrentMs) * 100 / TotalMs : 0;
  return QString::number(std::clamp<int64_t>(percent, 0, 100)) + QLatin1Char('%');
}

QString TaskLogLine(int Index, int LogLevelOrdinal, const QString& Msg) {
  return QStringLiteral("#%1.%2: %3").arg(Index).arg(LogLevelOrdinal).arg(Msg);
}

QString ErrorBoxText(const QString& Message) {
  if (!Message.isEmpty() && Message.back() > QLatin1Char('.')) return Message + QLatin1Char('.');
  return Message;
}

}  // namespace app
