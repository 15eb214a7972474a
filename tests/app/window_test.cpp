// The main window driving the real component on generated media, with the dialogs,
// message boxes and desktop services replaced by recorders.
#include <gtest/gtest.h>

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QApplication>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QPushButton>
#include <QMenu>
#include <QPlainTextEdit>
#include <QFileDialog>
#include <QMimeData>
#include <QTimer>
#include <QTreeView>
#include <QTest>
#include <QtTest/qtestspontaneevent.h>

#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "AppTestSupport.h"
#include "app/AppText.h"
#include "app/Application.h"
#include "app/MediaFiles.h"
#include "app/MessageBoxes.h"
#include "app/NameDelegate.h"
#include "app/frm_ConvertOptions.h"
#include "app/frm_Main.h"
#include "component/FileClaims.h"
#include "engine/StagedOutput.h"
#include "media/MediaLibraries.h"
#include "profiles/IniFile.h"

using namespace app_test;
using namespace std::chrono_literals;

namespace {

// Each test gets a fresh main window over a TProgramFolder, with every dialog, message box and
// desktop hook replaced by a lambda that records into the fields below and answers from them. A
// test sets the answer fields (AcceptDialog, StartAnyway, QuitConfirmed, AddAgain and so on)
// before it triggers an action, then reads what was recorded.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // ExitRequested is static and outlives any window, so it is cleared before each window is made
    // and again after it is destroyed.
    TfrmMain::ExitRequested = false;
    W = std::make_unique<TfrmMain>(Folder.Q());
    // Kept before the hook is replaced, so a test can put the real open dialog back.
    RealChooser = W->ChooseInputFile;
    W->ChooseInputFile = [this] { return NextFile; };
    // Counts each options dialog; with Profile at -1 the dialog keeps its own format, otherwise
    // the combo index is set before the answer returns.
    W->ExecConvertOptions = [this](TfrmConvertOptions& Dialog) {
      ++DialogsShown;
      if (Profile >= 0) Dialog.cbxVideoFormat->setCurrentIndex(Profile);
      return AcceptDialog;
    };
    W->ShowMessage = [this](QMessageBox::Icon Icon, const QString& Caption, const QString& Text) {
      Messages.All.push_back({Icon, Caption, Text});
      // Row 1's progress at the moment of each message, or empty without a row 1, tells whether a
      // message came before the next task ended.
      const app::TAvcRow* next = W->FindRow(1);
      ProgressOfNextAtMessage.push_back(next ? next->Rec.Progress : QString());
    };
    W->OpenUrl = [this](const QUrl& Url) {
      Opened.push_back(Url.toLocalFile());
      return OpenSucceeds;
    };
    W->ConfirmShutdown = [this] {
      ++Countdowns;
      return ShutdownConfirmed;
    };
    W->PowerOff = [this] { ++PowerOffs; };
    W->ConfirmStartProblems = [this](const QStringList& Problems) {
      StartProblems << Problems;
      return StartAnyway;
    };
    W->ConfirmQuit = [this] {
      ++QuitQuestions;
      return QuitConfirmed;
    };
    W->NotifyDesktop = [this](const QString& Summary, const QString& Body) { Notifications << Summary + " | " + Body; };
    W->ShowLauncherProgress = [this](double Progress, bool Visible) { Launcher.push_back({Progress, Visible}); };
    W->ConfirmAddAgain = [this](const QStringList& Files) {
      AddAgainQuestions.push_back(Files);
      return AddAgain;
    };
  }

  // The window goes first, so whatever its destruction sets on ExitRequested is cleared too.
  void TearDown() override {
    W.reset();
    TfrmMain::ExitRequested = false;
  }

  void SetSwitch(const char* Key, bool On) {
    // Writes an Options switch into the test folder's settings; tests call it before adding or
    // starting.
    Folder.Settings().WriteBool("Options", Key, On);
  }

  // Adds through the Add action: the open dialog gives File, the options dialog accepts.
  void Add(const std::string& File) {
    NextFile = QString::fromStdString(File);
    // The chooser hook hands back NextFile; the probe answers through the event loop, so the row
    // exists only once Adding() turns false.
    W->actAdd->trigger();
    WaitAdded();
  }
  void WaitAdded() { ASSERT_TRUE(WaitUntil([this] { return !W->Adding(); })); }

  // Adds through AddTask with the records the options dialog builds, changed by Change.
  void AddRecords(const std::string& File, const std::function<void(TInputOptions&, TOutputOptions&)>& Change,
                  bool Overwrite = false) {
    // Skips the options dialog's exec: loads the libraries, probes File on this thread, builds the
    // records the dialog would, lets Change alter them and adds the task directly. FileExists is
    // tied to NameTaken so the proposed output avoids names the list already plans.
    ASSERT_TRUE(W->Trancor().LoadLibraries(media::LibraryFolder(), true));
    ASSERT_TRUE(W->Trancor().Probe().LoadFile(File));
    TfrmConvertOptions dialog(nullptr, Folder.Q());
    dialog.FileExists = [this](const std::string& Name) { return W->NameTaken(Name); };
    dialog.SetProbe(W->Trancor().Probe());
    TInputOptions in;
    TOutputOptions out;
    dialog.BuildOutputOptions(out);
    dialog.BuildInputOptions(in);
    Change(in, out);
    W->AddTask(in, out, Overwrite);
    W->Trancor().Probe().Close();
  }

  // With rate emulation the 2 s clip takes about 2 s to convert. Output: a name of its
  // own instead of the one the dialog gives.
  void AddRealTime(const std::string& File, bool Overwrite = false, const std::string& Output = {}) {
    AddRecords(
        File,
        [&](TInputOptions& In, TOutputOptions& Out) {
          // The 're' input option reads at the clip's own rate, leaving time to pause, stop or
          // change files midway.
          In.ExtOptions = "re";
          if (!Output.empty()) Out.FileName = Output;
        },
        Overwrite);
  }

  // The temporary files of unfinished outputs in the folder "in".
  int TemporaryFiles() const {
    // Counts files under temporary names in 'in'; a test that ends with zero shows no unfinished
    // part was left there.
    int n = 0;
    for (const auto& entry : fs::directory_iterator(Folder.Path + "/in"))
      n += TFileClaims::IsTemporary(entry.path().string()) ? 1 : 0;
    return n;
  }

  const app::TAvcRec& Row(int I) const {
    // A missing row yields this empty record, so a check fails on its values instead of
    // dereferencing null.
    static const app::TAvcRec none;
    const app::TAvcRow* row = W->FindRow(I);
    return row ? row->Rec : none;
  }

  // Add Remove Clear Start Stop Pause Resume as seven 0/1 flags.
  std::string States() const {
    // The flags in the order of the window's action-state table, to compare with its strings.
    std::string s;
    for (QAction* a : {W->actAdd, W->actRemove, W->actClear, W->actStart, W->actStop, W->actPause, W->actResume})
      s += a->isEnabled() ? '1' : '0';
    return s;
  }

  // Only Clear enabled: the table's state after the whole list ended.
  bool Ended() const { return States() == "0010000"; }
  bool WaitEnded() { return WaitUntil([this] { return Ended(); }); }
  // A progress above 0% and below 100% in row I.
  bool WaitMidway(int I) {
    return WaitUntil([this, I] {
      const QString p = Row(I).Progress;
      // Empty is not started, 0% may be a fresh row and 100% is done; anything else means the row
      // is under way.
      return !p.isEmpty() && p != "0%" && p != "100%";
    }, 30s);
  }

  QStringList LogLines() const { return W->LogText().split('\n'); }

  // Dereferences the row unchecked: callers pass an index that exists.
  app::TRowState State(int I) const { return W->FindRow(I)->State; }
  QString Tip(int I, int Column) const {
    return W->List().data(W->List().index(I, Column), Qt::ToolTipRole).toString();
  }

  // Drops Paths on the window as a file manager would, and waits for the batch.
  void Drop(const QStringList& Paths) {
    // Mime data of file URLs, as a file manager drags them.
    QMimeData mime;
    QList<QUrl> urls;
    for (const QString& path : Paths) urls << QUrl::fromLocalFile(path);
    mime.setUrls(urls);
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(W.get(), &enter);
    // The drop is sent only once the enter event was accepted, as a real drag needs.
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(W.get(), &drop);
    // A short pump lets the drop's posted work begin before waiting for the batch.
    Pump(20ms);
    WaitAdded();
  }

  TProgramFolder Folder;
  std::unique_ptr<TfrmMain> W;
  std::function<QString()> RealChooser;
  QString NextFile;
  // -1 keeps the options dialog's own format.
  int Profile = -1;
  bool AcceptDialog = true;
  int DialogsShown = 0;
  TMessages Messages;
  QStringList ProgressOfNextAtMessage;
  QStringList Opened;
  bool OpenSucceeds = true;
  // Calls of ConfirmShutdown and of PowerOff.
  int Countdowns = 0, PowerOffs = 0;
  bool ShutdownConfirmed = true;
  int QuitQuestions = 0;
  bool QuitConfirmed = true;
  QStringList StartProblems;
  bool StartAnyway = true;
  std::vector<QStringList> AddAgainQuestions;
  QStringList Notifications;
  // Each launcher call as (progress, visible).
  std::vector<std::pair<double, bool>> Launcher;
  bool AddAgain = false;
};

