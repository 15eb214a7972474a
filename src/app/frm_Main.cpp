#include "app/frm_Main.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollBar>
#include <QSessionManager>
#include <QStyle>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <set>

#ifdef TESSAVID_HAVE_DBUS
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#endif

#include "app/AppArt.h"
#include "app/AppText.h"
#include "app/Application.h"
#include "app/QtMessageLoop.h"
#include "app/frm_ConvertOptions.h"
#include "app/frm_Options.h"
#include "component/PlainReason.h"
#include "engine/StagedOutput.h"
#include "profiles/Preferences.h"
#include "profiles/VideoFormats.h"

namespace {

QString Q(const std::string& S) { return QString::fromStdString(S); }

// The documents beside the program. The help is an HTML page: this platform has no
// viewer for the compiled help format.
const QString HelpFile = QStringLiteral("Tessavid.html");
const QString FaqFile = QStringLiteral("faq.htm");
const QString LicenseFile = QStringLiteral("License.txt");

struct TFilter {
  const char* Description;
  const char* Patterns;
};
const TFilter OpenFilters[] = {
    {"Video files (*.avi;*.mpeg;*.mpg;*.wmv;*.qt;*.mpm;*.mpv;*.mpa;*.mov;*.dvr-ms;*.mp3;*.ac3;*.aac;*.m4a)",
     "*.avi;*.mpeg;*.mpg;*.wmv;*.qt;*.mpm;*.mpv;*.mpa;*.mov;*.vob;*.mp4;*.3gp;*.3g2;*.mod;*.asf;*.dv;*.flv;*.dvr-ms;"
     "*.mp3;*.ac3;*.aac;*.m4a"},
    {"AVI files (*.avi)", "*.avi"},
    {"MPEG files (*.mpeg;*.mpg;*.mpm;*.mpv;*.mpa)", "*.mpeg;*mpg;*.mpm;*.mpv;*.mpa;*.mod;*.vob"},
    {"WMV files (*.wmv;*.asf;*.wma)", "*.wmv;*asf;*.wma"},
    {"Quick Time files (*.qt;*.mov)", "*.qt;*.mov"},
    {"MPEG-4 files (*.mp4;*.3gp;*.3g2)", "*.mp4;*.3gp;*.3g2;*.m4v"},
    {"VOB files (*.vob)", "*.vob"},
    {"Microsoft Recorded TV Show (*.dvr-ms)", "*.dvr-ms"},
    {"Audio files (*.mp3;*.ac3;*.aac;*.m4a)", "*.mp3;*.ac3;*.aac;*.m4a"},
    {"All files (*.*)", "*"},
};

struct TActionSpec {
  QAction* TfrmMain::*Action;
  const char* Name;
  const char* Caption;
  const char* Hint;
  int Shortcut;
  void (TfrmMain::*Handler)();
};

const TActionSpec ActionSpecs[] = {
    {&TfrmMain::actAdd, "actAdd", "Add", "Open video files to convert", 0, &TfrmMain::Add},
    {&TfrmMain::actRemove, "actRemove", "Remove", "Remove selected files", 0, &TfrmMain::Remove},
    {&TfrmMain::actClear, "actClear", "Clear", "Clear all files from list", 0, &TfrmMain::Clear},
    {&TfrmMain::actStart, "actStart", "Start", "Start Converting", Qt::Key_F9, &TfrmMain::Start},
    {&TfrmMain::actStop, "actStop", "Stop", "Stop", 0, &TfrmMain::Stop},
    {&TfrmMain::actPause, "actPause", "Pause", "Pause", 0, &TfrmMain::Pause},
    {&TfrmMain::actResume, "actResume", "Resume", "Resume", 0, &TfrmMain::Resume},
    {&TfrmMain::actHelp, "actHelp", "Help", "", Qt::Key_F1, &TfrmMain::Help},
    {&TfrmMain::actFaq, "actFaq", "FAQ...", "", 0, &TfrmMain::Faq},
    {&TfrmMain::actLicense, "actLicense", "License...", "", 0, &TfrmMain::License},
    {&TfrmMain::actExit, "actExit", "Exit", "", 0, &TfrmMain::Exit},
    {&TfrmMain::actAbout, "actAbout", "About", "", 0, &TfrmMain::About},
};

// The run actions in the order of app::TRunAction.
QAction* TfrmMain::*const RunActions[app::RunActionCount] = {&TfrmMain::actAdd,  &TfrmMain::actRemove,
                                                             &TfrmMain::actClear, &TfrmMain::actStart,
                                                             &TfrmMain::actStop, &TfrmMain::actPause,
                                                             &TfrmMain::actResume};

// A modal box with OK and "&License".
void ShowAboutBox(QWidget* Parent, const std::function<void()>& OpenLicense) {
  QDialog box(Parent);
  box.setObjectName(QStringLiteral("frmAbout"));
  box.setWindowTitle(QStringLiteral("About %1").arg(app::ProductTitle));
  auto* picture = new QLabel;
  picture->setPixmap(app::LogoPixmap());
  auto* label = new QLabel(QStringLiteral("%1 (%2)").arg(app::ProductTitle, app::ProductVersion));
  label->setContentsMargins(54, 0, 0, 8);  // under the title, beside the icon
  auto* ok = new QPushButton(QStringLiteral("OK"));
  auto* license = new QPushButton(QStringLiteral("&License"));
  ok->setDefault(true);
  QObject::connect(ok, &QPushButton::clicked, &box, &QDialog::accept);
  QObject::connect(license, &QPushButton::clicked, &box, OpenLicense);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(license);
  buttons->addWidget(ok);
  auto* all = new QVBoxLayout(&box);
  all->setContentsMargins(16, 12, 16, 12);
  all->setSpacing(4);
  all->addWidget(picture);
  all->addWidget(label);
  all->addLayout(buttons);
  all->setSizeConstraint(QLayout::SetFixedSize);
  box.exec();
}

// A countdown the user can cancel; true when it ran out.
bool ShutdownCountdown(QWidget* Parent) {
  constexpr int Seconds = 60;
  const QString text = QStringLiteral("All conversions are done. The computer will shut down in %1 seconds.");
  QProgressDialog dialog(text.arg(Seconds), QStringLiteral("Cancel"), 0, Seconds, Parent);
  dialog.setWindowTitle(app::ProductTitle);
  dialog.setAutoClose(false);
  dialog.setAutoReset(false);
  dialog.setMinimumDuration(0);
  int left = Seconds;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, &dialog, [&] {
    dialog.setValue(Seconds - --left);
    dialog.setLabelText(text.arg(left));
    if (left <= 0) dialog.accept();
  });
  tick.start(1000);
  return dialog.exec() == QDialog::Accepted && left <= 0;
}

