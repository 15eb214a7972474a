/*
 * Shows a profiles::TConvertOptions model in widgets and writes the user's choices back into it;
 * the model holds every rule and the dialog only mirrors it. The constructor builds the widgets,
 * fills the six value lists and the profile list, then ShowModel copies the model into the widgets
 * with their signals blocked. From then on, each list, slider, radio button and edit changes a
 * model field through its connected lambda, and a profile change or a restore shows the whole
 * model again. The trim lives only in chkTrim and the two time edits, and BuildInputOptions and
 * BuildOutputOptions lay it over the model's records. Messages, folder choice, optical-drive test,
 * file existence and preview go through replaceable function members, which the constructor sets
 * first.
 */
#include "app/frm_ConvertOptions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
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
#include <QSlider>
#include <QStandardItemModel>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "app/AppText.h"
#include "app/Application.h"
#include "app/OpticalDrive.h"
#include "app/PreviewDialog.h"
#include "component/Converter.h"
#include "media/AVProbe.h"
#include "media/MediaLibraries.h"

namespace {

QString Q(const std::string& S) { return QString::fromStdString(S); }

// The profile number a row of the profile list stands for; headings have none.
constexpr int ProfileRole = Qt::UserRole + 1;

// Reads the edit's time as milliseconds since midnight, so a time edit can hold a length from 0 to
// 86399999 ms, one day less a millisecond.
int64_t MsOf(const QTimeEdit* Edit) { return Edit->time().msecsSinceStartOfDay(); }

// Starts at 00:00:00.000. SetSourceDuration reads an end of 0 as "never set by the user" and moves
// it to the source's end.
QTimeEdit* NewTimeEdit(const char* Name) {
  auto* edit = new QTimeEdit;
  edit->setObjectName(QLatin1String(Name));
  edit->setDisplayFormat(QStringLiteral("HH:mm:ss.zzz"));
  edit->setTime(QTime(0, 0));
  return edit;
}

// An empty folder stands for the program's folder. The constructor passes the result both as the
// model's folder and to profiles::SettingsFile.
QString FolderOrProgram(const QString& Folder) {
  return Folder.isEmpty() ? QCoreApplication::applicationDirPath() : Folder;
}

// A list of the dialog, the model's selection it mirrors and its items.
struct TListBinding {
  // The member of the dialog holding the list, so that one table drives filling, showing and
  // writing back for all six lists.
  QComboBox* TfrmConvertOptions::*Box;
  // The model's field for the selected index. The list is filled from Items in order, so a row of
  // the list and an index of the model are the same number.
  int profiles::TConvertOptions::*Selected;
  const std::vector<std::string>* Items;
  // cbxVideoBitrate has false here: ShowQuality enables it from SizeLimited instead.
  bool FollowsEdit;  // disabled when the profile cannot be edited
};

// Static, so the lambdas in BuildLayout that capture an element by reference stay valid for the
// dialog's life.
const TListBinding Lists[] = {
    {&TfrmConvertOptions::cbxFrameSize, &profiles::TConvertOptions::FrameSize, &profiles::FrameSizeItems, true},
    {&TfrmConvertOptions::cbxVideoBitrate, &profiles::TConvertOptions::VideoBitrate, &profiles::VideoBitrateItems, false},
    {&TfrmConvertOptions::cbxFramerate, &profiles::TConvertOptions::Framerate, &profiles::FramerateItems, true},
    {&TfrmConvertOptions::cbxAudioBitrate, &profiles::TConvertOptions::AudioBitrate, &profiles::AudioBitrateItems, true},
    {&TfrmConvertOptions::cbxSampleBitrate, &profiles::TConvertOptions::SampleRate, &profiles::SampleRateItems, true},
    {&TfrmConvertOptions::cbxChannels, &profiles::TConvertOptions::Channels, &profiles::ChannelItems, true},
};

// Not editable, so the selected index is the only value a list gives.
QComboBox* NewList(QWidget* Parent, const char* Name) {
  auto* box = new QComboBox(Parent);
  box->setObjectName(QLatin1String(Name));
  box->setEditable(false);
  return box;
}

// A row of a group: caption, list and an optional unit after it.
void AddListRow(QGridLayout* Grid, const QString& Caption, QComboBox* Box, const QString& Unit = {}) {
  // The row goes after the rows already in the grid. BuildLayout relies on this: right after a
  // call, rowCount() - 1 is the row just added.
  const int row = Grid->rowCount();
  auto* label = new QLabel(Caption);
  label->setBuddy(Box);
  Grid->addWidget(label, row, 0);
  Grid->addWidget(Box, row, 1);
  // Without a unit, column 2 of that row stays empty, as for Frame Size and Channels.
  if (!Unit.isEmpty()) Grid->addWidget(new QLabel(Unit), row, 2);
}

}  // namespace

