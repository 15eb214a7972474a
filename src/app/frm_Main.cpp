#include "app/frm_Main.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QMimeData>
#include <QDir>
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

#include <algorithm>
#include <set>

#ifdef TESSAVID_HAVE_DBUS
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#endif

#include "app/AppArt.h"
#include "app/AppText.h"
#include "app/DesktopNotify.h"
#include "app/EndActions.h"
#include "app/MediaFiles.h"
#include "app/NameDelegate.h"
#include "app/PreviewDialog.h"
#include "app/PropertiesDialog.h"
#include "app/ProgressDelegate.h"
#include "app/StartCheck.h"
#include "app/Application.h"
#include "app/QtMessageLoop.h"
#include "app/frm_ConvertOptions.h"
#include "app/frm_Options.h"
#include "component/FileClaims.h"
#include "component/PlainReason.h"
#include "component/TaskEnd.h"
#include "engine/StagedOutput.h"
#include "media/MediaExtensions.h"
#include "profiles/Preferences.h"
#include "profiles/VideoFormats.h"

namespace {

QString Q(const std::string& S) { return QString::fromStdString(S); }

// A row's state after its task's end, in the order of task_end::TOutcome.
constexpr app::TRowState RowStates[] = {app::TRowState::Completed, app::TRowState::Failed, app::TRowState::Stopped,
                                        app::TRowState::NotStarted};

bool Ended(const app::TAvcRow& Row) {
  return Row.State != app::TRowState::Waiting && Row.State != app::TRowState::Converting &&
         Row.State != app::TRowState::Paused;
}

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
    {"MPEG files (*.mpeg;*.mpg;*.mpm;*.mpv;*.mpa)", "*.mpeg;*.mpg;*.mpm;*.mpv;*.mpa;*.mod;*.vob"},
    {"WMV files (*.wmv;*.asf;*.wma)", "*.wmv;*.asf;*.wma"},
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

}  // namespace

// The problems the check before Start found; true to start anyway.
bool AskStartAnyway(QWidget* Parent, const QStringList& Problems) {
  QMessageBox box(QMessageBox::Warning, app::ProductTitle,
                  QStringLiteral("Some files of the list may not convert:"), QMessageBox::NoButton, Parent);
  box.setObjectName(QStringLiteral("frmStartCheck"));
  box.setInformativeText(QStringLiteral("\u2022 ") + Problems.join(QStringLiteral("\n\u2022 ")));
  QPushButton* start = box.addButton(QStringLiteral("&Start anyway"), QMessageBox::AcceptRole);
  QPushButton* back = box.addButton(QStringLiteral("&Go back"), QMessageBox::RejectRole);
  box.setDefaultButton(back);
  box.exec();
  return box.clickedButton() == start;
}

