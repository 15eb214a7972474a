#include "app/Screenshots.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTime>
#include <QTimeEdit>
#include <QTimer>

#include <sys/stat.h>

#include <cstdio>
#include <memory>

#include "app/MessageBoxes.h"
#include "app/PreviewDialog.h"
#include "app/PropertiesDialog.h"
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

// The trim fields filled in and a smaller frame size chosen, and the preview of the first
// frame kept; both are taken off again so that the list converts whole files as they are.
void ShootTrimAndPreview(TfrmConvertOptions& Dialog, const QString& Folder) {
  const int frameSize = Dialog.cbxFrameSize->currentIndex();
  if (const int smaller = Dialog.cbxFrameSize->findText(QStringLiteral("640 x 480")); smaller >= 0)
    Dialog.cbxFrameSize->setCurrentIndex(smaller);
  Dialog.chkTrim->setChecked(true);
  Dialog.tedTrimStart->setTime(QTime(0, 0, 2));
  Dialog.tedTrimEnd->setTime(QTime(0, 0, 8));
  QCoreApplication::processEvents();
  Save(Dialog, Folder, QStringLiteral("screenshot-trim.png"));

  Dialog.btnPreview->click();
  if (auto* preview = Dialog.findChild<TPreviewDialog*>()) {
    if (preview->Busy()) {
      QEventLoop wait;
      QObject::connect(preview, &TPreviewDialog::FramesShown, &wait, &QEventLoop::quit);
      QTimer::singleShot(30000, &wait, &QEventLoop::quit);
      wait.exec();
    }
    QCoreApplication::processEvents();
    if (preview->Busy() || !preview->Shown().Error.isEmpty())
      std::printf("no preview: %s\n", qPrintable(preview->Shown().Error));
    else
      Save(*preview, Folder, QStringLiteral("screenshot-preview.png"));
    preview->close();
  }
  Dialog.chkTrim->setChecked(false);
  Dialog.cbxFrameSize->setCurrentIndex(frameSize);
  QCoreApplication::processEvents();
}

// The properties of the first row's file, once they are read.
void ShootProperties(TfrmMain& Window, const QString& Folder) {
  const TAvcRow* row = Window.FindRow(0);
  if (!row) return;
  TPropertiesDialog dialog(&Window, row->InputPath);
  bool loaded = false;
  QObject::connect(&dialog, &TPropertiesDialog::Loaded, &dialog, [&loaded] { loaded = true; });
  dialog.resize(560, 440);
  dialog.show();
  QElapsedTimer waited;
  waited.start();
  while (!loaded && waited.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  QCoreApplication::processEvents();
  Save(dialog, Folder, QStringLiteral("screenshot-properties.png"));
}

// Adds a damaged file and a pipe as one batch and saves the one message that lists both;
// the program exits once it is closed.
void ShootRefusals(TfrmMain& Window, const QString& Folder) {
  auto bad = std::make_shared<QTemporaryDir>();
  const QString damaged = bad->filePath(QStringLiteral("damaged.mp4"));
  const QString pipe = bad->filePath(QStringLiteral("camera.mp4"));
  QFile file(damaged);
  if (file.open(QIODevice::WriteOnly)) file.write(QByteArray(4096, '\x5a'));
  file.close();
  ::mkfifo(QFile::encodeName(pipe).constData(), 0600);

  Window.ShowMessage = [&Window, Folder, bad](QMessageBox::Icon Icon, const QString& Caption, const QString& Text) {
    std::printf("message: %s\n", qPrintable(Text));
    QTimer::singleShot(300, &Window, [Folder] {
      if (QWidget* box = QApplication::activeModalWidget()) {
        Save(*box, Folder, QStringLiteral("screenshot-refused.png"));
        box->close();
      }
    });
    ShowMessageBox(&Window, Icon, Caption, Text);
    QCoreApplication::exit(0);
  };
  // A batch whose refusals never come ends the run as a failure.
  QTimer::singleShot(60000, &Window, [] {
    std::printf("no refusal message was shown\n");
    QCoreApplication::exit(3);
  });
  Window.AddPaths({damaged, pipe});
}

}  // namespace

void RunScreenshotTour(TfrmMain& Window, const QString& InputFolder, const QString& Folder) {
  QDir().mkpath(Folder);
  auto optionsSaved = std::make_shared<bool>(false);
  Window.ExecConvertOptions = [Folder, optionsSaved](TfrmConvertOptions& Dialog) {
    if (*optionsSaved) return true;
    *optionsSaved = true;
    Dialog.show();
    QCoreApplication::processEvents();
    Save(Dialog, Folder, QStringLiteral("screenshot-options.png"));
    ShootTrimAndPreview(Dialog, Folder);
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
  // at the end. Progress comes in steps: the picture is taken at the first step past
  // the start and taken again at the first past half way, if one comes before the end.
  auto midSaved = std::make_shared<int>(-1);  // the percentage pictured; -1 for none yet
  auto* watch = new QTimer(&Window);
  QObject::connect(watch, &QTimer::timeout, &Window, [&Window, Folder, midSaved, watch] {
    const TAvcRow* row = Window.FindRow(1);
    const QString progress = row ? row->Rec.Progress : QString();
    const int percent = progress.isEmpty() ? 0 : progress.chopped(1).toInt();
    if (percent > 0 && percent < 100 && (*midSaved < 0 || (*midSaved < 50 && percent >= 50))) {
      *midSaved = percent;
      Save(Window, Folder, QStringLiteral("screenshot-converting.png"));
    }
    if (Window.actClear->isEnabled() && !Window.actStop->isEnabled()) {  // the end state
      watch->stop();
      Save(Window, Folder, QStringLiteral("screenshot-done.png"));
      std::printf("log:\n%s\n", qPrintable(Window.LogText()));
      if (*midSaved < 0) {
        QCoreApplication::exit(2);
        return;
      }
      ShootProperties(Window, Folder);
      ShootRefusals(Window, Folder);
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