TfrmConvertOptions::TfrmConvertOptions(QWidget* Parent, const QString& SettingsFolder)
    : QDialog(Parent),
      Model_(FolderOrProgram(SettingsFolder).toStdString(),
             profiles::SettingsFile(FolderOrProgram(SettingsFolder).toStdString())) {
  // These defaults are set before anything else runs; a test replaces them after construction.
  ShowMessage = [this](QMessageBox::Icon Icon, const QString& Caption, const QString& Text) {
    app::ShowMessageBox(this, Icon, Caption, Text);
  };
  ChooseFolder = [this](const QString& Title, QString& Folder) { return app::ChooseFolderDialog(this, Title, Folder); };
  IsOpticalDrive = app::FolderIsOnOpticalDrive;
  FileExists = profiles::FileExistsOnDisk;
  OpenPreview = [this](int64_t AtMs) { ShowPreview(AtMs); };
  // Without the libraries nothing is known to be missing: the check at Start decides.
  Model_.EncoderPresent = [](const std::string& Name) {
    // No encoder is missing until the libraries are loaded.
    return !MediaLibrariesLoaded() || lib::avcodec_find_encoder_by_name(Name.c_str()) != nullptr;
  };
  // Model_ was built in the initializer list before EncoderPresent existed, so the stored profile
  // is selected again now that the test is in place.
  Model_.SelectProfile(Model_.Profile());  // the encoder the libraries have decides its quality range

  // BuildLayout creates the lists and connects their signals, so it must run before they are
  // filled.
  BuildLayout();
  // Filling a list selects its first item: that is no choice of the user's.
  for (const TListBinding& list : Lists) {
    // Without the blocker, the first addItem would select row 0, and the lambda connected in
    // BuildLayout would write 0 into the model's selection.
    const QSignalBlocker blocker(this->*list.Box);
    for (const std::string& item : *list.Items) (this->*list.Box)->addItem(Q(item));
  }
  // The profile rows must exist before ShowModel, which looks up the selected profile's row by
  // ProfileRole.
  FillProfiles();
  ShowModel();
}

// Row numbers differ from profile numbers: with groups A, A, B the rows are heading A, 0, 1,
// heading B, 2. The profile number is stored on each item instead. A profile is indented once any
// heading has appeared, because group keeps the last heading seen.
void TfrmConvertOptions::FillProfiles() {
  const QSignalBlocker blocker(cbxVideoFormat);
  // A QComboBox's own model is a QStandardItemModel, so items with flags and fonts can be appended
  // straight into it.
  auto* items = qobject_cast<QStandardItemModel*>(cbxVideoFormat->model());
  std::string group;
  for (int n = 0; n < int(Model_.Titles().size()); ++n) {
    if (const std::string g = Model_.Group(n); !g.empty() && g != group) {
      auto* heading = new QStandardItem(Q(g));
      heading->setFlags(Qt::NoItemFlags);
      QFont font = heading->font();
      font.setBold(true);
      heading->setFont(font);
      // -1 never matches a profile in RowOfProfile, and ProfileChanged passes it on as "no
      // profile".
      heading->setData(-1, ProfileRole);
      items->appendRow(heading);
      group = g;
    }
    auto* item = new QStandardItem(Q((group.empty() ? "" : "    ") + Model_.Titles()[size_t(n)]));
    item->setData(n, ProfileRole);
    // An unusable profile stays listed but cannot be picked. Its reason shows as a tooltip here,
    // and ShowModel shows it again if the model selects it anyway.
    if (const std::string reason = Model_.Unavailable(n); !reason.empty()) {
      item->setFlags(item->flags() & ~(Qt::ItemIsEnabled | Qt::ItemIsSelectable));
      item->setText(item->text() + QStringLiteral(" (unavailable)"));
      item->setToolTip(Q("Cannot be used: " + reason + "."));
    }
    items->appendRow(item);
  }
}

