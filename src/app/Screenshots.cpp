#include "app/Screenshots.h"

#include <QAction>
#include <QApplication>
#include <QPushButton>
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

void RunScreenshotTour(TfrmMain& Window, const QString& InputFolder, const QString& Folder) {
  QDir().mkpath(Folder);
  Window.ExecConvertOptions = [Folder](TfrmConvertOptions& Dialog) {
    Dialog.show();
    QCoreApplication::processEvents();
    Save(Dialog, Folder, QStringLiteral("screenshot-options.png"));
    return true;
  };
  Window.ShowMessage = [](QMessageBox::Icon, const QString&, const QString& Text) {
    std::printf("message: %s\n", qPrintable(Text));
  };
  // The check before Start is shown for real; the disk is made to look nearly full so
  // that it has something to say.
  Window.StartEnvironment.FreeBytes = [](const QString&) { return int64_t(2) << 20; };
  Window.ConfirmStartProblems = [&Window, Folder](const QStringList& Problems) {
    QTimer::singleShot(300, &Window, [Folder] {
      if (QWidget* box = QApplication::activeModalWidget()) {
        Save(*box, Folder, QStringLiteral("screenshot-check.png"));
        for (QPushButton* button : box->findChildren<QPushButton*>())
          if (button->text() == QLatin1String("&Start anyway")) button->click();
      }
    });
    return AskStartAnyway(&Window, Problems);
  };

  // One picture while the second file converts (the first done, the last waiting), one
  // at the end.
  auto midSaved = std::make_shared<bool>(false);
  auto* watch = new QTimer(&Window);
  QObject::connect(watch, &QTimer::timeout, &Window, [&Window, Folder, midSaved, watch] {
    const TAvcRow* row = Window.FindRow(1);
    const QString progress = row ? row->Rec.Progress : QString();
    if (!*midSaved && !progress.isEmpty() && progress.chopped(1).toInt() >= 50 && progress != QLatin1String("100%")) {
      *midSaved = true;
      Save(Window, Folder, QStringLiteral("screenshot-converting.png"));
    }
    if (Window.actClear->isEnabled() && !Window.actStop->isEnabled()) {  // the end state
      watch->stop();
      Save(Window, Folder, QStringLiteral("screenshot-done.png"));
      std::printf("log:\n%s\n", qPrintable(Window.LogText()));
      QCoreApplication::exit(*midSaved ? 0 : 2);
    }
  });

  QTimer::singleShot(300, &Window, [&Window, InputFolder] { Window.AddPaths({InputFolder}); });
  auto* added = new QTimer(&Window);
  QObject::connect(added, &QTimer::timeout, &Window, [&Window, watch, added] {
    if (Window.Adding() || Window.List().Count() == 0) return;
    added->stop();
    Window.actStart->trigger();
    if (!Window.actStop->isEnabled()) {
      std::printf("the list did not start:\n%s\n", qPrintable(Window.LogText()));
      QCoreApplication::exit(1);
      return;
    }
    watch->start(50);
  });
  added->start(100);
}

}  // namespace app
