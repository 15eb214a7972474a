// The desktop's side of the notification and of the launcher entry, on a session bus of
// the test's own (a dbus-daemon child), and the texts of the list's end.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTimer>

#include "AppTestSupport.h"
#include "app/DesktopNotify.h"

#ifdef TESSAVID_HAVE_DBUS
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QStandardPaths>
#endif

using namespace app_test;
using namespace std::chrono_literals;

namespace {

TEST(DesktopText, TheListsEndInWords) {
  struct TCase {
    int Done, Failed, Total;
    bool Stopped;
    const char* Text;
  } cases[] = {
      {1, 0, 1, false, "1 file done"},
      {3, 0, 3, false, "3 files done"},
      {2, 1, 3, false, "2 of 3 files done, 1 failed"},
      {0, 2, 2, false, "0 of 2 files done, 2 failed"},
      {1, 0, 3, true, "Stopped: 1 of 3 files done"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(app::ListEndText(c.Done, c.Failed, c.Total, c.Stopped).toStdString(), c.Text);
}

#ifdef TESSAVID_HAVE_DBUS

// The notification service as a desktop offers it: it keeps each call and answers it.
class TNotificationService : public QDBusVirtualObject {
 public:
  std::vector<QDBusMessage> Calls;
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& Message, const QDBusConnection& Connection) override {
    Calls.push_back(Message);
    Connection.send(Message.createReply(QVariantList{uint(7)}));
    return true;
  }
};

class DesktopBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (QStandardPaths::findExecutable("dbus-daemon").isEmpty()) GTEST_SKIP() << "no dbus-daemon";
    Daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    ASSERT_TRUE(Daemon.waitForStarted(5000));
    ASSERT_TRUE(WaitUntil([this] { return Daemon.canReadLine(); }, 10s));
    Address = QString::fromUtf8(Daemon.readLine()).trimmed();
    Window = QDBusConnection::connectToBus(Address, "window");
    Desktop = QDBusConnection::connectToBus(Address, "desktop");
    ASSERT_TRUE(Window.isConnected() && Desktop.isConnected());
  }
  void TearDown() override {
    QDBusConnection::disconnectFromBus("window");
    QDBusConnection::disconnectFromBus("desktop");
    if (Daemon.state() != QProcess::NotRunning) {
      Daemon.terminate();
      Daemon.waitForFinished(5000);
    }
  }
  QProcess Daemon;
  QString Address;
  QDBusConnection Window{QString()}, Desktop{QString()};
};

TEST_F(DesktopBusTest, TheNotificationReachesTheDesktopsService) {
  TNotificationService service;
  ASSERT_TRUE(Desktop.registerVirtualObject("/org/freedesktop/Notifications", &service));
  ASSERT_TRUE(Desktop.registerService("org.freedesktop.Notifications"));
  app::NotifyDesktop("The conversion list is done", "2 of 3 files done, 1 failed", "window");
  ASSERT_TRUE(WaitUntil([&] { return !service.Calls.empty(); }, 10s));
  const QDBusMessage& call = service.Calls[0];
  EXPECT_EQ(call.interface(), "org.freedesktop.Notifications");
  EXPECT_EQ(call.member(), "Notify");
  EXPECT_EQ(call.signature(), "susssasa{sv}i");
  const QVariantList args = call.arguments();
  ASSERT_EQ(args.size(), 8);
  EXPECT_EQ(args[0].toString(), "Tessavid");
  EXPECT_EQ(args[3].toString(), "The conversion list is done");
  EXPECT_EQ(args[4].toString(), "2 of 3 files done, 1 failed");
  Desktop.unregisterObject("/org/freedesktop/Notifications");
}

// The launcher entry's signal names the desktop file the dock knows the program by.
TEST_F(DesktopBusTest, TheLauncherEntryReachesTheDesktop) {
  // A dock's match on the signal and its first argument; a timer's start() shows it came.
  QTimer heard;
  heard.setInterval(60000);
  ASSERT_TRUE(Desktop.connect(QString(), QString(), "com.canonical.Unity.LauncherEntry", "Update",
                              {"application://tessavid.desktop"}, QString(), &heard, SLOT(start())));
  Pump(100ms);  // the match rule is in place
  app::ShowLauncherProgress(0.25, true, "window");
  EXPECT_TRUE(WaitUntil([&] { return heard.isActive(); }, 10s));
}

// Without a notification service, or without a bus, nothing fails and nothing waits.
TEST_F(DesktopBusTest, NoServiceAndNoBusAreHarmless) {
  const auto start = std::chrono::steady_clock::now();
  app::NotifyDesktop("The conversion list is done", "1 file done", "window");
  app::ShowLauncherProgress(0.5, true, "window");
  app::NotifyDesktop("The conversion list is done", "1 file done", "no such connection");
  app::ShowLauncherProgress(0.5, true, "no such connection");
  Pump(100ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

#endif

}  // namespace
