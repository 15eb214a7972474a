#include "app/frm_ConvertOptions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "app/AppText.h"
#include "app/Application.h"
#include "app/OpticalDrive.h"
#include "media/AVProbe.h"

namespace {

QString Q(const std::string& S) { return QString::fromStdString(S); }

QString FolderOrProgram(const QString& Folder) {
  return Folder.isEmpty() ? QCoreApplication::applicationDirPath() : Folder;
}

// A list of the dialog, the model's selection it mirrors and its items.
struct TListBinding {
  QComboBox* TfrmConvertOptions::*Box;
  int profiles::TConvertOptions::*Selected;
  const std::vector<std::string>* Items;
  bool FollowsEdit;  // disabled when the profile cannot be edited
};

const TListBinding Lists[] = {
    {&TfrmConvertOptions::cbxFrameSize, &profiles::TConvertOptions::FrameSize, &profiles::FrameSizeItems, true},
    {&TfrmConvertOptions::cbxVideoBitrate, &profiles::TConvertOptions::VideoBitrate, &profiles::VideoBitrateItems, false},
    {&TfrmConvertOptions::cbxFramerate, &profiles::TConvertOptions::Framerate, &profiles::FramerateItems, true},
    {&TfrmConvertOptions::cbxAudioBitrate, &profiles::TConvertOptions::AudioBitrate, &profiles::AudioBitrateItems, true},
    {&TfrmConvertOptions::cbxSampleBitrate, &profiles::TConvertOptions::SampleRate, &profiles::SampleRateItems, true},
    {&TfrmConvertOptions::cbxChannels, &profiles::TConvertOptions::Channels, &profiles::ChannelItems, true},
};

QComboBox* NewList(QWidget* Parent, const char* Name) {
  auto* box = new QComboBox(Parent);
  box->setObjectName(QLatin1String(Name));
  box->setEditable(false);
  return box;
}

// A row of a group: caption, list and an optional unit after it.
void AddListRow(QGridLayout* Grid, const QString& Caption, QComboBox* Box, const QString& Unit = {}) {
  const int row = Grid->rowCount();
  auto* label = new QLabel(Caption);
  label->setBuddy(Box);
  Grid->addWidget(label, row, 0);
  Grid->addWidget(Box, row, 1);
  if (!Unit.isEmpty()) Grid->addWidget(new QLabel(Unit), row, 2);
}

}  // namespace

TfrmConvertOptions::TfrmConvertOptions(QWidget* Parent, const QString& SettingsFolder)
    : QDialog(Parent),
      Model_(FolderOrProgram(SettingsFolder).toStdString(),
             profiles::SettingsFile(FolderOrProgram(SettingsFolder).toStdString())) {
  ShowMessage = [this](QMessageBox::Icon Icon, const QString& Caption, const QString& Text) {
    app::ShowMessageBox(this, Icon, Caption, Text);
  };
  ChooseFolder = [this](const QString& Title, QString& Folder) { return app::ChooseFolderDialog(this, Title, Folder); };
  IsOpticalDrive = app::FolderIsOnOpticalDrive;
  FileExists = profiles::FileExistsOnDisk;

  BuildLayout();
  // Filling a list selects its first item: that is no choice of the user's.
  for (const TListBinding& list : Lists) {
    const QSignalBlocker blocker(this->*list.Box);
    for (const std::string& item : *list.Items) (this->*list.Box)->addItem(Q(item));
  }
  const QSignalBlocker blocker(cbxVideoFormat);
  for (const std::string& title : Model_.Titles()) cbxVideoFormat->addItem(Q(title));
  ShowModel();
}

TfrmConvertOptions::~TfrmConvertOptions() = default;

