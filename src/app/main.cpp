// The windowed converter; files and folders named on its command line are added at start.
// With TESSAVID_SCREENSHOT_DIR and TESSAVID_SCREENSHOT_INPUT (a folder) set it runs the
// screenshot tour instead (scripts/screenshot.sh).
#include <QDir>
#include <QTimer>

#include "app/Application.h"
#include "app/Screenshots.h"
#include "app/frm_Main.h"
#include "component/OpenFileLimit.h"
#include "media/ProcessDefaults.h"

int main(int argc, char** argv) {
  // Before Qt or any job starts a thread; a dropped folder of a thousand files must not
  // meet the soft open-file limit.
  media::SetProcessDefaults();
  open_files::RaiseLimit();
  TApplication application(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("Tessavid"));
  TfrmMain window;
  window.show();

  const QString shots = qEnvironmentVariable("TESSAVID_SCREENSHOT_DIR");
  const QString input = qEnvironmentVariable("TESSAVID_SCREENSHOT_INPUT");
  if (!shots.isEmpty() && !input.isEmpty()) {
    app::RunScreenshotTour(window, input, shots);
  } else if (QStringList files = QCoreApplication::arguments().mid(1); !files.isEmpty()) {
    // Files named on the command line ("Open with" of a file manager) are added as a drop.
    QTimer::singleShot(0, &window, [&window, files] { window.AddPaths(files); });
  }
  return application.exec();
}
