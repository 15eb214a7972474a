/*
 * Shows messages and questions to the user: a plain message box for short text, and a list dialog
 * with an icon, a heading and a scrolling read-only pane for long lists. ShowMessageBox chooses
 * between the two, splitting long text at its first blank line into heading and list. RefusalText
 * builds text in exactly that shape. AskAboutList puts a yes/no question over a list, and
 * ChooseFolderDialog picks a folder and normalises its path.
 */
#include "app/MessageBoxes.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace app {

namespace {

const QString Bullet = QStringLiteral("\u2022 ");
// Counted as newline characters in the whole text, heading included.
constexpr int LinesInABox = 12;  // more lines than this go into a scrolling pane

// Icon and heading, the list in a read-only pane, then Buttons; the dialog's result.
int ListDialog(QWidget* Parent, QMessageBox::Icon Icon, const QString& Caption, const QString& Heading,
               const QString& List, QDialogButtonBox::StandardButtons Buttons, QDialogButtonBox::StandardButton Default) {
  // The dialog lives on the stack; the widgets made with new are taken over by the layouts
  // installed on it and are freed with it.
  QDialog box(Parent);
  box.setObjectName(QStringLiteral("frmList"));
  box.setWindowTitle(Caption);
  auto* picture = new QLabel;
  // A message box that is never shown supplies the style's standard pixmap for Icon, so the list
  // dialog carries the same icon a plain box would.
  const QMessageBox sample(Icon, QString(), QString());
  picture->setPixmap(sample.iconPixmap());
  auto* heading = new QLabel(Heading);
  heading->setWordWrap(true);
  auto* list = new QPlainTextEdit(List);
  list->setObjectName(QStringLiteral("mmoList"));
  list->setReadOnly(true);
  list->setMinimumSize(520, 200);
  auto* buttons = new QDialogButtonBox(Buttons);
  // The lookup gives null when Default is not among Buttons, and then no button is made the
  // default.
  if (QPushButton* button = buttons->button(Default)) button->setDefault(true);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &box, &QDialog::reject);
  auto* top = new QHBoxLayout;
  top->addWidget(picture, 0, Qt::AlignTop);
  top->addWidget(heading, 1);
  auto* all = new QVBoxLayout(&box);
  all->addLayout(top);
  all->addWidget(list, 1);
  all->addWidget(buttons);
  // Yes counts as accepted and No as rejected, and closing the window also rejects.
  return box.exec();
}

}  // namespace

void ShowMessageBox(QWidget* Parent, QMessageBox::Icon Icon, const QString& Caption, const QString& Text) {
  const qsizetype gap = Text.indexOf(QStringLiteral("\n\n"));
  // A heading, a blank line and 14 bullet lines hold 15 newlines, more than 12, so the list dialog
  // opens. The heading is the part before the gap and the list the part after it. Text that opens
  // with a blank line has gap 0 and stays in a plain box.
  if (gap > 0 && Text.count(QLatin1Char('\n')) > LinesInABox) {
    ListDialog(Parent, Icon, Caption, Text.left(gap), Text.mid(gap + 2), QDialogButtonBox::Ok, QDialogButtonBox::Ok);
    return;
  }
  QMessageBox box(Icon, Caption, Text, QMessageBox::Ok, Parent);
  box.exec();
}

QString RefusalText(const QStringList& Sentences) {
  const QString heading = Sentences.size() == 1 ? QStringLiteral("1 file was not added:")
                                                : QStringLiteral("%1 files were not added:").arg(Sentences.size());
  // Two sentences give "2 files were not added:", a blank line, then "• " before each sentence on
  // its own line, which ShowMessageBox can split at the blank line.
  return heading + QStringLiteral("\n\n") + Bullet + Sentences.join(QLatin1Char('\n') + Bullet);
}

bool AskAboutList(QWidget* Parent, const QString& Caption, const QString& Heading, const QStringList& Items,
                  const QString& Question) {
  // No is the default, so pressing Enter declines; the result is true only when the user answers
  // Yes.
  return ListDialog(Parent, QMessageBox::Question, Caption, Heading + QStringLiteral("\n\n") + Question,
                    Bullet + Items.join(QLatin1Char('\n') + Bullet), QDialogButtonBox::Yes | QDialogButtonBox::No,
                    QDialogButtonBox::No) == QDialog::Accepted;
}

bool ChooseFolderDialog(QWidget* Parent, const QString& Title, QString& Folder) {
  QFileInfo start(Folder);
  // The dialog starts in Folder only if it names an existing folder; otherwise it opens at its own
  // default.
  const QString startPath = start.isDir() ? start.absoluteFilePath() : QString();
  QString chosen = QFileDialog::getExistingDirectory(Parent, Title, startPath, QFileDialog::ShowDirsOnly);
  // On cancel Folder keeps its old value.
  if (chosen.isEmpty()) return false;
  chosen = QDir::toNativeSeparators(QDir(chosen).absolutePath());
  // For example, "/home/u/out" becomes "/home/u/out/", so callers can append a file name directly.
  if (!chosen.endsWith(QDir::separator())) chosen += QDir::separator();
  Folder = chosen;
  return true;
}

}  // namespace app