namespace {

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

QStringList TfrmMain::MediaExtensions() {
  QStringList all;
  for (const std::string& ext : media::MediaExtensions()) all << QString::fromStdString(ext);
  return all;
}

const QString TfrmMain::OpenDialogTitle = QStringLiteral("Please select video files to convert");

QStringList TfrmMain::OpenDialogFilters() {
  // Qt takes a filter's patterns from its last parentheses, separated by blanks; the
  // dialog hides that part, so the description shows as it is.
  QStringList filters;
  if (const QString all = app::AllMediaFilter(MediaExtensions()); !all.isEmpty()) filters << all;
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
    // The dialog opens in the folder it was last in, also after a restart.
    const profiles::TIniFile settings = profiles::SettingsFile(ProgramFolder_.toStdString());
    QFileDialog dialog(this, OpenDialogTitle);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(OpenDialogFilters());
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    if (const QString folder = Q(settings.ReadString(profiles::OptionsSection, "RecentInputFolder", ""));
        !folder.isEmpty() && QFileInfo(folder).isDir())
      dialog.setDirectory(folder);
    if (dialog.exec() != QDialog::Accepted) return QString();
    const QString file = dialog.selectedFiles().value(0);
    app::Guarded([&] {
      settings.WriteString(profiles::OptionsSection, "RecentInputFolder",
                           QFileInfo(file).absolutePath().toStdString());
    });
    return file;
  };
  ExecConvertOptions = [](TfrmConvertOptions& Dialog) { return Dialog.exec() == QDialog::Accepted; };
  ShowMessage = [this](QMessageBox::Icon Icon, const QString& Caption, const QString& Text) {
    app::ShowMessageBox(this, Icon, Caption, Text);
  };
  OpenUrl = [](const QUrl& Url) { return QDesktopServices::openUrl(Url); };
  ExecPreferences = [](TfrmOptions& Dialog) { return Dialog.exec(); };
  ShowAbout = [this] { ShowAboutBox(this, [this] { License(); }); };
  ConfirmQuit = [this] {
    return QMessageBox::question(this, app::ProductTitle, QStringLiteral("Stop converting and quit?"),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
  };
  // The input options of an added file are its name alone: the options dialog, shown
  // after the probe, chooses only the output.
  PrepareInput = [this](const std::string& FileName, std::string& Error) {
    TInputOptions input;
    input.FileName = FileName;
    return Trancor_->PrepareInputTask(FileName, &input, Error);
  };
  ConfirmShutdown = [this] { return ShutdownCountdown(this); };
  PowerOff = PowerOffComputer;
  NotifyDesktop = [](const QString& Summary, const QString& Body) { app::NotifyDesktop(Summary, Body); };
  ShowLauncherProgress = [](double Progress, bool Visible) { app::ShowLauncherProgress(Progress, Visible); };
  ConfirmAddAgain = [this](const QStringList& Files) {
    return app::AskAboutList(this, app::ProductTitle, QStringLiteral("These files are in the list already:"), Files,
                             QStringLiteral("Add them again?"));
  };
  StartEnvironment = app::SystemStartEnvironment();
  ConfirmStartProblems = [this](const QStringList& Problems) { return AskStartAnyway(this, Problems); };
  NowMs = [clock = std::make_shared<QElapsedTimer>()] {
    if (!clock->isValid()) clock->start();
    return clock->elapsed();
  };
  setAcceptDrops(true);
  StatusTimer_ = new QTimer(this);
  StatusTimer_->setInterval(1000);
  connect(StatusTimer_, &QTimer::timeout, this, [this] {
    MarkStarted();
    UpdateStatus();
    TellLauncher();
  });

  CreateActions();
  CreateMenus();
  BuildLayout();
  SetActionState(app::asCreated);
  ShowTitles();
  mmoLog->clear();
  AttachEvents();
  RestoreWindowSettings();
  if (auto* application = qobject_cast<TApplication*>(QCoreApplication::instance()))
    application->OnError = [this](const std::exception& Error) { ApplicationError(Error); };

  // The end of the user's session closes the window for good.
  connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) {
    ExitRequested = true;
    SessionEnding_ = true;
    QCoreApplication::processEvents();
    close();
  });
}

TfrmMain::~TfrmMain() {
  if (auto* application = qobject_cast<TApplication*>(QCoreApplication::instance())) application->OnError = nullptr;
  // The probing thread opens inputs with the component, and results it handed over hold
  // tasks of it: both go before the component.
  Probes_.Stop();
  QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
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
  // The list's context menu: the facts of the selected row's file, in plain words.
  vt->setContextMenuPolicy(Qt::ActionsContextMenu);
  auto* actProperties = new QAction(QStringLiteral("Properties..."), vt);
  actProperties->setObjectName(QStringLiteral("actProperties"));
  actProperties->setStatusTip(QStringLiteral("Show what the selected file holds"));
  connect(actProperties, &QAction::triggered, this, app::GuardedSlot([this] {
            const QModelIndexList selected = vt->selectionModel()->selectedRows();
            if (!selected.isEmpty()) app::OpenTaskProperties(this, *Trancor_, selected.first().row());
          }));
  vt->addAction(actProperties);
  vt->setTextElideMode(Qt::ElideRight);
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
  vt->setItemDelegateForColumn(app::colProgress, new app::TProgressDelegate(vt));
  // A long name keeps its start and its extension.
  for (int c : {app::colInputFile, app::colOutputFile}) vt->setItemDelegateForColumn(c, new app::TNameDelegate(vt));
  vt->setMinimumSize(630, 150);  // as wide as designed, so that every column shows
  // A row of sound alone has no picture to preview.
  connect(vt, &QTreeView::doubleClicked, this, [this](const QModelIndex& Index) {
    if (const app::TAvcRow* row = FindRow(Index.row()); row && row->HasPicture)
      app::OpenTaskPreview(this, *Trancor_, Index.row());
  });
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
  lblDropTarget = new QLabel(QStringLiteral("Drop files here to add them"));
  lblDropTarget->setObjectName(QStringLiteral("lblDropTarget"));
  lblDropTarget->setAlignment(Qt::AlignCenter);
  lblDropTarget->setAttribute(Qt::WA_TransparentForMouseEvents);
  lblDropTarget->setStyleSheet(QStringLiteral(
      "QLabel { color: #143c8c; font-size: 14pt; background: rgba(42, 111, 219, 40);"
      " border: 3px dashed #2a6fdb; border-radius: 10px; }"));
  lblDropTarget->hide();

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

  lblStatus = new QLabel;
  lblStatus->setObjectName(QStringLiteral("lblStatus"));
  lblStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);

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
  listPlace->addWidget(lblDropTarget, 0, 0);  // added last: drawn over both
  all->addLayout(listPlace, 5);
  all->addWidget(lblStatus);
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
    // A file name loses the end of its stem: its column may give up a third of its width.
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