// Asks the session's login manager to power off, else the system manager's tool.
void PowerOffComputer() {
#ifdef TESSAVID_HAVE_DBUS
  QDBusInterface login(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                       QStringLiteral("org.freedesktop.login1.Manager"), QDBusConnection::systemBus());
  if (login.isValid()) {
    QDBusReply<void> reply = login.call(QStringLiteral("PowerOff"), true);
    if (reply.isValid()) return;
  }
#endif
  QProcess::startDetached(QStringLiteral("systemctl"), {QStringLiteral("poweroff")});
}

}  // namespace

const QString TfrmMain::OpenDialogTitle = QStringLiteral("Please select video files to convert");

QStringList TfrmMain::OpenDialogFilters() {
  // Qt takes a filter's patterns from its last parentheses, separated by blanks; the
  // dialog hides that part, so the description shows as it is.
  QStringList filters;
  for (const TFilter& f : OpenFilters)
    filters << QStringLiteral("%1 (%2)").arg(QLatin1String(f.Description),
                                             QString::fromLatin1(f.Patterns).replace(QLatin1Char(';'), QLatin1Char(' ')));
  return filters;
}

TfrmMain::TfrmMain(const QString& ProgramFolder, QWidget* Parent)
    : QWidget(Parent),
      ProgramFolder_(ProgramFolder.isEmpty() ? QCoreApplication::applicationDirPath() : ProgramFolder),
      Model_(new app::TAvcListModel(this)),
      Loop_(new TQtMessageLoop(this)),
      Trancor_(std::make_unique<TConverter>()) {
  setObjectName(QStringLiteral("frmMain"));
  Trancor_->SetMessageLoop(Loop_);

  ChooseInputFile = [this] {
    QFileDialog dialog(this, OpenDialogTitle);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(OpenDialogFilters());
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
  };
  ExecConvertOptions = [](TfrmConvertOptions& Dialog) { return Dialog.exec() == QDialog::Accepted; };
  ShowMessage = [this](QMessageBox::Icon Icon, const QString& Caption, const QString& Text) {
    app::ShowMessageBox(this, Icon, Caption, Text);
  };
  OpenUrl = [](const QUrl& Url) { return QDesktopServices::openUrl(Url); };
  ExecPreferences = [](TfrmOptions& Dialog) { return Dialog.exec(); };
  ShowAbout = [this] { ShowAboutBox(this, [this] { License(); }); };
  MoveToTrash = [](const QString& FileName) { return QFile::moveToTrash(FileName); };
  ConfirmShutdown = [this] { return ShutdownCountdown(this); };
  PowerOff = PowerOffComputer;

  CreateActions();
  CreateMenus();
  BuildLayout();
  SetActionState(app::asCreated);
  ShowTitles();
  mmoLog->clear();
  AttachEvents();
  if (auto* application = qobject_cast<TApplication*>(QCoreApplication::instance()))
    application->OnError = [this](const std::exception& Error) { ApplicationError(Error); };

  // The end of the user's session closes the window for good.
  connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) {
    ExitRequested = true;
    QCoreApplication::processEvents();
    close();
  });
}

