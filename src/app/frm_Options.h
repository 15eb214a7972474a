#pragma once
// The preferences dialog: the stored defaults of the conversion-options dialog on the
// "General" page and the four end-of-conversion switches on the "Advanced" page.
#include <QDialog>

#include <functional>

#include "profiles/IniFile.h"
#include "profiles/Preferences.h"

class QCheckBox;
class QPushButton;
class QSpinBox;
class QTabWidget;
class TfrmConvertOptions;

class TfrmOptions : public QDialog {
  Q_OBJECT
 public:
  // SettingsFolder holds the shipped Tessavid.ini (empty means the program's folder);
  // the user's copy in the configuration folder is read first and takes the changes.
  explicit TfrmOptions(QWidget* Parent = nullptr, const QString& SettingsFolder = {});

  void LoadPreferences();
  void SavePreferences();
  // Docks a conversion-options dialog, stripped of its buttons, into the "General" page.
  void Embed(TfrmConvertOptions* Dialog);

  QTabWidget* PageControl;
  QWidget *tsGeneral, *tsAdvanced;
  // The four switches, in the order of the page.
  struct TSwitch {
    bool profiles::TPreferences::*Field;
    const char* BoxName;
    const char* Caption;
  };
  static const TSwitch Switches[4];
  QCheckBox* Boxes[4];
  QSpinBox* seConversionsAtOnce;  // "Conversions at once", 1..64
  QPushButton *btnOK, *btnCancel, *btnApply;

 public slots:
  void accept() override;
  void Apply();

 private:
  profiles::TIniFile Settings_;
  TfrmConvertOptions* General_ = nullptr;
};

// Opens the preferences: a preferences dialog with a conversion-options dialog embedded,
// shown by Exec (modally unless a test replaces it); both are freed afterwards.
int ShowPreferences(QWidget* Parent, const QString& SettingsFolder,
                    const std::function<int(TfrmOptions&)>& Exec = [](TfrmOptions& Dialog) { return Dialog.exec(); });