bool TfrmMain::LoadLibraries() {
  if (!Trancor_->LoadLibraries(QDir(ProgramFolder_).filePath(QStringLiteral("LibAV")).toStdString(), true)) {
    AppendLog(Q(Trancor_->LastError()));
    return false;
  }
  Trancor_->SetLogLevel(llInfo);
  return true;
}

void TfrmMain::Add() {
  if (!LoadLibraries()) return;
  const QString file = ChooseInputFile();
  if (file.isEmpty()) return;
  AddFiles({file});
}

void TfrmMain::AddFiles(const QStringList& Files) {
  if (Files.isEmpty() || !LoadLibraries()) return;
  PendingBatches_.push_back({Files, false});
  if (!Probes_.Busy() && !ListingBatch_) NextBatch();
}

void TfrmMain::AddPaths(const QStringList& Paths) {
  if (Paths.isEmpty() || !LoadLibraries()) return;
  // The folders are searched on the probing thread: a big tree on a share takes a while.
  PendingBatches_.push_back({Paths, true});
  if (!Probes_.Busy() && !ListingBatch_) NextBatch();
}

// Files and folders dropped on the window are added as Add would, while Add can be used.
void TfrmMain::dragEnterEvent(QDragEnterEvent* Event) {
  if (!actAdd->isEnabled() || !Event->mimeData()->hasUrls()) return;
  for (const QUrl& url : Event->mimeData()->urls())
    if (url.isLocalFile()) {
      Event->acceptProposedAction();
      lblDropTarget->show();
      lblDropTarget->raise();
      return;
    }
}

void TfrmMain::dragLeaveEvent(QDragLeaveEvent* Event) {
  lblDropTarget->hide();
  QWidget::dragLeaveEvent(Event);
}

void TfrmMain::dropEvent(QDropEvent* Event) {
  lblDropTarget->hide();
  if (!actAdd->isEnabled()) return;
  QStringList paths;
  for (const QUrl& url : Event->mimeData()->urls())
    if (url.isLocalFile()) paths << url.toLocalFile();
  if (paths.isEmpty()) return;
  Event->acceptProposedAction();
  // The drag's source waits for the drop to end: the batch goes on from the event loop.
  QMetaObject::invokeMethod(this, [this, paths] { AddPaths(paths); }, Qt::QueuedConnection);
}

void TfrmMain::NextBatch() {
  if (PendingBatches_.empty()) return;
  const TBatch batch = PendingBatches_.front();
  PendingBatches_.pop_front();
  Probes_.Start(
      batch.Paths, this,
      [this, batch](std::vector<app::TProbedFile> Probed) {
        // The next batch starts even when this one raises.
        struct TNext {
          TfrmMain* Window;
          ~TNext() { QMetaObject::invokeMethod(Window, &TfrmMain::NextBatch, Qt::QueuedConnection); }
        } next{this};
        Refused_.clear();
        if (Probed.empty() && batch.Expand)
          Refuse(QStringLiteral("***"), QStringLiteral("No media files in ") + batch.Paths.join(QStringLiteral(", ")));
        AddProbed(std::move(Probed));
        ShowRefusals();
      },
      PrepareInput, batch.Expand);
}

