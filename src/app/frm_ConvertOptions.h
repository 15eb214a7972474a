#pragma once
// The conversion-options dialog: a view over the profiles model. It shows the stored
// profiles and their list values and the output folder choice, and builds the task
// records from them; every rule lives in profiles::TConvertOptions.
#include <QDialog>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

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
class QTimeEdit;
class TCustomAVProbe;
class TFFmpeg;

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
  // The source's length in microseconds (0: unknown): the trim is checked against it and
  // the preview's slider spans it.
  void SetSourceDuration(int64_t DurationUs);
  // A source of sound alone offers no preview: it could only fail.
  void SetSourceHasPicture(bool HasPicture);

  void BuildInputOptions(TInputOptions& Options) const;
  // Raises profiles::EListIndexError when a list has no selection.
  void BuildOutputOptions(TOutputOptions& Options) const;
  // The trim's start for a task whose input was opened before the dialog (the input
  // record's start acts only when the input opens): on its open input, or, for a task
  // closed until its start, in the record it opens its input with then.
  void ApplyTrimToOpenedInput(TFFmpeg& Task) const;
  void SaveSettings() const;

  // The trim, in milliseconds; none when the trim is off.
  std::optional<std::pair<int64_t, int64_t>> Trim() const;
  // What a source of DurationUs microseconds lasts once trimmed (DurationUs without trim).
  int64_t TrimmedLength(int64_t DurationUs) const;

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
  // Converts only the part from start to end.
  QCheckBox* chkTrim;
  QTimeEdit *tedTrimStart, *tedTrimEnd;
  QLabel* lblTrimLength;
  QPushButton* btnPreview;
  // Opens the preview of the source at a time in milliseconds; replaceable for tests.
  std::function<void(int64_t AtMs)> OpenPreview;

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
  QString TypedFolderProblem() const;  // why the typed output folder cannot be used; empty when it can
  QString TrimProblem() const;
  void ShowTrim();
  void ShowPreview(int64_t AtMs);

  profiles::TConvertOptions Model_;
  std::optional<profiles::TSourceFacts> Source_;
  bool SourceHasPicture_ = true;
  void EnablePreview();
  int64_t SourceDurationUs_ = 0;
  bool Embedded_ = false;
};