void TfrmConvertOptions::BuildLayout() {
  setObjectName(QStringLiteral("frmConvertOptions"));
  setWindowTitle(QStringLiteral("Please select output format"));

  cbxVideoFormat = NewList(this, "cbxVideoFormat");
  cbxVideoFormat->setMaxVisibleItems(20);
  cbxVideoFormat->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  cbxVideoFormat->setMinimumContentsLength(40);
  auto* formatLabel = new QLabel(QStringLiteral("&Output Format:"));
  formatLabel->setBuddy(cbxVideoFormat);

  btnOK = new QPushButton(QStringLiteral("OK"));
  btnCancel = new QPushButton(QStringLiteral("Cancel"));
  btnHelp = new QPushButton(QStringLiteral("&Help"));  // no action
  btnOK->setDefault(true);
  connect(btnOK, &QPushButton::clicked, this, app::GuardedSlot([this] { accept(); }));
  connect(btnCancel, &QPushButton::clicked, this, &TfrmConvertOptions::reject);

  auto* video = new QGroupBox(QStringLiteral("&Video"));
  video->setObjectName(QStringLiteral("grbWhat"));
  auto* videoGrid = new QGridLayout(video);
  cbxFrameSize = NewList(video, "cbxFrameSize");
  cbxVideoBitrate = NewList(video, "cbxVideoBitrate");
  cbxFramerate = NewList(video, "cbxFramerate");
  AddListRow(videoGrid, QStringLiteral("Frame Size:"), cbxFrameSize);
  AddListRow(videoGrid, QStringLiteral("&Bitrate:"), cbxVideoBitrate, QStringLiteral("kbps"));
  AddListRow(videoGrid, QStringLiteral("&Framerate:"), cbxFramerate, QStringLiteral("fps"));
  btnRestoreVideo = new QPushButton(QStringLiteral("&Restore Default Settings"));
  videoGrid->addWidget(btnRestoreVideo, videoGrid->rowCount(), 0, 1, 3);

  auto* audio = new QGroupBox(QStringLiteral("&Audio"));
  audio->setObjectName(QStringLiteral("GroupBox1"));
  auto* audioGrid = new QGridLayout(audio);
  cbxAudioBitrate = NewList(audio, "cbxAudioBitrate");
  cbxSampleBitrate = NewList(audio, "cbxSampleBitrate");
  cbxChannels = NewList(audio, "cbxChannels");
  AddListRow(audioGrid, QStringLiteral("Bit&rate:"), cbxAudioBitrate, QStringLiteral("kbps"));
  AddListRow(audioGrid, QStringLiteral("Sample Rate:"), cbxSampleBitrate, QStringLiteral("Hz"));
  AddListRow(audioGrid, QStringLiteral("Channels:"), cbxChannels);
  btnRestoreAudio = new QPushButton(QStringLiteral("Restore &Default Settings"));
  audioGrid->addWidget(btnRestoreAudio, audioGrid->rowCount(), 0, 1, 3);

  auto* where = new QGroupBox(QStringLiteral("Output &Folder"));
  where->setObjectName(QStringLiteral("grbWhere"));
  rbtConvertToSamePath = new QRadioButton(QStringLiteral("&Convert to the same folder as source file"));
  rbtConvertToPath = new QRadioButton(QStringLiteral("Output Folder :"));
  edtOutPath = new QLineEdit;
  edtOutPath->setReadOnly(true);
  btnOutPath = new QPushButton(QStringLiteral("..."));
  btnOutPath->setFixedWidth(btnOutPath->fontMetrics().horizontalAdvance(QStringLiteral("....")) + 16);
  chkOverwrite = new QCheckBox(QStringLiteral("Overwrite Existing File"));
  auto* whereGrid = new QGridLayout(where);
  whereGrid->addWidget(rbtConvertToSamePath, 0, 0, 1, 3);
  whereGrid->addWidget(rbtConvertToPath, 1, 0);
  whereGrid->addWidget(edtOutPath, 1, 1);
  whereGrid->addWidget(btnOutPath, 1, 2);
  whereGrid->addWidget(chkOverwrite, 2, 0, 1, 3);
  whereGrid->setColumnStretch(1, 1);

  for (auto [widget, name] : {std::pair<QWidget*, const char*>{btnOK, "btnOK"}, {btnCancel, "btnCancel"},
                              {btnHelp, "btnHelp"}, {btnRestoreVideo, "btnRestoreVideo"},
                              {btnRestoreAudio, "btnRestoreAudio"}, {btnOutPath, "btnOutPath"},
                              {rbtConvertToSamePath, "rbtConvertToSamePath"}, {rbtConvertToPath, "rbtConvertToPath"},
                              {edtOutPath, "edtOutPath"}, {chkOverwrite, "chkOverwrite"}})
    widget->setObjectName(QLatin1String(name));

  auto* formatRow = new QHBoxLayout;
  formatRow->addWidget(formatLabel);
  formatRow->addWidget(cbxVideoFormat, 1);
  auto* groups = new QHBoxLayout;
  groups->addWidget(video);
  groups->addWidget(audio);
  auto* left = new QVBoxLayout;
  left->addLayout(formatRow);
  left->addLayout(groups);
  left->addWidget(where);
  auto* buttons = new QVBoxLayout;
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  buttons->addWidget(btnHelp);
  buttons->addStretch();
  auto* all = new QHBoxLayout(this);
  all->addLayout(left, 1);
  all->addLayout(buttons);
  all->setSizeConstraint(QLayout::SetFixedSize);

  connect(cbxVideoFormat, &QComboBox::currentIndexChanged, this,
          [this](int Index) { app::Guarded([&] { ProfileChanged(Index); }); });
  for (const TListBinding& list : Lists)
    connect(this->*list.Box, &QComboBox::currentIndexChanged, this, [this, &list](int Index) { Model_.*list.Selected = Index; });
  connect(btnRestoreVideo, &QPushButton::clicked, this, app::GuardedSlot([this] {
            Model_.RestoreVideoDefaults();
            ShowModel();
          }));
  connect(btnRestoreAudio, &QPushButton::clicked, this, app::GuardedSlot([this] {
            Model_.RestoreAudioDefaults();
            ShowModel();
          }));
  connect(rbtConvertToSamePath, &QRadioButton::clicked, this, [this] {
    Model_.ChooseSamePath();
    ShowFolderChoice();
  });
  connect(rbtConvertToPath, &QRadioButton::clicked, this, [this] {
    Model_.ChooseOutputPath();
    ShowFolderChoice();
  });
  connect(btnOutPath, &QPushButton::clicked, this, app::GuardedSlot([this] { OutPathClicked(); }));
  connect(chkOverwrite, &QCheckBox::toggled, this, [this](bool On) { Model_.Overwrite = On; });
}

