/*
 * Builds the summary text shown when the list ends, and sends two messages over D-Bus: a
 * notification call and a launcher-entry progress signal. Both senders pick their connection
 * through Bus, return quietly when it is not connected, and send without waiting for a reply.
 * Without D-Bus support the two senders are empty functions, while ListEndText is always built.
 */
#include "app/DesktopNotify.h"

#include <QStringList>

#include <algorithm>
#include <QVariantMap>

#ifdef TESSAVID_HAVE_DBUS
#include <QDBusConnection>
#include <QDBusMessage>
#endif

#include "app/AppText.h"

namespace app {

// Done 2, Failed 1, Total 3, not stopped gives "2 of 3 files done, 1 failed"; a stopped list
// leaves the failed count out.
QString ListEndText(int Done, int Failed, int Total, bool Stopped) {
  // The noun follows Total, not Done, so Done 0 of Total 1 reads "0 of 1 file done".
  const QString files = Total == 1 ? QStringLiteral("file") : QStringLiteral("files");
  if (Stopped) return QStringLiteral("Stopped: %1 of %2 %3 done").arg(Done).arg(Total).arg(files);
  QString text = Done == Total ? QStringLiteral("%1 %2 done").arg(Done).arg(files)
                               : QStringLiteral("%1 of %2 %3 done").arg(Done).arg(Total).arg(files);
  if (Failed > 0) text += QStringLiteral(", %1 failed").arg(Failed);
  return text;
}

#ifdef TESSAVID_HAVE_DBUS

namespace {

// An empty name means the user's session bus; any other name must match a connection opened
// earlier under that name.
QDBusConnection Bus(const QString& Connection) {
  return Connection.isEmpty() ? QDBusConnection::sessionBus() : QDBusConnection(Connection);
}

}  // namespace

void NotifyDesktop(const QString& Summary, const QString& Body, const QString& Connection) {
  QDBusConnection bus = Bus(Connection);
  if (!bus.isConnected()) return;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  // No answer is awaited: the window never waits on the desktop.
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("tessavid"));
  // Arguments in the order the Notify method takes them: app name, replaces-id 0 for a new
  // notification, icon, summary, body, no actions, hints, and timeout -1 for the server's default.
  call << ProductTitle << uint(0) << QStringLiteral("tessavid") << Summary << Body << QStringList() << hints
       << int(-1);
  bus.send(call);
}

void ShowLauncherProgress(double Progress, bool Visible, const QString& Connection) {
  QDBusConnection bus = Bus(Connection);
  if (!bus.isConnected()) return;
  QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/com/tessavid/LauncherEntry"),
                                                   QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                                   QStringLiteral("Update"));
  QVariantMap properties;
  // Out-of-range values are pinned, so 1.2 is sent as 1.0 and -0.1 as 0.0.
  properties.insert(QStringLiteral("progress"), std::clamp(Progress, 0.0, 1.0));
  properties.insert(QStringLiteral("progress-visible"), Visible);
  signal << QStringLiteral("application://") + DesktopFileName << properties;
  bus.send(signal);
}

#else

// Without D-Bus both calls do nothing, so callers need no checks of their own.
void NotifyDesktop(const QString&, const QString&, const QString&) {}
void ShowLauncherProgress(double, bool, const QString&) {}

#endif

}  // namespace app