void TfrmMain::AddProbed(std::vector<app::TProbedFile> Files) {
  std::vector<app::TProbedFile*> readable;
  for (app::TProbedFile& file : Files) {
    if (!file.Ok)
      Refuse(QStringLiteral("***File load error: "),
             Q(PlainReason(file.FileName.toStdString(), file.Error.toStdString())));
    else if (!file.Task)
      Refuse(QStringLiteral("***File open error: "),
             Q(PlainReason(file.FileName.toStdString(),
                           file.OpenError.empty() ? "could not be opened" : file.OpenError)));
    else
      readable.push_back(&file);
  }
  if (readable.empty()) return;
  // A list that started converting while its files were probed takes no more.
  if (!actAdd->isEnabled()) {
    for (const app::TProbedFile* file : readable) {
      AppendLogBlock(QStringLiteral("***File not added, the list is converting: ") + file->FileName);
      Refused_ << file->FileName + QStringLiteral(": not added, the list is converting");
    }
    return;
  }
  LeaveOutListed(readable);
  if (readable.empty()) return;
  // The list shows however the dialog ends, an error in building the records included.
  struct TAfterAdd {
    TfrmMain* Window;
    ~TAfterAdd() { Window->ShowList(true); }
  } afterAdd{this};
  TfrmConvertOptions dialog(this, ProgramFolder_);
  // Outputs are created only when their tasks start: a new name also avoids the files the
  // list reads and will write, and files another conversion is writing now.
  dialog.FileExists = [this](const std::string& Name) { return NameTaken(Name); };
  dialog.SetSource({readable.front()->FileName.toStdString(), {}});
  dialog.SetSourceDuration(readable.front()->Duration);
  dialog.SetSourceHasPicture(readable.front()->Facts.HasPicture);
  if (!ExecConvertOptions(dialog)) return;
  RememberOutputFolder(dialog);
  // The dialog's choices apply to every file of the batch.
  const bool overwrite = dialog.Model().Overwrite;
  ListingBatch_ = true;
  struct TListed {
    TfrmMain* Window;
    ~TListed() {
      Window->ListingBatch_ = false;
      Window->UpdateStatus();
    }
  } listed{this};
  int count = 0;
  for (app::TProbedFile* file : readable) {
    // A batch of a thousand files: the window goes on painting and keeping time while its
    // rows are listed; the user's input waits for the end of the batch.
    if (++count % 25 == 0) QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    dialog.SetSource({file->FileName.toStdString(), {}});
    TOutputOptions output;
    dialog.BuildOutputOptions(output);
    dialog.ApplyTrimToOpenedInput(*file->Task);
    AddTaskOf(std::move(file->Task), file->FileName.toStdString(), output, overwrite,
              dialog.TrimmedLength(file->Duration), file->Size, file->Facts);
  }
}

void TfrmMain::Refuse(const QString& LogPrefix, const QString& Sentence) {
  AppendLogBlock(LogPrefix + Sentence);
  Refused_ << Sentence;
}

void TfrmMain::ShowRefusals() {
  if (Refused_.isEmpty()) return;
  const QString text = app::RefusalText(Refused_);
  Refused_.clear();
  ShowMessage(QMessageBox::Warning, app::ProductTitle, text);
}

void TfrmMain::LeaveOutListed(std::vector<app::TProbedFile*>& Files) {
  if (Model_->Count() == 0) return;
  // Each name is resolved once: a batch of hundreds against a list of hundreds.
  std::vector<TFileClaims::TFile> listed;
  for (int i = 0; i < Model_->Count(); ++i) listed.push_back(TFileClaims::Resolve(FindRow(i)->InputPath.toStdString()));
  std::vector<app::TProbedFile*> again;
  for (app::TProbedFile* file : Files) {
    const TFileClaims::TFile resolved = TFileClaims::Resolve(file->FileName.toStdString());
    if (std::any_of(listed.begin(), listed.end(), [&](const TFileClaims::TFile& F) { return F.SameAs(resolved); }))
      again.push_back(file);
  }
  if (again.empty()) return;
  QStringList names;
  for (const app::TProbedFile* file : again) names << file->FileName;
  if (ConfirmAddAgain(names)) return;
  for (const app::TProbedFile* file : again) {
    AppendLogBlock(QStringLiteral("***File not added, it is in the list already: ") + file->FileName);
    Files.erase(std::find(Files.begin(), Files.end(), file));
  }
}