// A linear search over the rows. A negative profile, or one not listed, gives -1, which clears the
// list's selection.
int TfrmConvertOptions::RowOfProfile(int Profile) const {
  if (Profile < 0) return -1;
  for (int row = 0; row < cbxVideoFormat->count(); ++row)
    if (cbxVideoFormat->itemData(row, ProfileRole).toInt() == Profile) return row;
  return -1;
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
  // Read back right after the bitrate row was added, so the last row is still that row;
  // ShowQuality hides these two with the list.
  lblVideoBitrate = qobject_cast<QLabel*>(videoGrid->itemAtPosition(videoGrid->rowCount() - 1, 0)->widget());
  lblVideoBitrateUnit = qobject_cast<QLabel*>(videoGrid->itemAtPosition(videoGrid->rowCount() - 1, 2)->widget());
  // The quality row shares the bit rate's place: one of the two is shown.
  sldQuality = new QSlider(Qt::Horizontal, video);
  sldQuality->setObjectName(QStringLiteral("sldQuality"));
  lblQuality = new QLabel(QStringLiteral("&Quality:"));
  lblQuality->setBuddy(sldQuality);
  lblQualityValue = new QLabel;
  lblQualityValue->setObjectName(QStringLiteral("lblQualityValue"));
  lblQualityValue->setToolTip(QStringLiteral("Constant quality: lower numbers give better pictures and larger files"));
  // Still the bitrate row, because the framerate row is added only after this. The quality widgets
  // share its cells.
  const int bitrateRow = videoGrid->rowCount() - 1;
  videoGrid->addWidget(lblQuality, bitrateRow, 0);
  videoGrid->addWidget(sldQuality, bitrateRow, 1);
  videoGrid->addWidget(lblQualityValue, bitrateRow, 2);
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
  edtOutPath->setPlaceholderText(QStringLiteral("Type or choose a folder"));
  btnOutPath = new QPushButton(QStringLiteral("..."));
  // Wide enough for four dots plus 16 pixels of margin.
  btnOutPath->setFixedWidth(btnOutPath->fontMetrics().horizontalAdvance(QStringLiteral("....")) + 16);
  // Enter means OK even after "..." had the focus.
  for (QPushButton* button : {btnOutPath, btnHelp, btnRestoreVideo, btnRestoreAudio})
    button->setAutoDefault(false);
  chkOverwrite = new QCheckBox(QStringLiteral("Overwrite Existing File"));
  auto* whereGrid = new QGridLayout(where);
  whereGrid->addWidget(rbtConvertToSamePath, 0, 0, 1, 3);
  whereGrid->addWidget(rbtConvertToPath, 1, 0);
  whereGrid->addWidget(edtOutPath, 1, 1);
  whereGrid->addWidget(btnOutPath, 1, 2);
  whereGrid->addWidget(chkOverwrite, 2, 0, 1, 3);
  whereGrid->setColumnStretch(1, 1);

  // The names are how findChild finds widgets; RemoveButtons finds the trim group by "grbTrim".
  for (auto [widget, name] : {std::pair<QWidget*, const char*>{btnOK, "btnOK"}, {btnCancel, "btnCancel"},
                              {btnHelp, "btnHelp"}, {btnRestoreVideo, "btnRestoreVideo"},
                              {btnRestoreAudio, "btnRestoreAudio"}, {btnOutPath, "btnOutPath"},
                              {rbtConvertToSamePath, "rbtConvertToSamePath"}, {rbtConvertToPath, "rbtConvertToPath"},
                              {edtOutPath, "edtOutPath"}, {chkOverwrite, "chkOverwrite"}})
    widget->setObjectName(QLatin1String(name));

  auto* part = new QGroupBox(QStringLiteral("Part of the File"));
  part->setObjectName(QStringLiteral("grbTrim"));
  chkTrim = new QCheckBox(QStringLiteral("Convert only the part &from"));
  chkTrim->setObjectName(QStringLiteral("chkTrim"));
  tedTrimStart = NewTimeEdit("tedTrimStart");
  tedTrimEnd = NewTimeEdit("tedTrimEnd");
  lblTrimLength = new QLabel;
  lblTrimLength->setObjectName(QStringLiteral("lblTrimLength"));
  auto* partRow = new QHBoxLayout(part);
  partRow->addWidget(chkTrim);
  partRow->addWidget(tedTrimStart);
  partRow->addWidget(new QLabel(QStringLiteral("to")));
  partRow->addWidget(tedTrimEnd);
  partRow->addWidget(lblTrimLength, 1);
  btnPreview = new QPushButton(QStringLiteral("&Preview..."));
  btnPreview->setObjectName(QStringLiteral("btnPreview"));
  btnPreview->setAutoDefault(false);

  auto* formatRow = new QHBoxLayout;
  formatRow->addWidget(formatLabel);
  formatRow->addWidget(cbxVideoFormat, 1);
  lblProfileNote = new QLabel;
  lblProfileNote->setObjectName(QStringLiteral("lblProfileNote"));
  lblProfileNote->setWordWrap(true);
  // Shown only when ShowModel finds a reason the selected profile cannot be used.
  lblProfileNote->hide();
  auto* groups = new QHBoxLayout;
  groups->addWidget(video);
  groups->addWidget(audio);
  auto* left = new QVBoxLayout;
  left->addLayout(formatRow);
  left->addWidget(lblProfileNote);
  left->addLayout(groups);
  left->addWidget(where);
  left->addWidget(part);
  auto* buttons = new QVBoxLayout;
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  buttons->addWidget(btnHelp);
  buttons->addSpacing(12);
  buttons->addWidget(btnPreview);
  buttons->addStretch();
  auto* all = new QHBoxLayout(this);
  all->addLayout(left, 1);
  all->addLayout(buttons);
  // The dialog takes its layout's size, so it grows and shrinks as ShowQuality and the profile
  // note show and hide widgets.
  all->setSizeConstraint(QLayout::SetFixedSize);

  // A new profile can change every list, the quality range and the folder choice, so
  // ProfileChanged shows the whole model again.
  connect(cbxVideoFormat, &QComboBox::currentIndexChanged, this,
          [this](int Row) { app::Guarded([&] { ProfileChanged(Row); }); });
  // Written straight into the model. ShowQuality blocks this signal while it sets the range and
  // value.
  connect(sldQuality, &QSlider::valueChanged, this, [this](int Value) {
    Model_.Quality = Value;
    lblQualityValue->setText(QString::number(Value));
  });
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
  // textEdited fires only for typing, not for setText in ShowFolderChoice, so showing the model
  // never writes back. With "same folder" chosen, typing is ignored.
  connect(edtOutPath, &QLineEdit::textEdited, this, [this](const QString& Text) {
    if (!Model_.SamePath()) Model_.OutputFolder = Text.trimmed().toStdString();
  });
  connect(chkTrim, &QCheckBox::toggled, this, [this] { ShowTrim(); });
  connect(tedTrimStart, &QTimeEdit::timeChanged, this, [this] { ShowTrim(); });
  connect(tedTrimEnd, &QTimeEdit::timeChanged, this, [this] { ShowTrim(); });
  // The preview opens at the trim's start when the trim is on, else at 0.
  connect(btnPreview, &QPushButton::clicked, this, app::GuardedSlot([this] {
            const auto trim = Trim();
            OpenPreview(trim ? trim->first : 0);
          }));
  // chkTrim starts unchecked, so this leaves both time edits disabled and the length empty.
  ShowTrim();
}

