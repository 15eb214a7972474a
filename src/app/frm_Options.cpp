/*
 * A preferences dialog with two tabs. General hosts a conversion-options form that is embedded
 * after construction. Advanced has four checkboxes tied to boolean preference fields through a
 * table of member pointers, and a spin box for conversions at once. The constructor builds the
 * controls and then reads the settings file into them. Apply saves the embedded form's settings
 * and then the preferences, and OK runs Apply before closing. ShowPreferences builds the dialog,
 * embeds a new form and returns whatever the caller's exec function returns.
 */
#include "app/frm_Options.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/Application.h"
#include "app/frm_ConvertOptions.h"
#include "profiles/VideoFormats.h"

namespace {

profiles::TIniFile SettingsOf(const QString& Folder) {
  // An empty Folder falls back to the running program's folder, so both dialogs read the same
  // settings file.
  return profiles::SettingsFile((Folder.isEmpty() ? QCoreApplication::applicationDirPath() : Folder).toStdString());
}

}  // namespace

// Switches[i] pairs with Boxes[i]. The loops in the constructor, LoadPreferences and
// SavePreferences all count to 4, so this table's size and those loops must change together.
const TfrmOptions::TSwitch TfrmOptions::Switches[4] = {
    {&profiles::TPreferences::DelFileWhenCanceled, "ckbDelWhenCanceled", "Delete target file when canceled"},
    {&profiles::TPreferences::DeleteSourceWhenDone, "chkDeleteSource", "Delete &source file after finish conversion"},
    {&profiles::TPreferences::OpenFolderWhenDone, "chkOpenFolder", "Open output folder after finish conversion"},
    {&profiles::TPreferences::ShunDownWhenDone, "chkShutdown", "Shutdown computer when all done"},
};

TfrmOptions::TfrmOptions(QWidget* Parent, const QString& SettingsFolder)
    : QDialog(Parent), Settings_(SettingsOf(SettingsFolder)) {
  setObjectName(QStringLiteral("frmOptions"));
  setWindowTitle(QStringLiteral("Options"));

  PageControl = new QTabWidget;
  tsGeneral = new QWidget;
  tsAdvanced = new QWidget;
  tsGeneral->setObjectName(QStringLiteral("tsGeneral"));
  tsAdvanced->setObjectName(QStringLiteral("tsAdvanced"));
  // The General page gets an empty vertical layout now, because Embed later casts
  // tsGeneral->layout() to QVBoxLayout and relies on it existing.
  new QVBoxLayout(tsGeneral);
  PageControl->addTab(tsGeneral, QStringLiteral("General"));
  PageControl->addTab(tsAdvanced, QStringLiteral("Advanced"));
  auto* advanced = new QVBoxLayout(tsAdvanced);
  for (int i = 0; i < 4; ++i) {
    Boxes[i] = new QCheckBox(QString::fromUtf8(Switches[i].Caption));
    Boxes[i]->setObjectName(QString::fromLatin1(Switches[i].BoxName));
    advanced->addWidget(Boxes[i]);
  }
  // How many files convert side by side: each conversion already uses every CPU, so more
  // than one pays only on machines with CPUs to spare.
  seConversionsAtOnce = new QSpinBox;
  seConversionsAtOnce->setObjectName(QStringLiteral("seConversionsAtOnce"));
  // QSpinBox clamps setValue to this range, so a stored value of 0 loads as 1.
  seConversionsAtOnce->setRange(1, 64);
  auto* atOnce = new QHBoxLayout;
  auto* atOnceLabel = new QLabel(QStringLiteral("Conversions at &once:"));
  atOnceLabel->setBuddy(seConversionsAtOnce);
  atOnce->addWidget(atOnceLabel);
  atOnce->addWidget(seConversionsAtOnce);
  atOnce->addStretch();
  advanced->addLayout(atOnce);
  advanced->addStretch();

  btnOK = new QPushButton(QStringLiteral("OK"));
  btnCancel = new QPushButton(QStringLiteral("Cancel"));
  btnApply = new QPushButton(QStringLiteral("&Apply"));
  btnOK->setObjectName(QStringLiteral("btnOK"));
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  btnApply->setObjectName(QStringLiteral("btnApply"));
  btnOK->setDefault(true);
  connect(btnOK, &QPushButton::clicked, this, app::GuardedSlot([this] { accept(); }));
  // Cancel only closes the dialog, so anything already saved by Apply stays saved.
  connect(btnCancel, &QPushButton::clicked, this, &TfrmOptions::reject);
  connect(btnApply, &QPushButton::clicked, this, app::GuardedSlot([this] { Apply(); }));

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  buttons->addWidget(btnApply);
  auto* all = new QVBoxLayout(this);
  all->addWidget(PageControl);
  all->addLayout(buttons);
  all->setSizeConstraint(QLayout::SetFixedSize);

  PageControl->setCurrentIndex(0);
  // This call comes last because it needs every box and the spin box to exist.
  LoadPreferences();
}

void TfrmOptions::LoadPreferences() {
  const profiles::TPreferences p = profiles::LoadPreferences(Settings_);
  for (int i = 0; i < 4; ++i) Boxes[i]->setChecked(p.*Switches[i].Field);
  seConversionsAtOnce->setValue(p.ConversionsAtOnce);
}

void TfrmOptions::SavePreferences() {
  // Only the four switches and ConversionsAtOnce are set here; any other field of p keeps its
  // default value.
  profiles::TPreferences p;
  for (int i = 0; i < 4; ++i) p.*Switches[i].Field = Boxes[i]->isChecked();
  p.ConversionsAtOnce = seConversionsAtOnce->value();
  profiles::SavePreferences(Settings_, p);
}

void TfrmOptions::Embed(TfrmConvertOptions* Dialog) {
  General_ = Dialog;
  Dialog->RemoveButtons();
  // Passing Qt::Widget turns the form from a window into a child of the page. Reparenting hides a
  // widget, which is why show() follows.
  Dialog->setParent(tsGeneral, Qt::Widget);
  static_cast<QVBoxLayout*>(tsGeneral->layout())->addWidget(Dialog, 0, Qt::AlignTop);
  Dialog->show();
}

void TfrmOptions::Apply() {
  // The conversion settings are saved first. If that save throws, the preferences are not saved.
  if (General_) General_->SaveSettings();
  SavePreferences();
}

// A failed save raises before the dialog closes: it stays open, and the error reaches the
// application's handler.
void TfrmOptions::accept() {
  Apply();
  QDialog::accept();
}

int ShowPreferences(QWidget* Parent, const QString& SettingsFolder, const std::function<int(TfrmOptions&)>& Exec) {
  TfrmOptions options(Parent, SettingsFolder);
  // The form is made without a parent; Embed reparents it into tsGeneral, so it is destroyed with
  // the dialog when options leaves scope.
  auto* general = new TfrmConvertOptions(nullptr, SettingsFolder);  // owned by the page once embedded
  options.Embed(general);
  return Exec(options);
}