TEST_F(WindowTest, TheWindowStartsWithOnlyAddEnabledAndItsActionsMenusAndList) {
  EXPECT_EQ(W->windowTitle(), "Tessavid");
  EXPECT_EQ(States(), "1000000");
  EXPECT_FALSE(W->vt->isVisibleTo(W.get())) << "hidden until a file is probed";
  EXPECT_TRUE(W->lblNoFiles->isVisibleTo(W.get())) << "in the list's place";
  EXPECT_EQ(W->lblNoFiles->text(), "Open video files to convert");
  EXPECT_EQ(W->actAdd->toolTip(), "Open video files to convert");
  EXPECT_EQ(W->actStart->toolTip(), "Start Converting");
  EXPECT_EQ(W->actStart->shortcut(), QKeySequence(Qt::Key_F9));
  EXPECT_EQ(W->actHelp->shortcut(), QKeySequence(Qt::Key_F1));
  EXPECT_EQ(W->actAbout->text(), "About Tessavid");
  EXPECT_EQ(W->actFaq->text(), "FAQ...");

  auto captions = [](QMenu* Menu) {
    QStringList texts;
    // Separators read as '-', so a whole menu compares as one string.
    for (QAction* a : Menu->actions()) texts << (a->isSeparator() ? "-" : a->text());
    return texts.join('|').toStdString();
  };
  EXPECT_EQ(captions(W->pmFile), "Add|Remove|Clear|-|Exit");
  EXPECT_EQ(captions(W->pmActions), "Start|Stop|Pause|Resume");
  EXPECT_EQ(captions(W->pmHelp), "Help|FAQ...|License...|-|About Tessavid");

  QStringList headers;
  for (int c = 0; c < app::AvcColumnCount; ++c) headers << W->vt->model()->headerData(c, Qt::Horizontal).toString();
  EXPECT_EQ(headers.join('|'), "Input File|Total Time|File Size|Output File|Progress|Current Time|File Size");
  EXPECT_EQ(W->vt->selectionMode(), QAbstractItemView::SingleSelection);

  // The open dialog's filters are built from the loaded libraries, so they load first.
  ASSERT_TRUE(W->Trancor().LoadLibraries(media::LibraryFolder(), true));
  QStringList filters = TfrmMain::OpenDialogFilters();
  ASSERT_EQ(filters.size(), 11);
  // First every extension the libraries' demuxers declare.
  const QString all = filters.takeFirst();
  EXPECT_TRUE(all.startsWith("All media files (*.")) << all.toStdString();
  // Also those the demuxers find by content and declare none of: the command line's table.
  for (const char* ext : {" *.mkv ", " *.mp4 ", " *.avi ", " *.mpg ", " *.wav ", " *.ts ", " *.opus "})
    EXPECT_TRUE(all.contains(ext)) << ext;
  EXPECT_EQ(TfrmMain::OpenDialogTitle, "Please select video files to convert");
  // After takeFirst, index 0 is the second filter. Each filter shows its caption's own patterns
  // and then the patterns it matches, which can add more: the MPEG-4 one also takes *.m4v.
  EXPECT_TRUE(filters[0].startsWith("Video files (*.avi;*.mpeg;*.mpg;*.wmv;*.qt;*.mpm;*.mpv;*.mpa;*.mov;*.dvr-ms;"));
  EXPECT_TRUE(filters[0].endsWith("(*.avi *.mpeg *.mpg *.wmv *.qt *.mpm *.mpv *.mpa *.mov *.vob *.mp4 *.3gp *.3g2 "
                                  "*.mod *.asf *.dv *.flv *.dvr-ms *.mp3 *.ac3 *.aac *.m4a)"));
  EXPECT_EQ(filters[5], "MPEG-4 files (*.mp4;*.3gp;*.3g2) (*.mp4 *.3gp *.3g2 *.m4v)");
  // Patterns that missed their dot match by extension.
  EXPECT_EQ(filters[2], "MPEG files (*.mpeg;*.mpg;*.mpm;*.mpv;*.mpa) (*.mpeg *.mpg *.mpm *.mpv *.mpa *.mod *.vob)");
  EXPECT_EQ(filters[3], "WMV files (*.wmv;*.asf;*.wma) (*.wmv *.asf *.wma)");
}

TEST_F(WindowTest, AddingAFileShowsItsRowAndLogsIt) {
  const std::string source = Folder.Source("clip.avi");
  Add(source);
  EXPECT_EQ(DialogsShown, 1);
  ASSERT_EQ(W->List().Count(), 1) << W->LogText().toStdString();
  EXPECT_EQ(Row(0).InputFile, "clip.avi");
  EXPECT_EQ(Row(0).TotalTime, "0:00:02");
  // FormatSize of the source's byte size, called without a locale.
  EXPECT_EQ(Row(0).FileSize, app::FormatSize(int64_t(fs::file_size(source))));
  // The source's stem with '_(new)' and the first profile's extension, in the source's own folder.
  EXPECT_EQ(Row(0).OutputFile, "clip_(new).mp4");
  EXPECT_EQ(Row(0).Progress, "");
  EXPECT_EQ(W->FindRow(0)->OutputPath.toStdString(), Folder.Path + "/in/clip_(new).mp4");
  // A negative index finds no row.
  EXPECT_EQ(W->FindRow(-1), nullptr);
  EXPECT_EQ(W->Trancor().TaskCount(), 1);
  EXPECT_TRUE(W->vt->isVisibleTo(W.get()));
  // A blank line, then the added notice, end the log.
  EXPECT_TRUE(W->LogText().endsWith("\n\n***File has been added to convert list.\n")) << W->LogText().toStdString();
  EXPECT_EQ(States(), "1111000");
  EXPECT_TRUE(Messages.All.empty());
}

TEST_F(WindowTest, TheListFitsItsCaptionsAndGrowsWithTheWindow) {
  W->show();
  // A long name makes the name columns want more than their share.
  const std::string source = Folder.Source("clip.avi", "a rather long name for a holiday video from the seaside.avi");
  Add(source);
  Pump(50ms);
  QHeaderView* header = W->vt->header();
  auto widths = [&] {
    int sum = 0;
    for (int c = 0; c < app::AvcColumnCount; ++c) sum += header->sectionSize(c);
    return sum;
  };
  // Fixed columns are at least as wide as their caption asks and as their design width.
  for (int c = 0; c < app::AvcColumnCount; ++c)
    if (!app::AvcColumns[c].Stretch) {
      EXPECT_GE(header->sectionSize(c), header->sectionSizeHint(c)) << "caption of column " << c << " fits";
      EXPECT_GE(header->sectionSize(c), app::AvcColumns[c].Width) << c;
    }
  EXPECT_EQ(widths(), W->vt->viewport()->width()) << "the columns fill the list";
  // The whole path first, then a line of what the file holds.
  EXPECT_EQ(W->List().data(W->List().index(0, app::colInputFile), Qt::ToolTipRole).toString().section(QLatin1Char('\n'), 0, 0).toStdString(),
            source);

  // Sizes before the resize, to compare with after it.
  const QSize list = W->vt->size(), log = W->mmoLog->size();
  const int fixedColumn = header->sectionSize(app::colProgress), nameColumn = header->sectionSize(app::colInputFile);
  W->resize(W->width() + 300, W->height() + 200);
  Pump(50ms);
  EXPECT_EQ(W->vt->width(), list.width() + 300);
  EXPECT_GT(W->vt->height(), list.height());
  EXPECT_GT(W->mmoLog->height(), log.height());
  // The extra size goes to the list's height, the log's height and the name columns; a fixed
  // column keeps its width.
  EXPECT_EQ(header->sectionSize(app::colProgress), fixedColumn);
  EXPECT_GT(header->sectionSize(app::colInputFile), nameColumn);
  EXPECT_EQ(widths(), W->vt->viewport()->width());

  header->resizeSection(app::colProgress, fixedColumn + 40);  // the user widens a column
  EXPECT_EQ(widths(), W->vt->viewport()->width()) << "the file names give the room";
}

// An unreadable file never reaches the options dialog.
TEST_F(WindowTest, AFileTheProbeCannotReadWritesThreeLinesAndAddsNothing) {
  Add(Media("hostile/random.avi"));
  EXPECT_EQ(DialogsShown, 0);
  // The library's own lines about the file come first, as task -1.
  const QStringList lines = LogLines().mid(LogLines().size() - 3);
  ASSERT_EQ(lines.size(), 3) << W->LogText().toStdString();
  // Blank, the error naming the file, blank.
  EXPECT_EQ(lines[0], "");
  EXPECT_TRUE(lines[1].startsWith("***File load error: " + QString::fromStdString(Media("hostile/random.avi"))))
      << lines[1].toStdString();
  EXPECT_EQ(lines[2], "");
  // Every earlier line is the library's own, logged as task -1.
  for (const QString& line : LogLines().mid(0, LogLines().size() - 3))
    EXPECT_TRUE(line.startsWith("#-1.")) << line.toStdString();
  EXPECT_EQ(W->List().Count(), 0);
  EXPECT_EQ(W->Trancor().TaskCount(), 0);
  EXPECT_EQ(States(), "1000000");
  EXPECT_FALSE(W->vt->isVisibleTo(W.get()));
}