TfrmMain::~TfrmMain() {
  if (auto* application = qobject_cast<TApplication*>(QCoreApplication::instance())) application->OnError = nullptr;
  // No event may reach this window while it goes: the component, destroyed here, waits
  // for its workers, and a handler already running only queues into Queue_.
  Trancor_->DetachEvents();
  Trancor_->StopTasks();
  Trancor_.reset();
}

void TfrmMain::CreateActions() {
  for (const TActionSpec& spec : ActionSpecs) {
    auto* action = new QAction(QString::fromLatin1(spec.Caption), this);
    action->setObjectName(QLatin1String(spec.Name));
    if (*spec.Hint) {
      action->setToolTip(QString::fromLatin1(spec.Hint));
      action->setStatusTip(QString::fromLatin1(spec.Hint));
    }
    if (spec.Shortcut) action->setShortcut(QKeySequence(spec.Shortcut));
    action->setShortcutContext(Qt::WindowShortcut);
    addAction(action);
    connect(action, &QAction::triggered, this, app::GuardedSlot([this, handler = spec.Handler] { (this->*handler)(); }));
    this->*spec.Action = action;
  }
  for (int a = 0; a < app::RunActionCount; ++a) (this->*RunActions[a])->setIcon(app::RunActionIcon(app::TRunAction(a)));
  actHelp->setIcon(style()->standardIcon(QStyle::SP_DialogHelpButton));
  actExit->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
}

void TfrmMain::CreateMenus() {
  pmFile = new QMenu(this);
  pmFile->setObjectName(QStringLiteral("pmFile"));
  pmFile->addActions({actAdd, actRemove, actClear});
  pmFile->addSeparator();
  pmFile->addAction(actExit);
  pmActions = new QMenu(this);
  pmActions->setObjectName(QStringLiteral("pmActions"));
  pmActions->addActions({actStart, actStop, actPause, actResume});
  pmHelp = new QMenu(this);
  pmHelp->setObjectName(QStringLiteral("pmHelp"));
  pmHelp->addActions({actHelp, actFaq, actLicense});
  pmHelp->addSeparator();
  pmHelp->addAction(actAbout);
}

