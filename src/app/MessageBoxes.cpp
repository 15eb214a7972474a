#include "app/MessageBoxes.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace app {

void ShowMessageBox(QWidget* Parent, QMessageBox::Icon Icon, const QString& Caption, const QString& Text) {
  QMessageBox box(Icon, Caption, Text, QMessageBox::Ok, Parent);
  box.exec();
}

bool ChooseFolderDialog(QWidget* Parent, const QString& Title, QString& Folder) {
  QFileInfo start(Folder);
  const QString startPath = start.isDir() ? start.absoluteFilePath() : QString();
  QString chosen = QFileDialog::getExistingDirectory(Parent, Title, startPath, QFileDialog::ShowDirsOnly);
  if (chosen.isEmpty()) return false;
  chosen = QDir::toNativeSeparators(QDir(chosen).absolutePath());
  if (!chosen.endsWith(QDir::separator())) chosen += QDir::separator();
  Folder = chosen;
  return true;
}

}  // namespace app