TEST_F(WindowTest, CancellingTheOptionsDialogAddsNothingButShowsTheList) {
  AcceptDialog = false;
  NextFile = QString::fromStdString(Folder.Source("clip.avi"));
  QTest::mouseClick(W->lblNoFiles, Qt::LeftButton);  // the hint in the list's place adds too
  WaitAdded();
  EXPECT_EQ(DialogsShown, 1);
  EXPECT_EQ(W->List().Count(), 0);
  EXPECT_EQ(W->Trancor().TaskCount(), 0);
  // The list takes the hint's place even though nothing was added.
  EXPECT_TRUE(W->vt->isVisibleTo(W.get()));
  EXPECT_FALSE(W->lblNoFiles->isVisibleTo(W.get()));
  EXPECT_EQ(States(), "1000000");
}

TEST_F(WindowTest, ProbingAndOpeningRunOffTheWindowsThreadAndRefusePipesAndFolders) {
  const std::string fifo = Folder.Path + "/in.fifo";
  // A named pipe in the test folder; opening it would wait for a writer.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::mutex mutex;
  std::vector<std::thread::id> openedOn;
  // Wraps the window's own PrepareInput to record the thread of each call before running it.
  W->PrepareInput = [&, open = W->PrepareInput](const std::string& Name, std::string& Error) {
    {
      std::lock_guard lock(mutex);
      openedOn.push_back(std::this_thread::get_id());
    }
    return open(Name, Error);
  };
  NextFile = QString::fromStdString(Folder.Source("clip.avi"));
  W->actAdd->trigger();
  // Right after the trigger the probe has not answered and no dialog has shown.
  EXPECT_TRUE(W->Adding()) << "the probe answers later, through the event loop";
  EXPECT_EQ(DialogsShown, 0);
  WaitAdded();
  EXPECT_EQ(W->List().Count(), 1);
  EXPECT_EQ(W->Trancor().TaskCount(), 1);
  {
    // The input the task reads was opened and checked off this thread.
    std::lock_guard lock(mutex);
    ASSERT_EQ(openedOn.size(), 1u);
    EXPECT_NE(openedOn[0], std::this_thread::get_id());
  }

  // A pipe would block whoever opens it: it is refused before anything opens it.
  for (const std::string& file : {fifo, Folder.Path + "/in"}) {
    Add(file);
    const QStringList lines = LogLines();
    ASSERT_GE(lines.size(), 3);
    // The refusal is the line before the final blank one.
    EXPECT_EQ(lines[lines.size() - 2].toStdString(),
              "***File load error: " + file +
                  (file == fifo ? ": is a pipe, not a regular file" : ": this is a folder, not a media file (is a directory)"));
  }
  // Neither refusal reached the options dialog; the one shown was for the clip.
  EXPECT_EQ(DialogsShown, 1);
  EXPECT_EQ(W->List().Count(), 1);
  std::lock_guard lock(mutex);
  EXPECT_EQ(openedOn.size(), 1u) << "what the probe refuses is never opened";
}

TEST_F(WindowTest, DroppedFilesAndFoldersGoThroughOneOptionsDialogInNameOrder) {
  // A folder with a subfolder, two clips whose numbers sort differently as text and as values, a
  // damaged file and a text file.
  const fs::path drop = fs::path(Folder.Path) / "drop";
  fs::create_directories(drop / "more");
  fs::copy_file(Media("clip.mp4"), drop / "clip10.mp4");
  fs::copy_file(Media("clip.avi"), drop / "clip2.avi");
  fs::copy_file(Media("clip.mp4"), drop / "more" / "deep.mp4");
  fs::copy_file(Media("hostile/random.avi"), drop / "broken.avi");
  std::ofstream(drop / "notes.txt") << "not a video\n";
  const std::string single = Folder.Source("clip.mpg", "a.mpg");
  Profile = 11;  // DivX: the one choice applies to every file
  // One file and the folder in a single drop.
  Drop({QString::fromStdString(single), QString::fromStdString(drop.string())});

  EXPECT_EQ(DialogsShown, 1);
  ASSERT_EQ(W->List().Count(), 4) << W->LogText().toStdString();
  // Rows follow the full paths: the folder's files, its subfolder's, then a.mpg from 'in', since
  // 'drop' sorts before 'in'.
  EXPECT_EQ(Row(0).InputFile, "clip2.avi") << "numbers in names compare by value";
  EXPECT_EQ(Row(1).InputFile, "clip10.mp4");
  EXPECT_EQ(Row(2).InputFile, "deep.mp4");
  EXPECT_EQ(Row(3).InputFile, "a.mpg");
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(Row(i).OutputFile.endsWith(".avi")) << Row(i).OutputFile.toStdString();
  EXPECT_EQ(W->Trancor().TaskCount(), 4);
  // The damaged file is refused once, by the probe; the text file is not tried at all.
  EXPECT_EQ(W->LogText().count("***File load error: " + QString::fromStdString((drop / "broken.avi").string())), 1);
  EXPECT_FALSE(W->LogText().contains("notes.txt"));
  EXPECT_EQ(W->LogText().count("***File has been added to convert list."), 4);
  // Before any run the status line counts files only.
  EXPECT_EQ(W->lblStatus->text(), "4 files");
  EXPECT_EQ(States(), "1111000");
}

// Folders give what a user calls media, by the command line's table: also the kinds whose
// demuxers declare no extension; not notes, and not a file whose extension no table knows.
TEST_F(WindowTest, AFolderGivesTheFilesOfTheOneTableOfMediaExtensions) {
  // The extension table comes from the libraries, so they load first.
  ASSERT_TRUE(W->Trancor().LoadLibraries(media::LibraryFolder(), true));
  const fs::path folder = fs::path(Folder.Path) / "drop";
  fs::create_directories(folder / "sub");
  // Each file holds one byte, so only the extension decides, matched without case, and the
  // subfolder is walked.
  for (const char* name : {"a.wav", "b.MPG", "sub/c.ts", "d.opus", "notes.txt", "e.unknownext", "noext"})
    std::ofstream(folder / name) << "x";
  QStringList names;
  for (const QString& file : app::FilesToAdd({QString::fromStdString(folder.string())}))
    names << QString::fromStdString(fs::relative(file.toStdString(), folder).string());
  EXPECT_EQ(names, QStringList({"a.wav", "b.MPG", "d.opus", "sub/c.ts"}));
}

TEST_F(WindowTest, TheOpenDialogRemembersItsFolder) {
  const std::string source = Folder.Source("clip.avi");
  const QString in = QString::fromStdString(Folder.Path + "/in");
  W->ChooseInputFile = RealChooser;
  QString shownIn;
  // The timer fires inside the modal dialog's own event loop and accepts the clip as a user would.
  QTimer::singleShot(50, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    dialog->selectFile(QString::fromStdString(source));
    QMetaObject::invokeMethod(dialog, "accept");
  });
  W->actAdd->trigger();
  WaitAdded();
  ASSERT_EQ(W->List().Count(), 1);
  // The chosen file's folder is saved as RecentInputFolder.
  EXPECT_EQ(Folder.Settings().ReadString("Options", "RecentInputFolder", ""), in.toStdString());

  // A later run opens where the settings say.
  const std::string other = Folder.Path + "/other";
  fs::create_directory(other);
  Folder.Settings().WriteString("Options", "RecentInputFolder", other);
  auto again = std::make_unique<TfrmMain>(Folder.Q());  // a later run
  again->ChooseInputFile = RealChooser;
  // This time the dialog is rejected once its folder is read, so nothing is added.
  QTimer::singleShot(50, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    shownIn = dialog->directory().absolutePath();
    dialog->reject();
  });
  again->actAdd->trigger();
  EXPECT_EQ(shownIn.toStdString(), other);
}

TEST_F(WindowTest, AnOutputTheComponentRefusesLeavesNoRowAndNoTask) {
  // A profile without a file type gives an output name the container cannot follow.
  Folder.Settings().WriteString("VideoFormat0", "FileType", "");
  // The refusal comes after the options dialog, when the component takes the task.
  Add(Folder.Source("clip.avi"));
  EXPECT_EQ(W->List().Count(), 0);
  EXPECT_EQ(W->Trancor().TaskCount(), 0);
  const QStringList lines = LogLines();
  ASSERT_GE(lines.size(), 3);
  // The error is the line before the final blank one.
  EXPECT_TRUE(lines[lines.size() - 2].startsWith("***Cannot do convert, error: ")) << W->LogText().toStdString();
  EXPECT_EQ(lines.last(), "");
  EXPECT_EQ(States(), "1000000");
}

TEST_F(WindowTest, AProfileWithoutASelectionReachesTheErrorHandlerAndAddsNothing) {
  // A frame size that leaves the profile without a selection; the error it raises must reach the
  // window's error handler.
  Folder.Settings().WriteString("VideoFormat0", "FrameSize", "1 x 1");
  NextFile = QString::fromStdString(Folder.Source("clip.avi"));
  QTimer::singleShot(0, W->actAdd, &QAction::trigger);  // from the message loop
  // The first pump lets the timer fire; the one after the wait lets the error's message arrive.
  Pump(50ms);
  WaitAdded();
  Pump(50ms);
  ASSERT_EQ(Messages.All.size(), 1u);
  EXPECT_EQ(Messages.All[0].Icon, QMessageBox::Critical);
  EXPECT_TRUE(Messages.All[0].Text.startsWith("List index out of bounds")) << Messages.All[0].Text.toStdString();
  EXPECT_TRUE(Messages.All[0].Text.endsWith(")")) << "no full stop after a parenthesis";
  EXPECT_EQ(W->List().Count(), 0);
  EXPECT_EQ(W->Trancor().TaskCount(), 0);
  EXPECT_TRUE(W->vt->isVisibleTo(W.get()));
}