// Signals are blocked while the model is shown: only the user's choices go back into it.
void TfrmConvertOptions::ShowModel() {
  // Without it, setting the row would call ProfileChanged, which selects the profile and calls
  // ShowModel again.
  const QSignalBlocker profileBlocker(cbxVideoFormat);
  cbxVideoFormat->setCurrentIndex(RowOfProfile(Model_.Profile()));
  for (const TListBinding& list : Lists) {
    QComboBox* box = this->*list.Box;
    const QSignalBlocker blocker(box);
    box->setCurrentIndex(Model_.*list.Selected);
    // Lists marked FollowsEdit are locked while the profile cannot be edited.
    if (list.FollowsEdit) box->setEnabled(Model_.Editable());
  }
  ShowQuality();
  const std::string reason = Model_.Unavailable(Model_.Profile());
  lblProfileNote->setText(reason.empty() ? QString() : Q("This profile cannot be used: " + reason + "."));
  lblProfileNote->setVisible(!reason.empty());
  // The selected profile's reason, if any, both shows in the note and keeps OK disabled.
  btnOK->setEnabled(reason.empty());
  ShowFolderChoice();
  EnablePreview();
}

void TfrmConvertOptions::EnablePreview() {
  // A preview needs a source with a picture, and none is offered once the dialog is embedded.
  btnPreview->setEnabled(Source_.has_value() && SourceHasPicture_ && !Embedded_);
  btnPreview->setToolTip(SourceHasPicture_ ? QString() : QStringLiteral("The file has no picture to preview"));
}

