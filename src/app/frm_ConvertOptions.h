#pragma once
// The conversion-options dialog: a view over the profiles model. It shows the stored
// profiles and their list values and the output folder choice, and builds the task
// records from them; every rule lives in profiles::TConvertOptions.
#include <QDialog>

#include <functional>
#include <optional>

#include "app/MessageBoxes.h"
#include "profiles/VideoFormats.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QLabel;
class QRadioButton;
class QSlider;
class TCustomAVProbe;

class TfrmConvertOptions : public QDialog {
  Q_OBJECT
 public:
  // SettingsFolder holds the shipped Tessavid.ini and VideoFormat.dat; empty means the
  // program's folder. The user's copy of the settings is read first when it exists.
  explicit TfrmConvertOptions(QWidget* Parent = nullptr, const QString& SettingsFolder = {});
  ~TfrmConvertOptions() override;

  // The file being added; none in the preferences.
  void SetProbe(const TCustomAVProbe& Probe);
  void SetSource(const profiles::TSourceFacts& Source);

  void BuildInputOptions(TInputOptions& Options) const;
  // Raises profiles::EListIndexError when a list has no selection.
  void BuildOutputOptions(TOutputOptions& Options) const;
  void SaveSettings() const;

  // Hides OK, Cancel and Help, for a dialog embedded in the preferences.
  void RemoveButtons();

  // Replaceable for tests.
  app::TShowMessage ShowMessage;
  app::TChooseFolder ChooseFolder;
  std::function<bool(const QString& Folder)> IsOpticalDrive;
  std::function<bool(const std::string& FileName)> FileExists;

  const profiles::TConvertOptions& Model() const { return Model_; }

  QComboBox *cbxVideoFormat, *cbxFrameSize, *cbxVideoBitrate, *cbxFramerate;
  QComboBox *cbxAudioBitrate, *cbxSampleBitrate, *cbxChannels;
  // In place of the video bit rate for a constant-quality profile.
  QSlider* sldQuality;
  QLabel *lblQuality, *lblQualityValue, *lblVideoBitrate, *lblVideoBitrateUnit;
  // Why the selected profile cannot be used; hidden when it can.
  QLabel* lblProfileNote;
  QPushButton *btnOK, *btnCancel, *btnHelp, *btnRestoreVideo, *btnRestoreAudio, *btnOutPath;
  QRadioButton *rbtConvertToSamePath, *rbtConvertToPath;
  QLineEdit* edtOutPath;
  QCheckBox* chkOverwrite;

 public slots:
  void accept() override;

 protected:
  void keyPressEvent(QKeyEvent* Event) override;

 private:
  void BuildLayout();
  void ShowModel();        // the model's state into the widgets
  void ShowFolderChoice();
  void ProfileChanged(int Row);
  void FillProfiles();  // the profiles, under their headings, the unusable ones disabled
  int RowOfProfile(int Profile) const;
  void ShowQuality();
  void OutPathClicked();
  QString CheckedFolder() const;  // the folder the OK check looks at

  profiles::TConvertOptions Model_;
  std::optional<profiles::TSourceFacts> Source_;
  bool Embedded_ = false;
};