TEST_F(WindowTest, ErrorsGetAFullStopAndTheEngineOnesAWarningIcon) {
  // Engine errors show as warnings with a full stop added; other exceptions are critical, and a
  // text ending in '!' stays as it is.
  W->ApplicationError(FFMpegException("Unknown input format: xyz"));
  W->ApplicationError(std::runtime_error("Disk full!"));
  ASSERT_EQ(Messages.All.size(), 2u);
  EXPECT_EQ(Messages.All[0].Icon, QMessageBox::Warning);
  EXPECT_EQ(Messages.All[0].Text, "Unknown input format: xyz.");
  EXPECT_EQ(Messages.All[0].Caption, "Tessavid");
  EXPECT_EQ(Messages.All[1].Icon, QMessageBox::Critical);
  EXPECT_EQ(Messages.All[1].Text, "Disk full!");
}

TEST_F(WindowTest, RemovingKeepsRowsAndTasksAligned) {
  Add(Folder.Source("clip.avi"));
  Add(Folder.Source("clip.mp4"));
  ASSERT_EQ(W->List().Count(), 2);
  W->actRemove->trigger();  // nothing selected: nothing happens
  EXPECT_EQ(W->List().Count(), 2);

  // The current index picks the row; Remove takes it and its task together.
  W->vt->setCurrentIndex(W->List().index(0, 0));
  W->actRemove->trigger();
  ASSERT_EQ(W->List().Count(), 1);
  EXPECT_EQ(Row(0).InputFile, "clip.mp4");
  ASSERT_EQ(W->Trancor().TaskCount(), 1);
  // The task left reads clip.mp4, so tasks shift with the rows and row i still matches task i.
  EXPECT_EQ(W->Trancor().Engines(0).InputOptions.FileName, Folder.Path + "/in/clip.mp4");
  EXPECT_EQ(States(), "1111000");

  W->vt->setCurrentIndex(W->List().index(0, 0));
  W->actRemove->trigger();
  EXPECT_EQ(W->List().Count(), 0);
  EXPECT_EQ(W->Trancor().TaskCount(), 0);
  EXPECT_EQ(States(), "1000000");
}

TEST_F(WindowTest, ConvertingFillsTheRowsAndEndsWithOnlyClearEnabled) {
  for (const char* key : {"DeleteSourceWhenDone", "OpenFolderWhenDone", "ShunDownWhenDone"}) SetSwitch(key, true);
  Add(Folder.Source("clip.avi"));
  Add(Folder.Source("clip.mpg"));
  ASSERT_EQ(W->List().Count(), 2);
  W->Trancor().SetProgressInterval(100);
  W->actStart->trigger();
  // While running only Stop and Pause are on.
  EXPECT_EQ(States(), "0000110");
  ASSERT_TRUE(WaitEnded()) << W->LogText().toStdString();
  // Pumps the events that arrive after the end state.
  Pump(100ms);

  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Row(i).Progress, "100%") << i;
    EXPECT_EQ(Row(i).CurrentTime, "0:00:02") << i;
    EXPECT_FALSE(Row(i).CurrentSize.isEmpty()) << i;
    EXPECT_GT(fs::file_size(W->FindRow(i)->OutputPath.toStdString()), 0u);
  }
  EXPECT_EQ(W->Trancor().TaskCount(), 0) << "the tasks went with the all-done event";
  EXPECT_EQ(State(0), app::TRowState::Completed);
  EXPECT_EQ(Tip(1, app::colProgress), "Completed");
  EXPECT_EQ(W->StatusFigures().Done, 2);
  EXPECT_EQ(W->StatusFigures().Percent, 100);
  EXPECT_TRUE(W->lblStatus->text().startsWith("2 of 2 files done  \u00b7  100%")) << W->lblStatus->text().toStdString();
  // ProgressRole gives the row's bar its whole percentage.
  EXPECT_EQ(W->List().data(W->List().index(0, app::colProgress), app::ProgressRole).toInt(), 100) << "its bar";
  EXPECT_TRUE(Messages.All.empty()) << Messages.All[0].Text.toStdString();
  EXPECT_TRUE(W->LogText().contains("\n#0.")) << W->LogText().toStdString();
  EXPECT_TRUE(W->LogText().contains("\n#1."));

  // The switches: both sources to the user's trash, their folder opened once, then the
  // shutdown.
  EXPECT_EQ(Folder.Trashed(), (std::vector<std::string>{"clip.avi", "clip.mpg"}));
  // The source is gone from its folder, moved to the trash.
  EXPECT_FALSE(fs::exists(W->FindRow(0)->InputPath.toStdString()));
  EXPECT_EQ(TemporaryFiles(), 0);
  // Both sources share one folder, which opens once.
  EXPECT_EQ(Opened, QStringList({QString::fromStdString(Folder.Path + "/in")}));
  // ConfirmShutdown answers yes, so the power-off follows the one countdown.
  EXPECT_EQ(Countdowns, 1);
  EXPECT_EQ(PowerOffs, 1);

  W->actStart->trigger();  // disabled actions do nothing
  EXPECT_EQ(States(), "0010000");
  // Clear empties the list and the log and brings the hint back.
  W->actClear->trigger();
  EXPECT_EQ(W->List().Count(), 0);
  EXPECT_EQ(W->LogText(), "");
  EXPECT_FALSE(W->vt->isVisibleTo(W.get()));
  EXPECT_TRUE(W->lblNoFiles->isVisibleTo(W.get()));
  EXPECT_EQ(States(), "1000000");
}

TEST_F(WindowTest, StopKeepsTheLastPercentageAndDeletesStoppedOutputsWhenAsked) {
  SetSwitch("DelFileWhenCanceled", true);
  SetSwitch("ShunDownWhenDone", true);
  SetSwitch("DeleteSourceWhenDone", true);
  AddRealTime(Folder.Source("clip.avi"));
  AddRealTime(Folder.Source("clip.mp4"));
  ASSERT_EQ(W->List().Count(), 2);
  // A file that came under task 1's output name after it was added: the task never runs,
  // so the file is not its output and stays.
  const std::string notOurs = W->FindRow(1)->OutputPath.toStdString();
  std::ofstream(notOurs) << "the user's own file";
  W->Trancor().SetProgressInterval(100);
  W->actStart->trigger();
  // Stopped while row 0 is midway and before row 1 starts.
  ASSERT_TRUE(WaitMidway(0));
  W->actStop->trigger();
  // While the stop is under way only Pause stays on.
  EXPECT_EQ(States(), "0000010");
  ASSERT_TRUE(WaitEnded());
  Pump(100ms);

  EXPECT_NE(Row(0).Progress, "100%");
  EXPECT_FALSE(Row(0).Progress.isEmpty()) << "the row keeps what it showed";
  EXPECT_EQ(Row(1).Progress, "") << "task 1 never ran";
  EXPECT_EQ(State(0), app::TRowState::Stopped);
  EXPECT_TRUE(Tip(0, app::colProgress).contains("output was deleted")) << Tip(0, app::colProgress).toStdString();
  EXPECT_EQ(State(1), app::TRowState::NotStarted);
  EXPECT_FALSE(fs::exists(W->FindRow(0)->OutputPath.toStdString())) << "a stopped task's output is deleted";
  EXPECT_EQ(TemporaryFiles(), 0);
  // The file under row 1's name keeps its content, although deleting stopped outputs is on.
  EXPECT_EQ(Folder.Read("in/" + fs::path(notOurs).filename().string()), "the user's own file");
  // Stopped sources stay, whatever DeleteSourceWhenDone says.
  EXPECT_TRUE(fs::exists(W->FindRow(0)->InputPath.toStdString()));
  EXPECT_TRUE(Folder.Trashed().empty());
  EXPECT_EQ(Countdowns, 0) << "a stopped list does not shut the computer down";
  EXPECT_TRUE(Messages.All.empty());
}

TEST_F(WindowTest, AStoppedOutputStaysUnfinishedWithoutTheSwitch) {
  AddRealTime(Folder.Source("clip.avi"));
  W->Trancor().SetProgressInterval(100);
  W->actStart->trigger();
  ASSERT_TRUE(WaitMidway(0));
  W->actStop->trigger();
  ASSERT_TRUE(WaitEnded());
  Pump(100ms);
  // Under a name that says it is unfinished, never under the final one.
  const std::string part = W->FindRow(0)->KeptPart.toStdString();
  EXPECT_TRUE(TFileClaims::IsTemporary(part)) << part;
  ASSERT_TRUE(fs::is_regular_file(part)) << part;
  EXPECT_GT(fs::file_size(part), 0u) << "a stopped job writes its trailer";
  EXPECT_FALSE(fs::exists(W->FindRow(0)->OutputPath.toStdString()));
  EXPECT_EQ(State(0), app::TRowState::Stopped);
  // The tooltip names where the part was kept.
  EXPECT_EQ(Tip(0, app::colProgress), "Stopped; the part converted is kept as " + QString::fromStdString(part));
  EXPECT_NE(Row(0).Progress, "100%");
}