void TfrmMain::RememberOutputFolder(const TfrmConvertOptions& Dialog) const {
  const profiles::TConvertOptions& choice = Dialog.Model();
  const profiles::TIniFile settings = profiles::SettingsFile(ProgramFolder_.toStdString());
  app::Guarded([&] {
    settings.WriteInteger(profiles::OptionsSection, "ConvertToSamePath", choice.SamePath() ? 1 : 0);
    if (!choice.SamePath() && !choice.OutputFolder.empty())
      settings.WriteString(profiles::OptionsSection, "RecentOutputFolder", choice.OutputFolder);
  });
}

namespace {
const char* const WindowSection = "Window";
}

void TfrmMain::SaveWindowSettings() const {
  const profiles::TIniFile settings = profiles::SettingsFile(ProgramFolder_.toStdString());
  settings.WriteString(WindowSection, "Geometry", saveGeometry().toBase64().toStdString());
  QStringList widths;
  for (int c = 0; c < app::AvcColumnCount; ++c) widths << QString::number(vt->header()->sectionSize(c));
  settings.WriteString(WindowSection, "ColumnWidths", widths.join(QLatin1Char(',')).toStdString());
}

// Settings that do not read as a place or as widths leave the design's.
void TfrmMain::RestoreWindowSettings() {
  const profiles::TIniFile settings = profiles::SettingsFile(ProgramFolder_.toStdString());
  if (const QByteArray geometry = QByteArray::fromBase64(Q(settings.ReadString(WindowSection, "Geometry", "")).toLatin1());
      !geometry.isEmpty())
    restoreGeometry(geometry);
  const QStringList widths = Q(settings.ReadString(WindowSection, "ColumnWidths", "")).split(QLatin1Char(','));
  if (widths.size() != app::AvcColumnCount) return;
  const app::TColumnWidths least = ColumnLeast();
  FittingColumns_ = true;
  for (int c = 0; c < app::AvcColumnCount; ++c) {
    bool number = false;
    const int width = widths[c].toInt(&number);
    // The list fits the file-name columns to its width; the others keep the user's.
    if (number && width > 0) vt->header()->resizeSection(c, std::clamp(width, least[c], 4000));
  }
  FittingColumns_ = false;
  FitColumns();
}

bool TfrmMain::NameTaken(const std::string& Name) const {
  if (TFileClaims::IsTemporary(Name) || profiles::FileExistsOnDisk(Name) || engine_io::BeingWritten(Name))
    return true;
  return Trancor_->Claims().Find(Name).has_value();
}

void TfrmMain::AddTask(TInputOptions& InputOptions, TOutputOptions& OutputOptions, bool Overwrite) {
  TFileInfo info;
  Trancor_->Probe().GetFileInfo(info);
  std::string error;
  std::unique_ptr<TFFmpeg> task = Trancor_->PrepareInputTask(InputOptions.FileName, &InputOptions, error);
  Refused_.clear();
  if (!task) {
    Refuse(QStringLiteral("***File open error: "), Q(PlainReason(InputOptions.FileName, error)));
  } else {
    const app::TInputFacts facts = app::DescribeAndClose(*task);
    AddTaskOf(std::move(task), InputOptions.FileName, OutputOptions, Overwrite, info.Duration,
              Trancor_->Probe().FileSize(), facts);
  }
  ShowRefusals();
}

