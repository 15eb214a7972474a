#pragma once
// Message boxes and file choices go through replaceable functions, so that tests drive
// the real windows without modal dialogs.
#include <QMessageBox>
#include <QString>

#include <functional>

namespace app {

using TShowMessage = std::function<void(QMessageBox::Icon Icon, const QString& Caption, const QString& Text)>;

// A modal message box owned by Parent with an OK button.
void ShowMessageBox(QWidget* Parent, QMessageBox::Icon Icon, const QString& Caption, const QString& Text);

// The folder browser: false when cancelled; Folder is where it starts (ignored when it is
// not an existing folder) and, on a choice, the chosen folder with a trailing "/".
using TChooseFolder = std::function<bool(const QString& Title, QString& Folder)>;
bool ChooseFolderDialog(QWidget* Parent, const QString& Title, QString& Folder);

}  // namespace app