TEST_F(WindowTest, PauseHoldsTheRowAndResumeFinishesIt) {
  AddRealTime(Folder.Source("clip.avi"));
  W->Trancor().SetProgressInterval(100);
  W->actStart->trigger();
  ASSERT_TRUE(WaitMidway(0));
  EXPECT_EQ(State(0), app::TRowState::Converting);
  W->actPause->trigger();
  EXPECT_EQ(States(), "0000101");
  EXPECT_EQ(State(0), app::TRowState::Paused);
  Pump(250ms);  // events already under way may still arrive
  const QString held = Row(0).Progress;
  // Another 600 ms show the progress held, not merely slow.
  Pump(600ms);
  EXPECT_EQ(Row(0).Progress, held);
  EXPECT_FALSE(Ended());
  W->actResume->trigger();
  EXPECT_EQ(States(), "0000110");
  EXPECT_EQ(State(0), app::TRowState::Converting);
  ASSERT_TRUE(WaitEnded());
  Pump(100ms);
  EXPECT_EQ(Row(0).Progress, "100%");
}

TEST_F(WindowTest, ATaskErrorShowsAWarningWhileTheNextTaskRuns) {
  // An audio encoder that refuses the bit rate fails task 0 when its job sets up (a
  // sample rate it does not take is refused when the task is added).
  AddRecords(Folder.Source("clip.avi"), [](TInputOptions&, TOutputOptions& Out) {
    Out.AudioCodec = "mp2";
    Out.AudioBitrate = 12345;
  });
  // Row 1 is an ordinary clip that runs after the failure.
  Add(Folder.Source("clip.mp4"));
  ASSERT_EQ(W->List().Count(), 2) << W->LogText().toStdString();
  W->actStart->trigger();
  ASSERT_TRUE(WaitEnded()) << W->LogText().toStdString();
  Pump(100ms);
  ASSERT_EQ(Messages.All.size(), 1u) << W->LogText().toStdString();
  EXPECT_EQ(Messages.All[0].Icon, QMessageBox::Warning);
  EXPECT_EQ(Messages.All[0].Caption, "Tessavid");
  // A plain sentence naming the file first, the engine's text after it.
  const QString text = Messages.All[0].Text, source = QString::fromStdString(Folder.Source("clip.avi"));
  EXPECT_TRUE(text.startsWith(source + ": the output's encoder does not accept")) << text.toStdString();
  // The engine's text follows in parentheses after the plain sentence.
  EXPECT_TRUE(text.contains("(Error while opening codec for output stream #0.1")) << text.toStdString();
  EXPECT_NE(ProgressOfNextAtMessage[0], "100%") << "the box shows before the next task has ended";
  // One desktop notice, at the end of the list, with its count of failures.
  EXPECT_EQ(Notifications, QStringList{"The conversion list is done | 1 of 2 files done, 1 failed"});
  EXPECT_NE(Row(0).Progress, "100%");
  EXPECT_EQ(Row(1).Progress, "100%");
  EXPECT_TRUE(W->LogText().contains("#0.0: ")) << "the failure is logged at level quiet";
  // The failed row is tinted and tells why; the list's figures count it apart.
  EXPECT_EQ(State(0), app::TRowState::Failed);
  EXPECT_EQ(Tip(0, app::colProgress), "Failed: " + Messages.All[0].Text);
  // Column 2 of the failed row has a background tint; the completed row has none.
  EXPECT_TRUE(W->List().data(W->List().index(0, 2), Qt::BackgroundRole).isValid());
  EXPECT_FALSE(W->List().data(W->List().index(1, 2), Qt::BackgroundRole).isValid());
  EXPECT_TRUE(W->lblStatus->text().startsWith("1 of 2 files done, 1 failed")) << W->lblStatus->text().toStdString();
}

TEST_F(WindowTest, TheCheckBeforeStartListsMissingEncodersAndAFullDisk) {
  Add(Folder.Source("clip.avi"));  // the first profile: MPEG-4 video in MP4
  AddRecords(Folder.Source("clip.mp4"), [](TInputOptions&, TOutputOptions& Out) {
    Out.VideoCodec = "mpeg4";
    Out.VideoBitrate = 8000000;  // 8 Mbit/s for 2 s: about 2 MB with the audio
  });
  ASSERT_EQ(W->List().Count(), 2);
  W->Trancor().SetProgressInterval(100);
  std::vector<std::string> asked;
  // Only mpeg4 is reported missing; asked records each encoder name looked up.
  W->StartEnvironment.EncoderPresent = [&](const std::string& Name) {
    asked.push_back(Name);
    return Name != "mpeg4";
  };
  // 1500000 bytes free is 1500000 / 1048576 = 1.43 MB, below the roughly 2 MB the 8 Mbit/s output
  // needs.
  W->StartEnvironment.FreeBytes = [](const QString&) { return int64_t(1500000); };

  StartAnyway = false;  // "Go back": nothing starts
  W->actStart->trigger();
  const QString in = QString::fromStdString(Folder.Path + "/in");
  // One line per row with the missing encoder, then one for the output folder's space.
  ASSERT_EQ(StartProblems.size(), 3) << StartProblems.join('\n').toStdString();
  EXPECT_EQ(StartProblems[0], "clip.avi: the encoder \"mpeg4\" is not in the loaded libraries");
  EXPECT_EQ(StartProblems[1], "clip.mp4: the encoder \"mpeg4\" is not in the loaded libraries");
  EXPECT_TRUE(StartProblems[2].startsWith(in + ": about ")) << StartProblems[2].toStdString();
  EXPECT_TRUE(StartProblems[2].endsWith(" needed for the outputs, 1.43 MB free")) << StartProblems[2].toStdString();
  // Going back leaves the list as it was when added.
  EXPECT_EQ(States(), "1111000");
  EXPECT_EQ(Row(0).Progress, "");

  // A list without problems starts without a question; "Start anyway" starts this one.
  W->StartEnvironment = app::SystemStartEnvironment();
  StartProblems.clear();
  StartAnyway = true;
  // Only the write check of the output folder fails now; the other checks are the system's.
  W->StartEnvironment.Writable = [&](const QString& Folder) { return Folder != in; };
  W->actStart->trigger();
  EXPECT_EQ(StartProblems, QStringList({in + ": the output folder cannot be written"}));
  EXPECT_EQ(States(), "0000110");
  ASSERT_TRUE(WaitEnded());
}

TEST_F(WindowTest, ACloseRequestStopsAndMinimisesUnlessExitWasChosen) {
  W->show();
  AddRealTime(Folder.Source("clip.avi"));
  W->Trancor().SetProgressInterval(100);
  W->actStart->trigger();
  ASSERT_TRUE(WaitMidway(0));
  // close() during a run is refused and the window minimises instead of quitting.
  EXPECT_FALSE(W->close());
  EXPECT_TRUE(W->isMinimized() || (W->windowState() & Qt::WindowMinimized));
  EXPECT_FALSE(TfrmMain::ExitRequested);
  ASSERT_TRUE(WaitEnded()) << "the window still follows the component";
  // The close request stopped the row before it finished.
  EXPECT_NE(Row(0).Progress, "100%");

  // Exit, unlike close, ends the program: ExitRequested is set and the window hides.
  W->actExit->trigger();
  EXPECT_TRUE(TfrmMain::ExitRequested);
  EXPECT_FALSE(W->isVisible());
}

TEST_F(WindowTest, QuittingWhileConvertingAsksThenAppliesTheDeleteSwitch) {
  SetSwitch("DelFileWhenCanceled", true);
  W->show();
  AddRealTime(Folder.Source("clip.avi"));
  AddRealTime(Folder.Source("clip.mp4"));
  const std::string output = W->FindRow(0)->OutputPath.toStdString();
  W->Trancor().SetProgressInterval(100);
  W->actStart->trigger();
  ASSERT_TRUE(WaitMidway(0));

  QuitConfirmed = false;  // "No": the conversion goes on
  W->actExit->trigger();
  EXPECT_EQ(QuitQuestions, 1);
  EXPECT_TRUE(W->isVisible());
  EXPECT_FALSE(TfrmMain::ExitRequested);
  // The answer 'no' leaves the run going.
  EXPECT_EQ(States(), "0000110");

  QuitConfirmed = true;
  W->actExit->trigger();
  EXPECT_EQ(QuitQuestions, 2);
  EXPECT_FALSE(W->isVisible());
  EXPECT_FALSE(fs::exists(output)) << "the stopped output is deleted";
  EXPECT_EQ(TemporaryFiles(), 0);
  // The source stays; only the output goes.
  EXPECT_TRUE(fs::exists(W->FindRow(0)->InputPath.toStdString()));
}

TEST_F(WindowTest, QuittingAnIdleListAsksNothing) {
  W->show();
  Add(Folder.Source("clip.avi"));
  // Nothing converts, so Exit closes without asking.
  W->actExit->trigger();
  EXPECT_EQ(QuitQuestions, 0);
  EXPECT_FALSE(W->isVisible());
}

TEST_F(WindowTest, TheTitleBarsCloseButtonExits) {
  W->show();
  QCloseEvent fromWindowManager;
  // Marked spontaneous, as an event from the window manager is.
  QSpontaneKeyEvent::setSpontaneous(&fromWindowManager);
  QCoreApplication::instance()->notify(W.get(), &fromWindowManager);  // sendEvent would make it non-spontaneous
  EXPECT_TRUE(fromWindowManager.isAccepted());
  EXPECT_TRUE(TfrmMain::ExitRequested);
}

