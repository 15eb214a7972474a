#pragma once
// Texts the main window shows, made by plain functions so that they can be checked
// without a window.
#include <QLocale>
#include <QString>

#include <cstdint>

namespace app {

inline const QString ProductTitle = QStringLiteral("Tessavid");
inline const QString ProductVersion = QStringLiteral("Ver 3.00");

// "512B", "1.00 KB", "1.50 MB", "2.00 GB": two decimals with the locale's separators.
QString FormatSize(int64_t Bytes, const QLocale& Locale = QLocale());

// "1:02:05" for 3725 seconds; the empty text for 0 or less.
QString FormatDuration(int Seconds);

// The progress cell: CurrentMs as a whole percentage of TotalMs, 0 to Most, "0%" when
// the total is unknown (0 or less).
QString ProgressText(int CurrentMs, int TotalMs, int Most = 100);

// The current-time cell: FormatDuration of the whole seconds, but "0:00:00" while less
// than a second has been produced, so that a running row never shows a blank time.
QString ElapsedText(int CurrentMs);

// One log line of a task: "#0.2: Stream mapping:". Line breaks that end Msg are dropped:
// the log starts each line on its own.
QString TaskLogLine(int Index, int LogLevelOrdinal, const QString& Msg);

// Whether the log pane shows a line the component reported. The libraries' information
// and warning lines about one of their codecs or containers ("[aac @ 0000...]Qavg: ...")
// are their internal chatter and are left out; errors, the conversion's own report and
// the stream lists are shown.
bool ShowsInLog(int LogLevelOrdinal, const QString& Msg);

// An error's text for a message box: a full stop is added unless it already ends in
// a character that sorts at or below "." (a full stop, "!", ")" ...).
QString ErrorBoxText(const QString& Message);

}  // namespace app