void TfrmMain::AddTaskOf(std::unique_ptr<TFFmpeg> Task, const std::string& InputName, TOutputOptions& OutputOptions,
                         bool Overwrite, int64_t Duration, int64_t Size, const app::TInputFacts& Facts) {
  // Listing and the output's checks stat a few names; nothing here opens the input.
  const int index = Trancor_->AddPreparedTask(std::move(Task));
  if (index < 0) {
    Refuse(QStringLiteral("***File open error: "), Q(PlainReason(InputName, Trancor_->LastError())));
    return;
  }
  // Without Overwrite, a file that takes the output's name during the run stays, and the
  // output stays under its temporary name.
  Trancor_->Engines(index).ReplaceOutput = Overwrite;
  if (!Trancor_->SetTaskOutput(index, OutputOptions.FileName, &OutputOptions)) {
    Trancor_->RemoveTask(index);
    Refuse(QStringLiteral("***Cannot do convert, error: "), Q(PlainReason(InputName, Trancor_->LastError())));
    return;
  }
  app::TAvcRow row;
  row.InputPath = Q(InputName);
  row.OutputPath = Q(OutputOptions.FileName);
  row.DurationMs = Duration > 0 ? Duration / 1000 : 0;
  row.InputSize = Size;
  row.Rec.InputFile = QFileInfo(row.InputPath).fileName();
  row.Rec.TotalTime = app::FormatDuration(Duration > 0 ? int(std::min<int64_t>(Duration / 1000000, INT32_MAX)) : 0);
  row.Rec.FileSize = app::FormatSize(Size);
  row.Rec.OutputFile = QFileInfo(row.OutputPath).fileName();
  row.Summary = Facts.Summary;
  row.HasPicture = Facts.HasPicture;
  row.InputFile = Trancor_->TaskFiles(index).Input;
  Model_->AppendRow(row);
  // What the time left of the row is estimated from: its picture and sound, its profile,
  // and the speed earlier runs measured on that profile.
  app::TRowFacts facts = app::RowFactsOf(Facts.Rates, OutputOptions, Duration > 0 ? Duration / 1000 : 0);
  facts.SavedRate = app::SavedRate(profiles::SettingsFile(ProgramFolder_.toStdString()), facts.Profile);
  Status_.AddRow(facts);
  if (!ListingBatch_) UpdateStatus();  // a batch's rows are summed up once, after it
  AppendLogBlock(QStringLiteral("***File has been added to convert list."));
  SetActionState(app::asTaskAdded);
}

void TfrmMain::Remove() {
  const QModelIndexList selected = vt->selectionModel()->selectedRows();
  if (selected.isEmpty()) return;
  const int row = selected.first().row();
  Trancor_->RemoveTask(row);
  Model_->RemoveRow(row);
  Status_.RemoveRow(row);
  UpdateStatus();
  SetActionState(app::asRemoved);
}

void TfrmMain::Clear() {
  Trancor_->ClearTasks();
  Model_->Clear();
  Status_.Clear();
  UpdateStatus();
  SetActionState(app::asCleared);
  DrainQueue();
  mmoLog->clear();
  LogWritten_ = false;
  ShowList(false);
}

bool TfrmMain::CheckBeforeStart() {
  std::vector<app::TStartTask> tasks;
  for (int i = 0; i < Model_->Count(); ++i) {
    const app::TAvcRow* row = FindRow(i);
    tasks.push_back({row->Rec.InputFile, Trancor_->Engines(i).OutputOptions, row->DurationMs, row->InputSize});
  }
  const QStringList problems = app::CheckBeforeStart(tasks, StartEnvironment);
  return problems.isEmpty() || ConfirmStartProblems(problems);
}

void TfrmMain::Start() {
  if (!CheckBeforeStart()) return;
  Trancor_->SetLogLevel(llInfo);
  Trancor_->SetThreadPriority(2);
  SetActionState(app::asStarted);
  StopRequested_ = false;
  Running_ = true;
  Paused_ = false;
  Status_.RunStarted(NowMs());
  Trancor_->StartTasks(ReadSwitches().ConversionsAtOnce);
  MarkStarted();
  UpdateStatus();
  StatusTimer_->start();
}

void TfrmMain::Stop() {
  SetActionState(app::asStopped);
  StopRequested_ = true;
  Trancor_->StopTasks();
}

void TfrmMain::Pause() {
  SetActionState(app::asPaused);
  Trancor_->PauseTasks();
  Paused_ = true;
  Status_.Paused(NowMs());
  for (int i = 0; i < Model_->Count(); ++i)
    if (FindRow(i)->State == app::TRowState::Converting) Model_->SetState(i, app::TRowState::Paused);
  UpdateStatus();
}