// Signals are blocked while the model is shown: only the user's choices go back into it.
void TfrmConvertOptions::ShowModel() {
  const QSignalBlocker profileBlocker(cbxVideoFormat);
  cbxVideoFormat->setCurrentIndex(Model_.Profile());
  for (const TListBinding& list : Lists) {
    QComboBox* box = this->*list.Box;
    const QSignalBlocker blocker(box);
    box->setCurrentIndex(Model_.*list.Selected);
    if (list.FollowsEdit) box->setEnabled(Model_.Editable());
  }
  ShowFolderChoice();
}

void TfrmConvertOptions::ShowFolderChoice() {
  const bool same = Model_.SamePath();
  (same ? rbtConvertToSamePath : rbtConvertToPath)->setChecked(true);
  edtOutPath->setText(Q(Model_.OutputFolder));
  edtOutPath->setEnabled(!same);
  btnOutPath->setEnabled(!same);
  const QSignalBlocker blocker(chkOverwrite);
  chkOverwrite->setChecked(Model_.Overwrite);
}

void TfrmConvertOptions::ProfileChanged(int Index) {
  Model_.SelectProfile(Index);
  ShowModel();
}

void TfrmConvertOptions::SetProbe(const TCustomAVProbe& Probe) {
  SetSource({Probe.FileName(), Probe.FormatName()});
}

void TfrmConvertOptions::SetSource(const profiles::TSourceFacts& Source) { Source_ = Source; }

void TfrmConvertOptions::OutPathClicked() {
  QString folder = Q(Model_.BrowseStart(Source_ ? &*Source_ : nullptr));
  if (!ChooseFolder(QStringLiteral("Select Output Folder"), folder)) return;
  if (IsOpticalDrive(folder)) {
    ShowMessage(QMessageBox::Information, app::ProductTitle, QStringLiteral("Output folder cannot be located in CD-ROM."));
    return;
  }
  Model_.OutputFolder = folder.toStdString();
  ShowFolderChoice();
}

QString TfrmConvertOptions::CheckedFolder() const {
  if (Model_.OutputFolder != profiles::SameAsSource) return Q(Model_.OutputFolder);
  return Source_ ? QFileInfo(Q(Source_->FileName)).absolutePath() : QString();
}

void TfrmConvertOptions::accept() {
  const QString folder = CheckedFolder();
  if (!folder.isEmpty() && IsOpticalDrive(folder)) {
    ShowMessage(QMessageBox::Information, app::ProductTitle,
                QStringLiteral("Input folder is located in CD-ROM, please select output folder."));
    btnOutPath->setFocus();
    return;
  }
  QDialog::accept();
}

void TfrmConvertOptions::BuildInputOptions(TInputOptions& Options) const {
  Options = Model_.BuildInputOptions(Source_.value_or(profiles::TSourceFacts{}));
}

void TfrmConvertOptions::BuildOutputOptions(TOutputOptions& Options) const {
  Options = Model_.BuildOutputOptions(Source_.value_or(profiles::TSourceFacts{}), FileExists);
}

void TfrmConvertOptions::SaveSettings() const { Model_.SaveSettings(); }

void TfrmConvertOptions::RemoveButtons() {
  for (QPushButton* button : {btnOK, btnCancel, btnHelp}) button->hide();
  Embedded_ = true;
}

// Embedded, Escape and Return belong to the dialog around this one: closing this one
// would only hide the panel.
void TfrmConvertOptions::keyPressEvent(QKeyEvent* Event) {
  if (Embedded_)
    QWidget::keyPressEvent(Event);
  else
    QDialog::keyPressEvent(Event);
}
