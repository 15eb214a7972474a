#pragma once
// Message boxes and file choices go through replaceable functions, so that tests drive
// the real windows without modal dialogs.
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <functional>

namespace app {

using TShowMessage = std::function<void(QMessageBox::Icon Icon, const QString& Caption, const QString& Text)>;

// A modal message box owned by Parent with an OK button. A text of many lines (a list
// after its first paragraph) shows its list in a scrolling pane, so that the box fits
// on the screen.
void ShowMessageBox(QWidget* Parent, QMessageBox::Icon Icon, const QString& Caption, const QString& Text);

// The one message for the files of a batch that were not added: how many, then each
// file's plain sentence on a line of its own.
QString RefusalText(const QStringList& Sentences);

// A modal question with a list under its heading, the list scrolling when long; true
// for Yes.
bool AskAboutList(QWidget* Parent, const QString& Caption, const QString& Heading, const QStringList& Items,
                  const QString& Question);

// The folder browser: false when cancelled; Folder is where it starts (ignored when it is
// not an existing folder) and, on a choice, the chosen folder with a trailing "/".
using TChooseFolder = std::function<bool(const QString& Title, QString& Folder)>;
bool ChooseFolderDialog(QWidget* Parent, const QString& Title, QString& Folder);

}  // namespace app