void TfrmMain::BuildLayout() {
  setWindowIcon(app::AppIcon());
  Image1 = new QLabel;
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setPixmap(app::LogoPixmap());

  auto toolButton = [this](const char* Name, QAction* Action, int Size) {
    auto* button = new QToolButton(this);
    button->setObjectName(QLatin1String(Name));
    if (Action) button->setDefaultAction(Action);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);  // pictures only, no captions
    button->setIconSize(QSize(Size, Size));
    button->setAutoRaise(true);
    return button;
  };
  auto header = [this](const char* Name, const char* Caption) {
    auto* label = new QLabel(QString::fromLatin1(Caption));
    label->setObjectName(QLatin1String(Name));
    label->setCursor(Qt::PointingHandCursor);
    // Grey like a menu header, darker under the mouse: they open menus.
    label->setAttribute(Qt::WA_Hover);
    label->setStyleSheet(QStringLiteral("QLabel { color: #6b6b6b; } QLabel:hover { color: #143c8c; }"));
    label->installEventFilter(this);
    return label;
  };
  LabelFile = header("LabelFile", "File");
  LabelAction = header("LabelAction", "Actions");
  LabelOptions = header("LabelOptions", "Options");
  LabelHelp = header("LabelHelp", "Help");

  vt = new QTreeView;
  vt->setObjectName(QStringLiteral("vt"));
  vt->setModel(Model_);
  vt->setRootIsDecorated(false);
  vt->setItemsExpandable(false);
  vt->setUniformRowHeights(true);
  vt->setSelectionBehavior(QAbstractItemView::SelectRows);
  vt->setSelectionMode(QAbstractItemView::SingleSelection);
  vt->setContextMenuPolicy(Qt::NoContextMenu);
  vt->setTextElideMode(Qt::ElideMiddle);  // a long name keeps its start and its extension
  vt->header()->setSectionsMovable(true);
  vt->header()->setSectionResizeMode(QHeaderView::Interactive);
  vt->header()->setStretchLastSection(false);
  for (int c = 0; c < app::AvcColumnCount; ++c) vt->setColumnWidth(c, ColumnLeast()[c]);
  // The file-name columns follow the list's width; a column the user widens takes its
  // room from them.
  vt->viewport()->installEventFilter(this);
  connect(vt->header(), &QHeaderView::sectionResized, this, [this](int Column) {
    if (!FittingColumns_ && !app::AvcColumns[Column].Stretch) FitColumns();
  });
  vt->setMinimumSize(630, 150);  // as wide as designed, so that every column shows
  QSizePolicy keepPlace(QSizePolicy::Expanding, QSizePolicy::Expanding);
  keepPlace.setRetainSizeWhenHidden(true);
  vt->setSizePolicy(keepPlace);

  // While the list is hidden, its place says what to do first; a click there adds.
  lblNoFiles = new QLabel(actAdd->toolTip());
  lblNoFiles->setObjectName(QStringLiteral("lblNoFiles"));
  lblNoFiles->setAlignment(Qt::AlignCenter);
  lblNoFiles->setCursor(Qt::PointingHandCursor);
  lblNoFiles->setAttribute(Qt::WA_Hover);
  lblNoFiles->setStyleSheet(QStringLiteral(
      "QLabel { color: #8a8f96; font-size: 13pt; border: 2px dashed #c4c8cd; border-radius: 10px; }"
      "QLabel:hover { color: #143c8c; border-color: #2a6fdb; }"));
  lblNoFiles->installEventFilter(this);
  ShowList(false);

  btnAdd = toolButton("btnAdd", actAdd, 32);
  btnRemove = toolButton("btnRemove", actRemove, 32);
  btnClear = toolButton("btnClear", actClear, 32);
  btnStart = toolButton("btnStart", actStart, 48);
  btnStop = toolButton("btnStop", actStop, 32);
  btnPause = toolButton("btnPause", actPause, 32);
  btnResume = toolButton("btnResume", actResume, 32);

  // The log shows below the list: it is where a file that cannot be added says why.
  mmoLog = new QPlainTextEdit;
  mmoLog->setObjectName(QStringLiteral("mmoLog"));
  mmoLog->setReadOnly(true);
  mmoLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  mmoLog->setMinimumHeight(60);

  auto* top = new QHBoxLayout;
  top->addWidget(Image1);
  top->addStretch();
  auto* headers = new QHBoxLayout;
  headers->setSpacing(18);
  for (QLabel* label : {LabelFile, LabelAction, LabelOptions, LabelHelp}) headers->addWidget(label);
  headers->addStretch();
  auto* buttons = new QHBoxLayout;
  for (QToolButton* button : {btnAdd, btnRemove, btnClear, btnStart, btnStop, btnPause, btnResume})
    buttons->addWidget(button);
  buttons->addStretch();
  auto* all = new QVBoxLayout(this);
  all->setContentsMargins(17, 8, 17, 12);
  all->addLayout(top);
  all->addLayout(headers);
  auto* listPlace = new QGridLayout;
  listPlace->addWidget(vt, 0, 0);
  listPlace->addWidget(lblNoFiles, 0, 0);
  all->addLayout(listPlace, 5);
  all->addLayout(buttons);
  all->addWidget(mmoLog, 2);
  resize(664, 560);  // the list at its design size, 630 x 275
}

