#include "app/Screenshots.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QPixmap>
#include <QTimer>

#include <cstdio>
#include <memory>

#include "app/frm_ConvertOptions.h"
#include "app/frm_Main.h"

namespace app {
namespace {

void Save(QWidget& Widget, const QString& Folder, const QString& Name) {
  const QString file = QDir(Folder).filePath(Name);
  const bool saved = Widget.grab().save(file);
  std::printf("%s %s\n", saved ? "saved" : "could not save", qPrintable(file));
  std::fflush(stdout);
}

}  // namespace

void RunScreenshotTour(TfrmMain& Window, const QString& InputFile, const QString& Folder) {
  QDir().mkpath(Folder);
  Window.ChooseInputFile = [InputFile] { return InputFile; };
  Window.ExecConvertOptions = [Folder](TfrmConvertOptions& Dialog) {
    Dialog.show();
    QCoreApplication::processEvents();
    Save(Dialog, Folder, QStringLiteral("1-options.png"));
    return true;
  };
  Window.ShowMessage = [](QMessageBox::Icon, const QString&, const QString& Text) {
    std::printf("message: %s\n", qPrintable(Text));
  };

  // Watches the first row: one picture once it shows progress below 100%, one at the end.
  auto midSaved = std::make_shared<bool>(false);
  auto* watch = new QTimer(&Window);
  QObject::connect(watch, &QTimer::timeout, &Window, [&Window, Folder, midSaved, watch] {
    const TAvcRow* row = Window.FindRow(0);
    const QString progress = row ? row->Rec.Progress : QString();
    if (!*midSaved && !progress.isEmpty() && progress != QLatin1String("0%") && progress != QLatin1String("100%")) {
      *midSaved = true;
      Save(Window, Folder, QStringLiteral("3-converting.png"));
    }
    if (Window.actClear->isEnabled() && !Window.actStop->isEnabled()) {  // the end state
      watch->stop();
      Save(Window, Folder, QStringLiteral("4-done.png"));
      std::printf("log:\n%s\n", qPrintable(Window.LogText()));
      QCoreApplication::exit(*midSaved ? 0 : 2);
    }
  });

  QTimer::singleShot(300, &Window, [&Window, Folder, watch] {
    Window.actAdd->trigger();
    Save(Window, Folder, QStringLiteral("2-added.png"));
    if (!Window.actStart->isEnabled()) {
      std::printf("the file was not added:\n%s\n", qPrintable(Window.LogText()));
      QCoreApplication::exit(1);
      return;
    }
    Window.actStart->trigger();
    watch->start(50);
  });
}

}  // namespace app
