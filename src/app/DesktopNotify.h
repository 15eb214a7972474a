#pragma once
// What the window tells the desktop: a notification when the list ends, through the
// freedesktop notification service, and the list's progress on the task bar or dock,
// through the launcher-entry signal that the common desktops read. Both are sent without
// waiting for an answer, and nothing happens where there is no session bus.
#include <QString>

namespace app {

// The desktop file the launcher entry names.
inline const QString DesktopFileName = QStringLiteral("tessavid.desktop");

// The notification's body when the list ends: "3 files done", "2 files done, 1 failed",
// "Stopped: 1 of 3 files done".
QString ListEndText(int Done, int Failed, int Total, bool Stopped);

// Connection: the name of a connection made with QDBusConnection::connectToBus; empty
// for the user's session bus.
void NotifyDesktop(const QString& Summary, const QString& Body, const QString& Connection = {});
// Progress from 0 to 1; Visible false takes the bar away.
void ShowLauncherProgress(double Progress, bool Visible, const QString& Connection = {});

}  // namespace app