app::TColumnWidths TfrmMain::ColumnLeast() const {
  // A cell's text has a margin on each side; a little more keeps it off the next column.
  const int margin = 2 * (vt->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, vt) + 1) + 6;
  app::TColumnWidths least{};
  for (int c = 0; c < app::AvcColumnCount; ++c) {
    const app::TAvcColumnSpec& column = app::AvcColumns[c];
    // A file name is elided in its middle: its column may give up a third of its width.
    if (column.Stretch) {
      least[c] = column.Width * 2 / 3;
      continue;
    }
    least[c] = std::max({column.Width, vt->header()->sectionSizeHint(c),
                         vt->fontMetrics().horizontalAdvance(QLatin1String(column.Sample)) + margin});
  }
  return least;
}

void TfrmMain::FitColumns() {
  app::TColumnWidths current{};
  for (int c = 0; c < app::AvcColumnCount; ++c) current[c] = vt->header()->sectionSize(c);
  const app::TColumnWidths widths = app::FitColumns(current, ColumnLeast(), vt->viewport()->width());
  FittingColumns_ = true;
  for (int c = 0; c < app::AvcColumnCount; ++c) vt->header()->resizeSection(c, widths[c]);
  FittingColumns_ = false;
}

void TfrmMain::ShowTitles() {
  QGuiApplication::setApplicationDisplayName(app::ProductTitle);
  setWindowTitle(app::ProductTitle);
  actAbout->setText(QStringLiteral("About %1").arg(app::ProductTitle));
}

void TfrmMain::showEvent(QShowEvent* Event) {
  QWidget::showEvent(Event);
  ShowTitles();
}

void TfrmMain::ShowList(bool Visible) {
  vt->setVisible(Visible);
  lblNoFiles->setVisible(!Visible);
}

bool TfrmMain::eventFilter(QObject* Watched, QEvent* Event) {
  // The labels watched are made before the list.
  if (vt && Watched == vt->viewport() && Event->type() == QEvent::Resize) {
    FitColumns();
    return false;
  }
  if (Watched == lblNoFiles && Event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(Event)->button() == Qt::LeftButton) {
    if (actAdd->isEnabled()) actAdd->trigger();
    return true;
  }
  const std::pair<QLabel*, QMenu*> menus[] = {{LabelFile, pmFile}, {LabelAction, pmActions}, {LabelHelp, pmHelp}};
  if (Event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(Event)->button() == Qt::LeftButton) {
    for (auto [label, menu] : menus)
      if (Watched == label) {
        PopupUnder(label, menu);
        return true;
      }
    if (Watched == LabelOptions) {
      app::Guarded([this] { OpenPreferences(); });
      return true;
    }
  }
  return QWidget::eventFilter(Watched, Event);
}

void TfrmMain::PopupUnder(QLabel* Label, QMenu* Menu) { Menu->popup(Label->mapToGlobal(QPoint(0, Label->height() + 2))); }

void TfrmMain::SetActionState(int State) {
  States_ = app::NextActionStates(State, States_, Model_->Count() > 0);
  for (int a = 0; a < app::RunActionCount; ++a) (this->*RunActions[a])->setEnabled(States_[a]);
}

const app::TAvcRow* TfrmMain::FindRow(int Index) const { return Model_->FindRow(Index); }

QString TfrmMain::LogText() const { return mmoLog->toPlainText(); }

void TfrmMain::AppendLog(const QString& Line) {
  DrainQueue();  // what the component reported before comes first
  WriteLog(Line);
}