void TfrmConvertOptions::SetSourceHasPicture(bool HasPicture) {
  SourceHasPicture_ = HasPicture;
  EnablePreview();
}

// A constant-quality profile shows the quality slider where the bit rate list was; a
// size-limited one has its bit rate made from the size.
void TfrmConvertOptions::ShowQuality() {
  const bool quality = Model_.ConstantQuality();
  for (QWidget* w : std::initializer_list<QWidget*>{lblQuality, sldQuality, lblQualityValue}) w->setVisible(quality);
  for (QWidget* w : std::initializer_list<QWidget*>{lblVideoBitrate, cbxVideoBitrate, lblVideoBitrateUnit})
    w->setVisible(!quality);
  // A size-limited profile shows the bit rate list but disables it.
  cbxVideoBitrate->setEnabled(!Model_.SizeLimited());
  if (!quality) return;
  const profiles::TQualityRange range = Model_.QualityRange();
  const QSignalBlocker blocker(sldQuality);
  // The range comes before the value. setValue clamps to the current range, so with the old range
  // a new quality outside it would be cut. The blocker keeps any clamping in setRange from
  // reaching Model_.Quality.
  sldQuality->setRange(range.Lowest, range.Highest);
  sldQuality->setValue(Model_.Quality);
  lblQualityValue->setText(QString::number(Model_.Quality));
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

void TfrmConvertOptions::ProfileChanged(int Row) {
  // A cleared list (Row -1) and a heading row both give profile -1.
  Model_.SelectProfile(Row < 0 ? -1 : cbxVideoFormat->itemData(Row, ProfileRole).toInt());
  ShowModel();
}

void TfrmConvertOptions::SetProbe(const TCustomAVProbe& Probe) {
  SetSource({Probe.FileName(), Probe.FormatName()});
}

void TfrmConvertOptions::SetSource(const profiles::TSourceFacts& Source) {
  Source_ = Source;
  EnablePreview();
}

void TfrmConvertOptions::SetSourceDuration(int64_t DurationUs) {
  // A negative duration counts as unknown, like 0.
  SourceDurationUs_ = std::max<int64_t>(DurationUs, 0);
  // A trim never set by the user ends with the source.
  if (SourceDurationUs_ > 0 && MsOf(tedTrimEnd) == 0) {
    const QSignalBlocker blocker(tedTrimEnd);
    // Microseconds to milliseconds, capped at the largest time a QTimeEdit holds. A 90 000 s
    // source gives 23:59:59.999.
    tedTrimEnd->setTime(QTime::fromMSecsSinceStartOfDay(int(std::min<int64_t>(SourceDurationUs_ / 1000, 86399999))));
  }
  ShowTrim();
}

// Both values are the edits' times in milliseconds, read even when the end is not after the start;
// TrimProblem judges them.
std::optional<std::pair<int64_t, int64_t>> TfrmConvertOptions::Trim() const {
  if (!chkTrim->isChecked()) return std::nullopt;
  return std::pair{MsOf(tedTrimStart), MsOf(tedTrimEnd)};
}

// For a 60 s source (60 000 000 µs) and a trim of 10 000 to 90 000 ms, the end is min(90 000 000,
// 60 000 000), so the result is 50 000 000 µs. With an unknown duration the trim's end counts
// alone, and a start past the end gives 0.
int64_t TfrmConvertOptions::TrimmedLength(int64_t DurationUs) const {
  const auto trim = Trim();
  if (!trim) return DurationUs;
  const int64_t end = DurationUs > 0 ? std::min(trim->second * 1000, DurationUs) : trim->second * 1000;
  return std::max<int64_t>(end - trim->first * 1000, 0);
}

void TfrmConvertOptions::ShowTrim() {
  const bool on = chkTrim->isChecked();
  tedTrimStart->setEnabled(on);
  tedTrimEnd->setEnabled(on);
  const auto trim = Trim();
  // The length shows only when the end comes after the start.
  lblTrimLength->setText(trim && trim->second > trim->first
                             ? QStringLiteral("(%1 long)").arg(app::PreviewTimeText(trim->second - trim->first))
                             : QString());
}

// The order of the checks decides the message. An end at or before the start comes first; then,
// for a known duration, a start at or past it: for a 30 s source, a start of 00:00:45 gives 45 000
// 000 ≥ 30 000 000.
QString TfrmConvertOptions::TrimProblem() const {
  const auto trim = Trim();
  if (!trim) return {};
  if (trim->second <= trim->first) return QStringLiteral("The end of the part to convert must come after its start.");
  if (SourceDurationUs_ > 0 && trim->first * 1000 >= SourceDurationUs_)
    return QStringLiteral("The part to convert starts after the end of %1 (%2 long).")
        .arg(Source_ ? Q(Source_->FileName) : QStringLiteral("the file"),
             app::PreviewTimeText(SourceDurationUs_ / 1000));
  return {};
}

void TfrmConvertOptions::ShowPreview(int64_t AtMs) {
  // Without a source there is nothing to preview.
  if (!Source_) return;
  TInputOptions input;
  TOutputOptions output;
  // Built the same way a task's records are, trim included, so the preview shows what the
  // conversion would make.
  BuildInputOptions(input);
  BuildOutputOptions(output);
  auto* preview = new app::TPreviewDialog(this, input, output, AtMs);
  // Parented to the dialog and deleted when closed, so several previews can be open at once.
  preview->setAttribute(Qt::WA_DeleteOnClose);
  preview->show();
}

void TfrmConvertOptions::OutPathClicked() {
  QString folder = Q(Model_.BrowseStart(Source_ ? &*Source_ : nullptr));
  // The folder starts where the model suggests; a cancelled picker leaves the model unchanged.
  if (!ChooseFolder(QStringLiteral("Select Output Folder"), folder)) return;
  // A folder on an optical drive is refused before it reaches the model.
  if (IsOpticalDrive(folder)) {
    ShowMessage(QMessageBox::Information, app::ProductTitle, QStringLiteral("Output folder cannot be located in CD-ROM."));
    return;
  }
  Model_.OutputFolder = folder.toStdString();
  ShowFolderChoice();
}

QString TfrmConvertOptions::CheckedFolder() const {
  // SameAsSource means the source's own folder. Without a source the result is empty, and accept
  // then skips the optical-drive test.
  if (Model_.OutputFolder != profiles::SameAsSource) return Q(Model_.OutputFolder);
  return Source_ ? QFileInfo(Q(Source_->FileName)).absolutePath() : QString();
}

// A typed folder must be one that exists and takes files; a chosen one was checked by the picker.
QString TfrmConvertOptions::TypedFolderProblem() const {
  if (Model_.SamePath()) return {};
  const QString typed = Q(Model_.OutputFolder);
  if (typed.isEmpty()) return QStringLiteral("Please type or choose an output folder.");
  // A relative path such as "videos/out" is refused before the file system is asked.
  if (QDir::isRelativePath(typed))
    return QStringLiteral("The output folder %1 is not a full path: please type it from the root (/).").arg(typed);
  const QFileInfo info(typed);
  if (!info.exists()) return QStringLiteral("The output folder %1 does not exist.").arg(typed);
  if (!info.isDir()) return QStringLiteral("The output folder %1 is not a folder.").arg(typed);
  if (!info.isWritable()) return QStringLiteral("The output folder %1 cannot be written to.").arg(typed);
  return {};
}

// Checks run in this order: typed folder, trim, optical drive. The first problem is shown, focus
// moves to the widget that fixes it, and the dialog stays open.
void TfrmConvertOptions::accept() {
  if (const QString problem = TypedFolderProblem(); !problem.isEmpty()) {
    ShowMessage(QMessageBox::Warning, app::ProductTitle, problem);
    edtOutPath->setFocus();
    return;
  }
  if (const QString problem = TrimProblem(); !problem.isEmpty()) {
    ShowMessage(QMessageBox::Warning, app::ProductTitle, problem);
    tedTrimEnd->setFocus();
    return;
  }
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
  // Without a source, an empty TSourceFacts is passed to the model.
  Options = Model_.BuildInputOptions(Source_.value_or(profiles::TSourceFacts{}));
  // The trim's start in milliseconds replaces the model's start, clamped to fit the int32_t field.
  if (const auto trim = Trim()) Options.StartTime = int32_t(std::min<int64_t>(trim->first, INT32_MAX));
}

void TfrmConvertOptions::BuildOutputOptions(TOutputOptions& Options) const {
  Options = Model_.BuildOutputOptions(Source_.value_or(profiles::TSourceFacts{}), FileExists);
  if (const auto trim = Trim())
    Options.RecordingTime = int32_t(std::clamp<int64_t>(trim->second - trim->first, 1, INT32_MAX));
}

// Set on an opened input, the engine's start applies on the output side: the engine reads
// up to it and drops what comes before.
void TfrmConvertOptions::ApplyTrimToOpenedInput(TFFmpeg& Task) const {
  TInputOptions input;
  BuildInputOptions(input);
  // A task that opens its input only at its start takes the start in the record it will open with.
  if (Task.ClosedUntilStart()) {
    Task.InputOptions.StartTime = input.StartTime;
    return;
  }
  // An input already open takes only the "ss" setting from the record; the record's other settings
  // are not applied to it.
  for (const TOptionSetting& S : InputSettings(input))
    if (S.Name == "ss") Task.ApplySetting(S);
}

void TfrmConvertOptions::SaveSettings() const { Model_.SaveSettings(); }

void TfrmConvertOptions::RemoveButtons() {
  // Preview is hidden with the buttons; the trim group goes too.
  for (QPushButton* button : {btnOK, btnCancel, btnHelp, btnPreview}) button->hide();
  findChild<QGroupBox*>(QStringLiteral("grbTrim"))->hide();  // a trim belongs to one batch, not to the defaults
  // Also changes keyPressEvent, and EnablePreview disables preview whenever it runs from now on.
  Embedded_ = true;
}

// Embedded, Escape and Return belong to the dialog around this one: closing this one
// would only hide the panel.
void TfrmConvertOptions::keyPressEvent(QKeyEvent* Event) {
  // QWidget's handler skips QDialog's own, where Escape rejects and Return presses the default
  // button.
  if (Embedded_)
    QWidget::keyPressEvent(Event);
  else
    QDialog::keyPressEvent(Event);
}