TEST_F(WindowTest, HelpFaqAndLicenseOpenTheDocumentsBesideTheProgram) {
  // Each opens a file in the program folder through the OpenUrl hook.
  W->actHelp->trigger();
  W->actFaq->trigger();
  W->actLicense->trigger();
  const QString folder = Folder.Q();
  EXPECT_EQ(Opened, QStringList({folder + "/Tessavid.html", folder + "/faq.htm", folder + "/License.txt"}));
  EXPECT_TRUE(Messages.All.empty());
  // A failed open shows a message naming the file, with a full stop.
  OpenSucceeds = false;
  W->actLicense->trigger();
  ASSERT_EQ(Messages.All.size(), 1u);
  EXPECT_EQ(Messages.All[0].Text, "Cannot open " + folder + "/License.txt.");
}

TEST_F(WindowTest, TheAboutBoxNamesTheProductAndOpensTheLicense) {
  QString title, label;
  // Timer 0 fires inside the modal box's event loop: it reads the title and the last non-empty
  // label, clicks License, then accepts.
  QTimer::singleShot(0, [&] {
    QWidget* box = QApplication::activeModalWidget();
    ASSERT_NE(box, nullptr);
    title = box->windowTitle();
    for (QLabel* l : box->findChildren<QLabel*>())
      if (!l->text().isEmpty()) label = l->text();
    for (QPushButton* b : box->findChildren<QPushButton*>())
      if (b->text() == "&License") b->click();
    static_cast<QDialog*>(box)->accept();
  });
  W->actAbout->trigger();  // the real, modal box
  EXPECT_EQ(title, "About Tessavid");
  EXPECT_EQ(label, "Tessavid (Ver 3.00)");
  EXPECT_EQ(Opened, QStringList({Folder.Q() + "/License.txt"}));
}

TEST_F(WindowTest, WithoutTheLibrariesAddWritesTheLoadersText) {
  // The library folder is replaced by an empty one, so loading the libraries fails when Add needs
  // them.
  fs::remove(Folder.File("LibAV"));
  fs::create_directory(Folder.File("LibAV"));
  if (MediaLibrariesLoaded()) GTEST_SKIP() << "the libraries stay loaded once another test loaded them";
  W->actAdd->trigger();
  EXPECT_FALSE(W->LogText().isEmpty());
  // No file reached the options dialog.
  EXPECT_EQ(DialogsShown, 0);
}

// A file that takes the output's name while the task runs: without Overwrite it stays, the
// output stays under its temporary name and the row fails saying where it is; with
// Overwrite the complete output replaces it.
TEST_F(WindowTest, AFileThatTakesTheOutputsNameDuringTheRunStaysUnlessOverwriteIsOn) {
  for (const bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite ? "overwrite" : "no overwrite");
    // Each pass takes a new source name so its output does not meet the previous pass's.
    const std::string source = Folder.Source("clip.avi", overwrite ? "b.avi" : "a.avi");
    AddRealTime(source, overwrite);
    ASSERT_EQ(W->List().Count(), 1);
    const std::string output = W->FindRow(0)->OutputPath.toStdString();
    W->Trancor().SetProgressInterval(100);
    W->actStart->trigger();
    ASSERT_TRUE(WaitMidway(0));
    // The final name is taken while the task still writes.
    std::ofstream(output) << "the user's own file";
    ASSERT_TRUE(WaitEnded());
    Pump(100ms);
    if (overwrite) {
      EXPECT_EQ(State(0), app::TRowState::Completed);
      EXPECT_EQ(Row(0).Progress, "100%");
      EXPECT_GT(fs::file_size(output), 1000u);
      EXPECT_TRUE(Messages.All.empty());
    } else {
      // Without Overwrite the user's file keeps its content.
      EXPECT_EQ(Folder.Read("in/" + fs::path(output).filename().string()), "the user's own file");
      EXPECT_EQ(State(0), app::TRowState::Failed);
      EXPECT_NE(Row(0).Progress, "100%");
      const QString part = W->FindRow(0)->KeptPart;
      EXPECT_TRUE(TFileClaims::IsTemporary(part.toStdString())) << part.toStdString();
      ASSERT_TRUE(fs::is_regular_file(part.toStdString())) << part.toStdString();
      EXPECT_GT(fs::file_size(part.toStdString()), 1000u) << "the whole conversion is kept";
      EXPECT_TRUE(Tip(0, app::colProgress).contains(part)) << Tip(0, app::colProgress).toStdString();
      ASSERT_EQ(Messages.All.size(), 1u);
      EXPECT_TRUE(Messages.All[0].Text.startsWith(QString::fromStdString(source) + ": "))
          << Messages.All[0].Text.toStdString();
      // The kept part is removed by hand so the temporary-file count can reach zero.
      fs::remove(part.toStdString());
    }
    EXPECT_EQ(TemporaryFiles(), 0);
    // Clear and an empty message list ready the next pass.
    W->actClear->trigger();
    Messages.All.clear();
  }
}

// "Delete target file when cancelled" removes the stopped task's own part and nothing else:
// not the earlier output that Overwrite was to replace, not a file that took the name
// during the run.
TEST_F(WindowTest, DeleteWhenCancelledRemovesOnlyTheUnfinishedPart) {
  SetSwitch("DelFileWhenCanceled", true);
  for (const bool overwrite : {true, false}) {
    SCOPED_TRACE(overwrite ? "overwrite, an earlier output" : "no overwrite, a file put there during the run");
    const std::string name = overwrite ? "a" : "b";
    const std::string source = Folder.Source("clip.avi", name + ".avi"), output = Folder.Path + "/in/" + name + ".mp4";
    // With Overwrite an earlier output holds the name before the run.
    if (overwrite) Folder.Write("in/" + name + ".mp4", "the earlier output");
    // The output is named explicitly so both passes know its path.
    AddRealTime(source, overwrite, output);
    ASSERT_EQ(W->List().Count(), 1);
    W->Trancor().SetProgressInterval(100);
    W->actStart->trigger();
    ASSERT_TRUE(WaitMidway(0));
    // Without Overwrite a file takes the name only during the run.
    if (!overwrite) Folder.Write("in/" + name + ".mp4", "the user's own file");
    W->actStop->trigger();
    ASSERT_TRUE(WaitEnded());
    Pump(100ms);
    // Either way the file under the final name is not the task's and keeps its content.
    EXPECT_EQ(Folder.Read("in/" + name + ".mp4"), overwrite ? "the earlier output" : "the user's own file");
    EXPECT_EQ(State(0), app::TRowState::Stopped);
    EXPECT_TRUE(Tip(0, app::colProgress).contains("output was deleted")) << Tip(0, app::colProgress).toStdString();
    EXPECT_EQ(TemporaryFiles(), 0);
    EXPECT_TRUE(fs::exists(source));
    W->actClear->trigger();
  }
}

// Two rows of one source: the first to end leaves it for the other, which converts it
// too; the last to end moves it to the trash.
TEST_F(WindowTest, ASourceThatAnotherRowStillReadsIsNotTrashed) {
  SetSwitch("DeleteSourceWhenDone", true);
  const std::string source = Folder.Source("clip.avi");
  // Two rows read the same source into different outputs.
  for (const char* output : {"first.mp4", "second.mp4"})
    AddRecords(source, [&](TInputOptions&, TOutputOptions& Out) { Out.FileName = Folder.Path + "/in/" + output; });
  ASSERT_EQ(W->List().Count(), 2);
  // No rate emulation: both rows run at full speed.
  W->actStart->trigger();
  ASSERT_TRUE(WaitEnded());
  Pump(100ms);
  EXPECT_EQ(State(0), app::TRowState::Completed) << Tip(0, app::colProgress).toStdString();
  EXPECT_EQ(State(1), app::TRowState::Completed) << Tip(1, app::colProgress).toStdString();
  // The first row to end logs that the other still converts the source instead of trashing it.
  EXPECT_TRUE(W->LogText().contains(" of the list still converts it")) << W->LogText().toStdString();
  // Trashed once, by the last row to end.
  EXPECT_EQ(Folder.Trashed(), std::vector<std::string>{"clip.avi"});
  EXPECT_TRUE(Messages.All.empty()) << Messages.All[0].Text.toStdString();
}

// A file moved over the source while it converts is not what was converted: it stays.
TEST_F(WindowTest, AFileMovedOverTheSourceWhileItConvertsIsNotTrashed) {
  SetSwitch("DeleteSourceWhenDone", true);
  const std::string source = Folder.Source("clip.avi");
  AddRealTime(source);
  W->Trancor().SetProgressInterval(100);
  W->actStart->trigger();
  ASSERT_TRUE(WaitMidway(0));
  // A new file renamed over the source's path while the row reads it.
  Folder.Write("in/new.avi", "a file of the user's");
  fs::rename(Folder.Path + "/in/new.avi", source);
  ASSERT_TRUE(WaitEnded());
  Pump(100ms);
  EXPECT_EQ(State(0), app::TRowState::Completed) << Tip(0, app::colProgress).toStdString();
  EXPECT_TRUE(Folder.Trashed().empty());
  // The path still holds the user's file after the run.
  EXPECT_EQ(Folder.Read("in/clip.avi"), "a file of the user's");
  EXPECT_TRUE(W->LogText().contains("another file took its name while it was converted")) << W->LogText().toStdString();
}