// The log follows its newest line, also after the window was resized.
void TfrmMain::WriteLog(const QString& Line) {
  // A document with one empty line looks empty: the line after it gets a block of its own.
  if (LogWritten_ && mmoLog->document()->isEmpty()) {
    QTextCursor end(mmoLog->document());
    end.movePosition(QTextCursor::End);
    end.insertBlock();
    end.insertText(Line);
  } else {
    mmoLog->appendPlainText(Line);
  }
  LogWritten_ = true;
  mmoLog->verticalScrollBar()->setValue(mmoLog->verticalScrollBar()->maximum());
}

void TfrmMain::AppendLogBlock(const QString& Line) {
  AppendLog(QString());
  AppendLog(Line);
  AppendLog(QString());
}

// ---- actions ----

void TfrmMain::Add() {
  if (!Trancor_->LoadLibraries(QDir(ProgramFolder_).filePath(QStringLiteral("LibAV")).toStdString(), true)) {
    AppendLog(Q(Trancor_->LastError()));
    return;
  }
  Trancor_->SetLogLevel(llInfo);
  const QString file = ChooseInputFile();
  if (file.isEmpty()) return;
  TAVProbe& probe = Trancor_->Probe();
  if (!probe.LoadFile(file.toStdString())) {
    AppendLogBlock(QStringLiteral("***File load error: ") + Q(PlainReason(file.toStdString(), probe.LastError())));
    return;
  }
  // The probe's file is closed and the list shown however the dialog ends, an error in
  // building the records included.
  struct TAfterAdd {
    TfrmMain* Window;
    ~TAfterAdd() {
      Window->Trancor_->Probe().Close();
      Window->ShowList(true);
    }
  } afterAdd{this};
  TfrmConvertOptions dialog(this, ProgramFolder_);
  // Outputs are created only when their tasks start: a new name also avoids the files the
  // list reads and will write, and files another conversion is writing now.
  dialog.FileExists = [this](const std::string& Name) { return NameTaken(Name); };
  dialog.SetProbe(probe);
  if (!ExecConvertOptions(dialog)) return;
  TInputOptions input;
  TOutputOptions output;
  dialog.BuildOutputOptions(output);
  dialog.BuildInputOptions(input);
  AddTask(input, output);
}

bool TfrmMain::NameTaken(const std::string& Name) const {
  if (profiles::FileExistsOnDisk(Name) || engine_io::BeingWritten(Name)) return true;
  const QString name = Q(Name);
  for (int i = 0, n = Model_->Count(); i < n; ++i)
    if (const app::TAvcRow* row = Model_->FindRow(i); row && (row->OutputPath == name || row->InputPath == name))
      return true;
  return false;
}

void TfrmMain::AddTask(TInputOptions& InputOptions, TOutputOptions& OutputOptions) {
  const int index = Trancor_->AddInputTask(InputOptions.FileName, &InputOptions);
  if (index < 0) {
    AppendLogBlock(QStringLiteral("***File open error: ") +
                   Q(PlainReason(InputOptions.FileName, Trancor_->LastError())));
    return;
  }
  if (!Trancor_->SetTaskOutput(index, OutputOptions.FileName, &OutputOptions)) {
    Trancor_->RemoveTask(index);
    AppendLogBlock(QStringLiteral("***Cannot do convert, error: ") +
                   Q(PlainReason(InputOptions.FileName, Trancor_->LastError())));
    return;
  }
  TFileInfo info;
  Trancor_->Probe().GetFileInfo(info);
  app::TAvcRow row;
  row.InputPath = Q(InputOptions.FileName);
  row.OutputPath = Q(OutputOptions.FileName);
  row.Rec.InputFile = QFileInfo(row.InputPath).fileName();
  row.Rec.TotalTime = app::FormatDuration(info.Duration > 0 ? int(std::min<int64_t>(info.Duration / 1000000, INT32_MAX)) : 0);
  row.Rec.FileSize = app::FormatSize(Trancor_->Probe().FileSize());
  row.Rec.OutputFile = QFileInfo(row.OutputPath).fileName();
  Model_->AppendRow(row);
  AppendLogBlock(QStringLiteral("***File has been added to convert list."));
  SetActionState(app::asTaskAdded);
}