void TfrmMain::Resume() {
  SetActionState(app::asResumed);
  Trancor_->ResumeTasks();
  Paused_ = false;
  Status_.Resumed(NowMs());
  for (int i = 0; i < Model_->Count(); ++i)
    if (FindRow(i)->State == app::TRowState::Paused) Model_->SetState(i, app::TRowState::Converting);
  UpdateStatus();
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
// detaches it. Quitting while tasks run asks first, except when the session ends.
void TfrmMain::closeEvent(QCloseEvent* Event) {
  if (Event->spontaneous()) ExitRequested = true;
  if (ExitRequested) {
    if (Running_ && !SessionEnding_ && !ConfirmQuit()) {
      ExitRequested = false;
      Event->ignore();
      return;
    }
    StopForQuit();
    app::Guarded([this] { SaveWindowSettings(); });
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

void TfrmMain::StopForQuit() {
  {
    // An all-done event under way has freed the tasks; none frees them from now on.
    std::lock_guard<std::mutex> lock(QuitMutex_);
    Quitting_ = true;
  }
  Trancor_->DetachEvents();
  Trancor_->StopTasks();
  StopRequested_ = true;
  // Ends that were reported before the events were detached apply their switches first.
  DrainQueue();
  if (!Running_) return;
  ShowLauncherProgress(0.0, false);
  // The tasks whose ends were not reported: the switches apply to them here, once.
  const int started = Trancor_->NextTask();
  for (int i = 0; i < started && i < Trancor_->TaskCount(); ++i) {
    const app::TAvcRow* row = FindRow(i);
    if (!row || Ended(*row)) continue;
    TFFmpeg& task = Trancor_->Engines(i);
    task.StopAndWaitForJob();
    const task_end::TOutcome outcome = task_end::OutcomeOf(task.IsCompleted(), task.IsExceptionRaised(), true);
    TaskEnded(i, outcome, Trancor_->TaskFiles(i));
    Model_->SetState(i, RowStates[int(outcome)]);
  }
  Running_ = false;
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
    // The files are read now: the all-done event below frees the tasks, and with them
    // what the component knows of their files.
    TTaskFiles files;
    try {
      if (AIndex >= 0) files = Trancor_->TaskFiles(AIndex);
    } catch (const std::out_of_range&) {
      // cleared meanwhile: nothing of its files is known
    }
    Enqueue([=, this, msg = Q(AMessage)] { TrancorTerminate(AIndex, AFinished, AException, msg, files); });
    // The tasks go at once, on the thread that delivers the all-done event; the rows
    // stay until the user clears the list.
    if (AIndex < 0) {
      std::lock_guard<std::mutex> lock(QuitMutex_);
      if (!Quitting_) Trancor_->ClearTasks();
    }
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
  // 100% is for a task that has ended complete: a run can still fail at its commit.
  Model_->SetCell(AIndex, app::colProgress, app::ProgressText(ACurrentDuration, ATotalOutputDuration, 99));
  Model_->SetCell(AIndex, app::colCurrentTime, app::ElapsedText(ACurrentDuration));
  Model_->SetCell(AIndex, app::colCurrentSize, app::FormatSize(ACurrentSize));
  Status_.Progress(AIndex, ACurrentDuration, ATotalOutputDuration, NowMs());
  MarkStarted();
  UpdateStatus();
}

void TfrmMain::MarkStarted() {
  if (!Running_) return;
  const int started = std::min(Trancor_->NextTask(), Model_->Count());
  for (int i = 0; i < started; ++i)
    if (FindRow(i)->State == app::TRowState::Waiting)
      Model_->SetState(i, Paused_ ? app::TRowState::Paused : app::TRowState::Converting);
}

void TfrmMain::UpdateStatus() {
  const int64_t now = NowMs();
  lblStatus->setText(app::StatusText(Status_.Figures(now), Running_));
  for (int i = 0; i < Model_->Count() && i < Status_.Rows(); ++i)
    Model_->SetTiming(i, app::RowTimingText(Status_.RowTiming(i, now)));
}

void TfrmMain::TrancorTerminate(int AIndex, bool AFinished, bool AException, const QString& AMessage,
                                const TTaskFiles& Files) {
  if (AIndex < 0) {
    Running_ = false;
    StatusTimer_->stop();
    Status_.RunEnded(NowMs());
    // The speeds of this run serve the estimates of the next ones.
    app::SaveRates(profiles::SettingsFile(ProgramFolder_.toStdString()), Status_.MeasuredRates());
    UpdateStatus();
    SetActionState(app::asAllEnded);
    AllTasksEnded();
    return;
  }
  MarkStarted();
  const app::TAvcRow* row = FindRow(AIndex);
  if (!row || Ended(*row)) return;  // a quit took care of it
  const bool started = row->State != app::TRowState::Waiting;
  const task_end::TOutcome outcome = task_end::OutcomeOf(AFinished, AException, started);
  const bool done = outcome == task_end::TOutcome::Done;
  if (done) {
    Model_->SetCell(AIndex, app::colProgress, QStringLiteral("100%"));
    Model_->SetCompleted(AIndex);
  }
  const task_end::TEndActions actions = TaskEnded(AIndex, outcome, Files);
  if (!Files.KeptPart.empty() && !actions.PartRemoved) Model_->SetKeptPart(AIndex, Q(Files.KeptPart));
  if (actions.PartRemoved) Model_->SetOutputDeleted(AIndex);
  // The user reads first what is wrong with the file; the engine's text follows, and
  // where the part converted is, when the engine's text does not say it.
  const bool failed = outcome == task_end::TOutcome::Failed;
  QString reason;
  if (failed) {
    reason = Q(PlainReason(row->InputPath.toStdString(), AMessage.toStdString()));
    if (!Files.KeptPart.empty() && !actions.PartRemoved && !reason.contains(Q(Files.KeptPart)))
      reason += QStringLiteral("; the part converted is kept as ") + Q(Files.KeptPart);
  }
  Model_->SetState(AIndex, RowStates[int(outcome)], reason);
  Status_.Ended(AIndex, done, failed, NowMs());
  UpdateStatus();
  if (!actions.Note.empty() && !reason.contains(Q(actions.Note))) AppendLog(QStringLiteral("***") + Q(actions.Note));
  if (!failed) return;
  AppendLogBlock(QStringLiteral("***Conversion failed: ") + reason);
  ShowMessage(QMessageBox::Warning, app::ProductTitle, reason);
}

// The switches of the preferences, read afresh so that a change applies at once.
profiles::TPreferences TfrmMain::ReadSwitches() const {
  return profiles::LoadPreferences(profiles::SettingsFile(ProgramFolder_.toStdString()));
}

task_end::TEndActions TfrmMain::TaskEnded(int Index, task_end::TOutcome Outcome, const TTaskFiles& Files) {
  const profiles::TPreferences p = ReadSwitches();
  app::TRecordedEnd recorded;
  recorded.End.Outcome = Outcome;
  recorded.End.InputPath = Files.InputPath;
  recorded.End.OutputPath = Files.OutputPath;
  recorded.End.KeptPart = Files.KeptPart;
  recorded.Input = Files.Input;
  recorded.Part = Files.Part;
  recorded.SourceUsedBy = RowStillReading(Index, Files.Input);
  // "Delete target file when cancelled" acts on a stopped task's part only; what a failed
  // task keeps (an input cut short, a name taken meanwhile) is the user's to judge.
  task_end::TEndSwitches switches;
  switches.RemoveUnfinished = p.DelFileWhenCanceled;
  switches.TrashSource = p.DeleteSourceWhenDone;
  return app::ApplyRecordedEnd(recorded, switches);
}

std::string TfrmMain::RowStillReading(int Index, const TFileIdentity& Input) const {
  for (int i = 0; i < Model_->Count(); ++i)
    if (const app::TAvcRow* row = FindRow(i); i != Index && !Ended(*row) && row->InputFile.SameAs(Input))
      return "row " + std::to_string(i + 1);
  return {};
}

void TfrmMain::TellLauncher() {
  if (!Running_) return;
  const int percent = Status_.Figures(NowMs()).Percent;
  ShowLauncherProgress(percent > 0 ? percent / 100.0 : 0.0, true);
}

void TfrmMain::AllTasksEnded() {
  // The window may be behind others for an hour: the desktop says how the list ended.
  int done = 0, failed = 0;
  for (int i = 0; i < Model_->Count(); ++i) {
    const app::TRowState state = FindRow(i)->State;
    done += state == app::TRowState::Completed ? 1 : 0;
    failed += state == app::TRowState::Failed ? 1 : 0;
  }
  ShowLauncherProgress(1.0, false);
  NotifyDesktop(StopRequested_ ? QStringLiteral("The conversion list was stopped")
                               : QStringLiteral("The conversion list is done"),
                app::ListEndText(done, failed, Model_->Count(), StopRequested_));
  const profiles::TPreferences p = ReadSwitches();
  if (p.OpenFolderWhenDone) {
    std::set<QString> folders;
    for (int i = 0; i < Model_->Count(); ++i)
      if (const app::TAvcRow* row = FindRow(i); row->Completed) folders.insert(QFileInfo(row->OutputPath).absolutePath());
    for (const QString& folder : folders) OpenUrl(QUrl::fromLocalFile(folder));
  }
  if (p.ShunDownWhenDone && !StopRequested_ && ConfirmShutdown()) PowerOff();
}