// A row of sound alone has no picture: double-clicking it opens no preview, and the options
// dialog's Preview button is off for such a file.
TEST_F(WindowTest, ARowOfSoundAloneOffersNoPreview) {
  AddRecords(Folder.Source("audio_only.wav"), [](TInputOptions&, TOutputOptions&) {});
  AddRecords(Folder.Source("clip.avi"), [](TInputOptions&, TOutputOptions&) {});
  ASSERT_EQ(W->List().Count(), 2);
  // Visible top-level previews, found by object name.
  auto previews = [] {
    std::vector<QWidget*> open;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "frmPreview" && w->isVisible()) open.push_back(w);
    return open;
  };
  // Emits the view's double-click signal as a user's double-click would.
  W->vt->doubleClicked(W->List().index(0, 0));
  EXPECT_TRUE(previews().empty());
  W->vt->doubleClicked(W->List().index(1, 0));
  ASSERT_EQ(previews().size(), 1u);
  previews()[0]->close();
  // Runs any pending deferred deletions before the dialog checks.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  TfrmConvertOptions dialog(nullptr, Folder.Q());
  // Preview is on for a source until the dialog is told it has no picture.
  dialog.SetSource({Folder.Path + "/in/audio_only.wav", {}});
  EXPECT_TRUE(dialog.btnPreview->isEnabled());
  dialog.SetSourceHasPicture(false);
  EXPECT_FALSE(dialog.btnPreview->isEnabled());
}

// A source whose header promises more than the file holds (a copy cut short): the task
// fails, the earlier output stays, the source stays where it is although the switch
// moves sources to the trash after a conversion, and the part converted is kept.
TEST_F(WindowTest, ASourceCutShortFailsAndNeitherTheSourceNorTheEarlierOutputMoves) {
  SetSwitch("DeleteSourceWhenDone", true);
  SetSwitch("DelFileWhenCanceled", true);
  std::ostringstream whole;
  whole << std::ifstream(Media("multi.mkv"), std::ios::binary).rdbuf();
  fs::create_directories(Folder.Path + "/in");
  // Only the first half of the bytes, so the header promises more than the file holds.
  Folder.Write("in/cut.mkv", whole.str().substr(0, whole.str().size() / 2));
  Folder.Write("in/cut.mp4", "the earlier output");
  const std::string source = Folder.File("in/cut.mkv");
  // Overwrite on and the output named cut.mp4, where an earlier output lies.
  AddRecords(source, [&](TInputOptions&, TOutputOptions& Out) { Out.FileName = Folder.File("in/cut.mp4"); }, true);
  ASSERT_EQ(W->List().Count(), 1) << W->LogText().toStdString();
  W->actStart->trigger();
  ASSERT_TRUE(WaitEnded());
  Pump(100ms);

  EXPECT_EQ(State(0), app::TRowState::Failed);
  EXPECT_NE(Row(0).Progress, "100%");
  EXPECT_EQ(Folder.Read("in/cut.mp4"), "the earlier output");
  EXPECT_TRUE(fs::exists(source));
  EXPECT_TRUE(Folder.Trashed().empty());
  ASSERT_EQ(Messages.All.size(), 1u);
  EXPECT_TRUE(Messages.All[0].Text.startsWith(QString::fromStdString(source) + ": ")) << Messages.All[0].Text.toStdString();
  const QString part = W->FindRow(0)->KeptPart;
  ASSERT_TRUE(fs::is_regular_file(part.toStdString())) << part.toStdString();
  EXPECT_GT(fs::file_size(part.toStdString()), 0u);
  // The message names the kept part.
  EXPECT_TRUE(Messages.All[0].Text.contains(part)) << Messages.All[0].Text.toStdString();
  // The status figures count the row as failed, not done.
  EXPECT_EQ(W->StatusFigures().Done, 0);
  EXPECT_EQ(W->StatusFigures().Failed, 1);
}

// The names a new output may not take, whatever their spelling: the list's planned
// outputs (not on disk yet) and temporary files of ours.
TEST_F(WindowTest, NewNamesAvoidEverySpellingOfTheListsFiles) {
  Add(Folder.Source("clip.avi"));
  // The planned output does not exist on disk yet.
  const std::string output = W->FindRow(0)->OutputPath.toStdString(), file = fs::path(output).filename().string();
  ASSERT_FALSE(fs::exists(output));
  // A symlink to 'in' gives one more spelling of the same folder.
  fs::create_directory_symlink(Folder.Path + "/in", Folder.Path + "/link");
  // Plain, with 'file:', with './', through the symlink, with '../', and the temporary part name
  // of another output: all count as taken.
  for (const std::string& name : {output, "file:" + output, Folder.Path + "/in/./" + file,
                                  Folder.Path + "/link/" + file, Folder.Path + "/in/../in/" + file,
                                  engine_io::PartName(Folder.Path + "/in/other.mp4")})
    EXPECT_TRUE(W->NameTaken(name)) << name;
  EXPECT_FALSE(W->NameTaken(Folder.Path + "/in/other.mp4"));
  Add(Folder.Source("clip.mp4"));  // the same name by the profile's rule
  // Row 0's planned output holds the first name, so the second add numbers its name.
  EXPECT_EQ(Row(1).OutputFile, "clip_(new_1).mp4");
}

// Every file of a batch that is not added is in one message with its plain sentence:
// damaged, a pipe, a folder without media, and files whose output the component refuses.
TEST_F(WindowTest, TheFilesABatchRefusesAreListedInOneMessage) {
  const std::string fifo = Folder.Path + "/in.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const fs::path empty = fs::path(Folder.Path) / "empty";
  fs::create_directory(empty);
  const std::string good = Folder.Source("clip.avi"), broken = Folder.Source("hostile/random.avi", "broken.avi");
  // A clip, a damaged file under another name and the pipe in one drop.
  Drop({QString::fromStdString(good), QString::fromStdString(broken), QString::fromStdString(fifo)});
  EXPECT_EQ(DialogsShown, 1);
  EXPECT_EQ(W->List().Count(), 1);
  ASSERT_EQ(Messages.All.size(), 1u) << "one message for the batch";
  EXPECT_EQ(Messages.All[0].Icon, QMessageBox::Warning);
  QStringList lines = Messages.All[0].Text.split('\n');
  ASSERT_EQ(lines.size(), 4) << Messages.All[0].Text.toStdString();
  EXPECT_EQ(lines[0], "2 files were not added:");
  // A header, a blank line, then one bullet per refusal.
  EXPECT_EQ(lines[1], "");
  // In name order, as the batch is.
  EXPECT_EQ(lines[2].toStdString(), "\u2022 " + fifo + ": is a pipe, not a regular file");
  EXPECT_TRUE(lines[3].startsWith(QString::fromStdString("\u2022 " + broken + ": this is not a media file")))
      << lines[3].toStdString();

  Messages.All.clear();
  // An empty folder is refused as a whole.
  Drop({QString::fromStdString(empty.string())});
  ASSERT_EQ(Messages.All.size(), 1u);
  EXPECT_EQ(Messages.All[0].Text.toStdString(), "1 file was not added:\n\n\u2022 No media files in " + empty.string());

  // The component refuses every output: a profile without a file type.
  Messages.All.clear();
  Folder.Settings().WriteString("VideoFormat0", "FileType", "");
  const std::string a = Folder.Source("clip.mp4", "a.mp4"), b = Folder.Source("clip.mpg", "b.mpg");
  Drop({QString::fromStdString(a), QString::fromStdString(b)});
  // Both files are refused, so only the clip from the first drop is listed.
  EXPECT_EQ(W->List().Count(), 1);
  ASSERT_EQ(Messages.All.size(), 1u);
  lines = Messages.All[0].Text.split('\n');
  ASSERT_EQ(lines.size(), 4) << Messages.All[0].Text.toStdString();
  EXPECT_EQ(lines[0], "2 files were not added:");
  EXPECT_TRUE(lines[2].startsWith(QString::fromStdString("\u2022 " + a + ": "))) << lines[2].toStdString();
  EXPECT_TRUE(lines[3].startsWith(QString::fromStdString("\u2022 " + b + ": "))) << lines[3].toStdString();
}

// The message box a batch of 200 refusals gives fits on the screen: its list scrolls.
TEST_F(WindowTest, ALongRefusalListScrollsInOneBox) {
  QStringList sentences;
  // 200 refusal sentences; RefusalText joins them and ShowMessageBox shows the result.
  for (int i = 0; i < 200; ++i) sentences << QStringLiteral("/videos/clip%1.avi: is damaged").arg(i);
  QString shown;
  int heightShown = 0;
  // The timer reads the box from inside its modal loop, its scrolling list and its height, then
  // closes it.
  QTimer::singleShot(50, [&] {
    QWidget* box = QApplication::activeModalWidget();
    ASSERT_NE(box, nullptr);
    auto* list = box->findChild<QPlainTextEdit*>("mmoList");
    ASSERT_NE(list, nullptr);
    shown = list->toPlainText();
    heightShown = box->height();
    box->close();
  });
  app::ShowMessageBox(W.get(), QMessageBox::Warning, "Tessavid", app::RefusalText(sentences));
  // 199 line breaks: the 200 bullets, with no header inside the list.
  EXPECT_EQ(shown.count('\n'), 199);
  EXPECT_TRUE(shown.startsWith("\u2022 /videos/clip0.avi: is damaged\n"));
  EXPECT_TRUE(shown.endsWith("/videos/clip199.avi: is damaged"));
  EXPECT_GT(heightShown, 0);
  // The box stays under 600 pixels tall however long the list.
  EXPECT_LT(heightShown, 600);
}