void TfrmMain::Remove() {
  const QModelIndexList selected = vt->selectionModel()->selectedRows();
  if (selected.isEmpty()) return;
  const int row = selected.first().row();
  Trancor_->RemoveTask(row);
  Model_->RemoveRow(row);
  SetActionState(app::asRemoved);
}

void TfrmMain::Clear() {
  Trancor_->ClearTasks();
  Model_->Clear();
  SetActionState(app::asCleared);
  DrainQueue();
  mmoLog->clear();
  LogWritten_ = false;
  ShowList(false);
}

void TfrmMain::Start() {
  Trancor_->SetLogLevel(llInfo);
  Trancor_->SetThreadPriority(2);
  SetActionState(app::asStarted);
  StopRequested_ = false;
  Trancor_->StartTasks(ReadSwitches().ConversionsAtOnce);
}

void TfrmMain::Stop() {
  SetActionState(app::asStopped);
  StopRequested_ = true;
  Trancor_->StopTasks();
}

void TfrmMain::Pause() {
  SetActionState(app::asPaused);
  Trancor_->PauseTasks();
}

void TfrmMain::Resume() {
  SetActionState(app::asResumed);
  Trancor_->ResumeTasks();
}

void TfrmMain::OpenDocument(const QString& FileName) {
  const QString path = QDir(ProgramFolder_).filePath(FileName);
  if (!OpenUrl(QUrl::fromLocalFile(path)))
    ShowMessage(QMessageBox::Warning, app::ProductTitle, app::ErrorBoxText(QStringLiteral("Cannot open ") + path));
}

void TfrmMain::Help() { OpenDocument(HelpFile); }
void TfrmMain::Faq() { OpenDocument(FaqFile); }
void TfrmMain::License() { OpenDocument(LicenseFile); }

void TfrmMain::Exit() {
  ExitRequested = true;
  close();
}

void TfrmMain::About() { ShowAbout(); }

void TfrmMain::OpenPreferences() { ShowPreferences(this, ProgramFolder_, ExecPreferences); }

// The title bar is the window manager's: its close button, which comes as a spontaneous
// close request, is the window's own close button and exits. Any other close request
// stops the conversion and minimises the window. The window keeps listening to the
// component then, so that the list still reaches its end state; only a real close
// detaches it.
void TfrmMain::closeEvent(QCloseEvent* Event) {
  if (Event->spontaneous()) ExitRequested = true;
  if (ExitRequested) {
    Trancor_->DetachEvents();
    Trancor_->StopTasks();
    Event->accept();
    return;
  }
  if (actStop->isEnabled()) {
    SetActionState(app::asStopped);
    StopRequested_ = true;
  }
  Trancor_->StopTasks();
  Event->ignore();
  showMinimized();
}

void TfrmMain::ApplicationError(const std::exception& Error) {
  const bool engineError = dynamic_cast<const FFMpegException*>(&Error) != nullptr;
  ShowMessage(engineError ? QMessageBox::Warning : QMessageBox::Critical, app::ProductTitle,
              app::ErrorBoxText(QString::fromUtf8(Error.what())));
}

// ---- component events ----

void TfrmMain::AttachEvents() {
  Trancor_->SetOnLog([this](int AIndex, TLogLevel ALogLevel, const std::string& AMsg) {
    Enqueue([this, AIndex, level = int(ALogLevel), msg = Q(AMsg)] { TrancorLog(AIndex, level, msg); });
  });
  Trancor_->SetOnProgress([this](int AIndex, int, int, int ACurrentDuration, float, float, int64_t ACurrentSize,
                                 int ATotalOutputDuration) {
    Enqueue([=, this] { TrancorProgress(AIndex, ACurrentDuration, ACurrentSize, ATotalOutputDuration); });
  });
  Trancor_->SetOnTerminate([this](int AIndex, bool AFinished, bool AException, const std::string& AMessage) {
    Enqueue([=, this, msg = Q(AMessage)] { TrancorTerminate(AIndex, AFinished, AException, msg); });
    // The tasks go at once, on the thread that delivers the all-done event; the rows
    // stay until the user clears the list.
    if (AIndex < 0) Trancor_->ClearTasks();
  });
}

