/*
 * Turns sizes, durations, progress and log messages into the main window's texts as plain
 * functions of their arguments, with ElapsedText built on FormatDuration.
 */
#include "app/AppText.h"

#include <QRegularExpression>

#include <algorithm>

namespace app {

QString FormatSize(int64_t Bytes, const QLocale& Locale) {
  struct Unit {
    int64_t Size;
    const char* Suffix;
  };
  static constexpr Unit Units[] = {{int64_t(1) << 30, " GB"}, {int64_t(1) << 20, " MB"}, {int64_t(1) << 10, " KB"}};
  // Units are tried from the largest down: 1536 bytes gives 1.50 KB, while 1023 falls through to
  // "1023B", which the locale does not format.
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

QString ProgressText(int CurrentMs, int TotalMs, int Most) {
  // 64-bit so that outputs of more than six hours do not overflow the product.
  int64_t percent = TotalMs > 0 ? int64_t(CurrentMs) * 100 / TotalMs : 0;
  // Most is itself held to 0..100. 30000 ms of 120000 gives 25%, and a current time past the total
  // stops at Most.
  return QString::number(std::clamp<int64_t>(percent, 0, std::clamp(Most, 0, 100))) + QLatin1Char('%');
}

QString ElapsedText(int CurrentMs) {
  if (CurrentMs < 0) return {};
  return CurrentMs < 1000 ? QStringLiteral("0:00:00") : FormatDuration(CurrentMs / 1000);
}

QString TaskLogLine(int Index, int LogLevelOrdinal, const QString& Msg) {
  qsizetype end = Msg.size();
  while (end > 0 && (Msg[end - 1] == QLatin1Char('\n') || Msg[end - 1] == QLatin1Char('\r'))) --end;
  return QStringLiteral("#%1.%2: %3").arg(Index).arg(LogLevelOrdinal).arg(Msg.left(end));
}

bool ShowsInLog(int LogLevelOrdinal, const QString& Msg) {
  constexpr int InfoOrdinal = 2;  // llInfo: the libraries' information and warnings
  // The log bridge starts a line about a library object with "[name @ address]".
  static const QRegularExpression LibraryObject(QStringLiteral("^\\[[^\\]@]+ @ [0-9A-Fa-f]+\\]"));
  return LogLevelOrdinal != InfoOrdinal || !LibraryObject.match(Msg).hasMatch();
}

QString ErrorBoxText(const QString& Message) {
  // Anything above '.', such as a letter or digit, gets a stop: "Disk full" becomes "Disk full.",
  // while "Done!" stays as it is.
  if (!Message.isEmpty() && Message.back() > QLatin1Char('.')) return Message + QLatin1Char('.');
  return Message;
}

}  // namespace app