TEST_F(WindowTest, AFileInTheListAlreadyIsAddedAgainOnlyWhenTheUserSays) {
  const std::string clip = Folder.Source("clip.avi");
  // The first add asks nothing.
  Add(clip);
  ASSERT_EQ(W->List().Count(), 1);
  EXPECT_TRUE(AddAgainQuestions.empty());

  // Another spelling of the same file, with a new file in the same batch: one question
  // naming the listed one; "no" adds the new file alone.
  const std::string other = Folder.Source("clip.mp4");
  // Another spelling of the listed clip's path.
  const std::string spelled = Folder.Path + "/in/../in/clip.avi";
  Drop({QString::fromStdString(spelled), QString::fromStdString(other)});
  ASSERT_EQ(AddAgainQuestions.size(), 1u);
  ASSERT_EQ(AddAgainQuestions[0].size(), 1) << AddAgainQuestions[0].join('|').toStdString();
  EXPECT_TRUE(AddAgainQuestions[0][0].endsWith("/clip.avi")) << AddAgainQuestions[0][0].toStdString();
  ASSERT_EQ(W->List().Count(), 2);
  EXPECT_EQ(Row(1).InputFile, "clip.mp4");
  // The declined file is logged, not reported as an error.
  EXPECT_TRUE(W->LogText().contains("***File not added, it is in the list already: "));
  EXPECT_TRUE(Messages.All.empty()) << "the user's own choice is not an error";

  // Declined alone: no options dialog.
  Add(clip);
  // DialogsShown stays 2, from the first add and the drop's batch: a file declined alone opens no
  // options dialog.
  EXPECT_EQ(AddAgainQuestions.size(), 2u);
  EXPECT_EQ(DialogsShown, 2);
  EXPECT_EQ(W->List().Count(), 2);

  AddAgain = true;
  Add(clip);
  EXPECT_EQ(AddAgainQuestions.size(), 3u);
  ASSERT_EQ(W->List().Count(), 3);
  EXPECT_EQ(Row(2).InputFile, "clip.avi");
  // The second row of the same source gets an output name of its own.
  EXPECT_NE(Row(2).OutputFile, Row(0).OutputFile);
}

// The window's place and size, the columns' widths and the add dialog's output folder
// come back in the next run.
TEST_F(WindowTest, TheWindowRemembersItsPlaceColumnsAndOutputFolder) {
  W->show();
  // A place and size the design does not give.
  W->setGeometry(60, 70, 900, 650);
  Pump(50ms);
  QHeaderView* header = W->vt->header();
  // A Progress width 37 pixels off its fitted value.
  const int progress = header->sectionSize(app::colProgress) + 37;
  header->resizeSection(app::colProgress, progress);
  const QString out = Folder.Q() + "/out/";
  fs::create_directory(Folder.Path + "/out");
  W->ExecConvertOptions = [&](TfrmConvertOptions& Dialog) {
    // The drive check answers no, so the chosen folder stands; ChooseFolder returns out as if the
    // user picked it.
    Dialog.IsOpticalDrive = [](const QString&) { return false; };
    Dialog.ChooseFolder = [&](const QString&, QString& Chosen) {
      Chosen = out;
      return true;
    };
    // Choosing 'convert to path', then the folder button, as a user would.
    Dialog.rbtConvertToPath->click();
    Dialog.btnOutPath->click();
    return true;
  };
  Add(Folder.Source("clip.avi"));
  ASSERT_EQ(W->List().Count(), 1);
  EXPECT_EQ(W->FindRow(0)->OutputPath, out + "clip_(new).mp4");
  const QRect geometry = W->geometry();
  // Exit and the window's end come before the next run reads the settings back.
  W->actExit->trigger();
  W.reset();

  // A new window over the same folder plays the next run.
  TfrmMain again(Folder.Q());
  again.show();
  Pump(50ms);
  EXPECT_EQ(again.geometry(), geometry);
  EXPECT_EQ(again.vt->header()->sectionSize(app::colProgress), progress);
  TfrmConvertOptions dialog(nullptr, Folder.Q());
  EXPECT_TRUE(dialog.rbtConvertToPath->isChecked());
  EXPECT_EQ(dialog.edtOutPath->text(), out);

  // Settings that are not a place or widths leave the design's.
  Folder.Settings().WriteString("Window", "Geometry", "not a geometry");
  Folder.Settings().WriteString("Window", "ColumnWidths", "1,x,3");
  TfrmMain fresh(Folder.Q());
  // Settings that cannot be read leave the design size, 664 x 560.
  EXPECT_EQ(fresh.size(), QSize(664, 560));
}

TEST_F(WindowTest, LongNamesKeepTheirExtensionAndShowTheirPathInTheTooltip) {
  W->show();
  const std::string source =
      Folder.Source("clip.avi", "holiday at the seaside with the whole family and the dog, day three, evening.avi");
  Add(source);
  Pump(50ms);
  const QModelIndex input = W->List().index(0, app::colInputFile), output = W->List().index(0, app::colOutputFile);
  for (const QModelIndex& index : {input, output}) {
    // Both name columns paint through a TNameDelegate.
    auto* names = qobject_cast<app::TNameDelegate*>(W->vt->itemDelegateForColumn(index.column()));
    ASSERT_NE(names, nullptr);
    const QString shown = names->ShownText(W->vt, index);
    EXPECT_TRUE(shown.startsWith("holiday at")) << shown.toStdString();
    // Cut in the stem, the extension kept after the ellipsis.
    EXPECT_TRUE(shown.endsWith(index == input ? "\u2026.avi" : "\u2026.mp4")) << shown.toStdString();
  }
  EXPECT_EQ(Tip(0, app::colInputFile).section(QLatin1Char('\n'), 0, 0).toStdString(), source);
  EXPECT_EQ(Tip(0, app::colOutputFile), W->FindRow(0)->OutputPath);

  const QFontMetrics metrics(W->vt->font());
  // The width this mid-length name needs exactly, the limit for every case.
  const int width = metrics.horizontalAdvance("a name of some length.mkv");
  struct TCase {
    const char* Name;
    int Width;
    const char* Shown;
  } cases[] = {
      {"short.mkv", width, "short.mkv"},
      {"a name of some length.mkv", width, "a name of some length.mkv"},
      {"a name of some length, and then some more.mkv", width, nullptr},  // stem cut, ".mkv" kept
      {"a name without any extension at all, long", width, nullptr},
  };
  for (const TCase& c : cases) {
    const QString shown = app::ElideStem(metrics, c.Name, c.Width);
    // No result is wider than the limit.
    EXPECT_LE(metrics.horizontalAdvance(shown), c.Width) << c.Name;
    if (c.Shown) EXPECT_EQ(shown, c.Shown);
    else EXPECT_TRUE(shown.startsWith("a name") && shown.contains("\u2026")) << shown.toStdString();
  }
  // A long stem is cut and '.mkv' kept; a name without extension simply ends in the ellipsis.
  EXPECT_TRUE(app::ElideStem(metrics, cases[2].Name, width).endsWith("\u2026.mkv"));
  EXPECT_TRUE(app::ElideStem(metrics, cases[3].Name, width).endsWith("\u2026"));
}

TEST_F(WindowTest, ADropTargetShowsWhileFilesAreDraggedOver) {
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(Folder.Source("clip.avi")))});
  QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  // A drag of file URLs shows the drop target; leaving hides it.
  QCoreApplication::sendEvent(W.get(), &enter);
  EXPECT_TRUE(W->lblDropTarget->isVisibleTo(W.get()));
  QDragLeaveEvent leave;
  QCoreApplication::sendEvent(W.get(), &leave);
  EXPECT_FALSE(W->lblDropTarget->isVisibleTo(W.get()));

  QMimeData text;
  text.setText("not files");
  // A drag of plain text shows nothing.
  QDragEnterEvent notFiles(QPoint(20, 20), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(W.get(), &notFiles);
  EXPECT_FALSE(W->lblDropTarget->isVisibleTo(W.get()));

  Drop({QString::fromStdString(Folder.Source("clip.avi"))});
  EXPECT_FALSE(W->lblDropTarget->isVisibleTo(W.get())) << "gone with the drop";
  EXPECT_EQ(W->List().Count(), 1);
}

// The task bar follows the running list and loses its bar at the end; the desktop is told
// how a stopped list ended.
TEST_F(WindowTest, TheDesktopFollowsTheListAndHearsOfItsEnd) {
  AddRealTime(Folder.Source("clip.avi"));
  AddRealTime(Folder.Source("clip.mp4"));
  W->Trancor().SetProgressInterval(100);
  W->actStart->trigger();
  // Waits for two launcher updates from the running list.
  ASSERT_TRUE(WaitUntil([this] { return Launcher.size() >= 2; }, 20s));
  EXPECT_TRUE(Launcher[0].second && Launcher[1].second);
  EXPECT_LE(Launcher[0].first, Launcher[1].first) << "the bar only grows";
  EXPECT_GE(Launcher[1].first, 0.0);
  EXPECT_LE(Launcher[1].first, 1.0);
  // No notice before the list ends.
  EXPECT_TRUE(Notifications.isEmpty());
  W->actStop->trigger();
  ASSERT_TRUE(WaitEnded());
  Pump(100ms);
  EXPECT_FALSE(Launcher.back().second) << "no bar after the end";
  // The first file may have finished before the stop, at the speed it is read.
  const int done = State(0) == app::TRowState::Completed ? 1 : 0;
  EXPECT_EQ(Notifications.join(QStringLiteral(" / ")).toStdString(),
            "The conversion list was stopped | Stopped: " + std::to_string(done) + " of 2 files done");
}

}  // namespace