void TfrmMain::Enqueue(std::function<void()> Change) {
  {
    std::lock_guard<std::mutex> lock(QueueMutex_);
    Queue_.push_back(std::move(Change));
  }
  QMetaObject::invokeMethod(this, &TfrmMain::DrainQueue, Qt::QueuedConnection);
}

void TfrmMain::DrainQueue() {
  for (;;) {
    std::function<void()> change;
    {
      std::lock_guard<std::mutex> lock(QueueMutex_);
      if (Queue_.empty()) return;
      change = std::move(Queue_.front());
      Queue_.pop_front();
    }
    app::Guarded(change);
  }
}

void TfrmMain::TrancorLog(int AIndex, int ALogLevel, const QString& AMsg) {
  if (app::ShowsInLog(ALogLevel, AMsg)) WriteLog(app::TaskLogLine(AIndex, ALogLevel, AMsg));
}

void TfrmMain::TrancorProgress(int AIndex, int ACurrentDuration, int64_t ACurrentSize, int ATotalOutputDuration) {
  if (!FindRow(AIndex)) return;
  const QModelIndex index = Model_->index(AIndex, 0);
  vt->setCurrentIndex(index);
  vt->scrollTo(index, QAbstractItemView::EnsureVisible);
  Model_->SetCell(AIndex, app::colProgress, app::ProgressText(ACurrentDuration, ATotalOutputDuration));
  Model_->SetCell(AIndex, app::colCurrentTime, app::ElapsedText(ACurrentDuration));
  Model_->SetCell(AIndex, app::colCurrentSize, app::FormatSize(ACurrentSize));
}

void TfrmMain::TrancorTerminate(int AIndex, bool AFinished, bool AException, const QString& AMessage) {
  if (AIndex < 0) {
    SetActionState(app::asAllEnded);
    AllTasksEnded();
    return;
  }
  if (AFinished) {
    Model_->SetCell(AIndex, app::colProgress, QStringLiteral("100%"));
    Model_->SetCompleted(AIndex);
  }
  TaskEnded(AIndex, AFinished, AException);
  if (!AException) return;
  // The user reads first what is wrong with the file; the engine's text follows.
  const app::TAvcRow* row = FindRow(AIndex);
  const QString reason = row ? Q(PlainReason(row->InputPath.toStdString(), AMessage.toStdString())) : AMessage;
  AppendLogBlock(QStringLiteral("***Conversion failed: ") + reason);
  ShowMessage(QMessageBox::Warning, app::ProductTitle, reason);
}

// The switches of the preferences, read afresh so that a change applies at once.
profiles::TPreferences TfrmMain::ReadSwitches() const {
  const QString file = QDir(ProgramFolder_).filePath(Q(std::string(profiles::SettingsFileName)));
  return profiles::LoadPreferences(profiles::TIniFile(file.toStdString()));
}

void TfrmMain::TaskEnded(int AIndex, bool AFinished, bool AException) {
  const app::TAvcRow* row = FindRow(AIndex);
  if (!row) return;
  const profiles::TPreferences p = ReadSwitches();
  const QFileInfo output(row->OutputPath);
  // A stopped task's output: the file was created for this task, overwritten or new.
  if (p.DelFileWhenCanceled && !AFinished && !AException && StopRequested_ && output.isFile())
    QFile::remove(row->OutputPath);
  // The source goes to the trash only when its output is really there.
  if (p.DeleteSourceWhenDone && AFinished && output.isFile() && output.size() > 0 &&
      QFileInfo(row->InputPath).isFile() && !MoveToTrash(row->InputPath))
    AppendLog(QStringLiteral("***Cannot move the source file to the trash: ") + row->InputPath);
}

void TfrmMain::AllTasksEnded() {
  const profiles::TPreferences p = ReadSwitches();
  if (p.OpenFolderWhenDone) {
    std::set<QString> folders;
    for (int i = 0; i < Model_->Count(); ++i)
      if (const app::TAvcRow* row = FindRow(i); row->Completed) folders.insert(QFileInfo(row->OutputPath).absolutePath());
    for (const QString& folder : folders) OpenUrl(QUrl::fromLocalFile(folder));
  }
  if (p.ShunDownWhenDone && !StopRequested_ && ConfirmShutdown()) PowerOff();
}
