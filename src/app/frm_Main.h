#pragma once
// The main window: the conversion list with its progress, the log, and the actions
// that add, remove, convert, stop, pause and resume; it holds one conversion component.
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <atomic>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

#include "app/ActionState.h"
#include "app/AvcListModel.h"
#include "app/ListStatus.h"
#include "app/MessageBoxes.h"
#include "app/ProbeJob.h"
#include "app/StartCheck.h"
#include "component/Converter.h"
#include "component/TaskEnd.h"
#include "profiles/Preferences.h"

class QAction;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QTimer;
class QToolButton;
class QTreeView;
class TfrmConvertOptions;
class TfrmOptions;
class TQtMessageLoop;

// The dialog of the check before Start: the problems, "Start anyway" (true) or "Go back".
bool AskStartAnyway(QWidget* Parent, const QStringList& Problems);

class TfrmMain : public QWidget {
  Q_OBJECT
 public:
  // ProgramFolder holds LibAV, the settings and the documents; empty means the folder of
  // the running program.
  explicit TfrmMain(const QString& ProgramFolder = {}, QWidget* Parent = nullptr);
  ~TfrmMain() override;

  // Set by Exit, the window's own close button and the end of the user's session: only
  // then does a close request close the window.
  static inline std::atomic<bool> ExitRequested{false};

  // Whether a new output may not take Name: a file on disk or being written, a temporary
  // file of ours, or a file that the list claims (an input, or an output that its task
  // will write), whatever its spelling; outputs appear only when tasks start.
  bool NameTaken(const std::string& Name) const;
  // Adds a task with the component's open probe giving the row's duration and size. The
  // input is opened on this thread: the window itself adds through AddFiles. Overwrite:
  // a complete output replaces a file that is under its name when it ends.
  void AddTask(TInputOptions& InputOptions, TOutputOptions& OutputOptions, bool Overwrite = false);
  // Adds Files as one batch: each is checked, probed and opened as an input off this
  // thread, the options dialog is shown once for those that can be read, and each
  // becomes one task, in the order given. Batches that come while one is being probed
  // wait their turn.
  void AddFiles(const QStringList& Files);
  // Adds the files and folders of a drop or of the command line as one batch: folders
  // give the media files in them, searched through; all in name order.
  void AddPaths(const QStringList& Paths);
  // Whether files are being probed, wait for it, or are being listed.
  bool Adding() const { return Probes_.Busy() || !PendingBatches_.empty() || ListingBatch_; }
  void SetActionState(int State);
  // The row of task Index, none for a negative or unknown index.
  const app::TAvcRow* FindRow(int Index) const;
  // Errors that reach the message loop: their text, with a full stop, in a message box.
  void ApplicationError(const std::exception& Error);

  TConverter& Trancor() { return *Trancor_; }
  app::TAvcListModel& List() { return *Model_; }
  // The log's text, for tests and the screenshot script.
  QString LogText() const;
  const QString& ProgramFolder() const { return ProgramFolder_; }

  // Replaceable for tests: the open dialog, the conversion-options dialog, message boxes,
  // opening a document or folder, the preferences, the About box, the opening of an
  // added file as a task's input, and the shutdown with its countdown.
  std::function<QString()> ChooseInputFile;
  // "Stop converting and quit?"; true to quit.
  std::function<bool()> ConfirmQuit;
  // What the check before Start asks of the libraries and the disks, and the dialog that
  // lists its problems (true: start anyway).
  app::TStartEnvironment StartEnvironment;
  std::function<bool(const QStringList& Problems)> ConfirmStartProblems;
  // The clock of the status line, in milliseconds.
  std::function<int64_t()> NowMs;
  std::function<bool(TfrmConvertOptions& Dialog)> ExecConvertOptions;
  app::TShowMessage ShowMessage;
  std::function<bool(const QUrl& Url)> OpenUrl;
  std::function<int(TfrmOptions& Dialog)> ExecPreferences;
  std::function<void()> ShowAbout;
  // Runs on the probing thread, never on the window's.
  app::TProbeJob::TPrepare PrepareInput;
  std::function<bool()> ConfirmShutdown;
  std::function<void()> PowerOff;
  // Files of a batch that are in the list already: true to add them again.
  std::function<bool(const QStringList& Files)> ConfirmAddAgain;
  // The desktop's notification when the list ends, and the list's progress (0 to 1) on
  // the task bar or dock; Visible false takes it away.
  std::function<void(const QString& Summary, const QString& Body)> NotifyDesktop;
  std::function<void(double Progress, bool Visible)> ShowLauncherProgress;

  // The window's place and size and the list's column widths, in the user's settings;
  // saved when the window closes, restored when it is made.
  void SaveWindowSettings() const;
  void RestoreWindowSettings();

  QAction *actAdd, *actRemove, *actClear, *actStart, *actStop, *actPause, *actResume;
  QAction *actHelp, *actFaq, *actLicense, *actExit, *actAbout;
  QMenu *pmFile, *pmActions, *pmHelp;
  QLabel *Image1, *LabelFile, *LabelAction, *LabelOptions, *LabelHelp;
  QTreeView* vt = nullptr;
  QLabel* lblNoFiles = nullptr;  // in the list's place while the list is hidden
  QLabel* lblDropTarget = nullptr;  // over the list while files are dragged over the window
  QPlainTextEdit* mmoLog;
  QLabel* lblStatus = nullptr;  // files done, percentage, speed and time left
  QToolButton *btnAdd, *btnRemove, *btnClear, *btnStart, *btnStop, *btnPause, *btnResume;

  // The open dialog's title and filters, "description (patterns)": "All media files"
  // with the loaded libraries' extensions first, when there are any.
  static const QString OpenDialogTitle;
  static QStringList OpenDialogFilters();
  // The extensions of "All media files", which folders are searched for: the one table
  // the command line's -r uses too.
  static QStringList MediaExtensions();
  // The figures the status line shows now.
  app::TListFigures StatusFigures() const { return Status_.Figures(NowMs()); }

 public slots:
  void Add();
  void Remove();
  void Clear();
  void Start();
  void Stop();
  void Pause();
  void Resume();
  void Help();
  void Faq();
  void License();
  void Exit();
  void About();
  void OpenPreferences();

 protected:
  void closeEvent(QCloseEvent* Event) override;
  void showEvent(QShowEvent* Event) override;
  void dragEnterEvent(QDragEnterEvent* Event) override;
  void dragLeaveEvent(QDragLeaveEvent* Event) override;
  void dropEvent(QDropEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void CreateActions();
  void CreateMenus();
  void BuildLayout();
  // The least width of each list column: a fixed one fits its design width, caption and
  // sample; a file-name one, elided, two thirds of its design width.
  app::TColumnWidths ColumnLeast() const;
  void FitColumns();
  void ShowList(bool Visible);  // the list, or in its place the hint to add files
  void ShowTitles();
  void AttachEvents();
  void AppendLog(const QString& Line);
  void WriteLog(const QString& Line);
  void AppendLogBlock(const QString& Line);  // the line between two empty ones
  bool LoadLibraries();
  void NextBatch();
  void AddProbed(std::vector<app::TProbedFile> Files);
  // A file that is not added: its sentence goes to the log now and into the batch's one
  // message, which ShowRefusals shows.
  void Refuse(const QString& LogPrefix, const QString& Sentence);
  void ShowRefusals();
  // Takes out of Files those already in the list, unless the user adds them again.
  void LeaveOutListed(std::vector<app::TProbedFile*>& Files);
  // The add dialog's output folder choice, for the next add.
  void RememberOutputFolder(const TfrmConvertOptions& Dialog) const;
  // Lists a task opened off this thread and gives it its output.
  // Facts: what the row shows of the input, taken before the task was closed until its
  // start.
  void AddTaskOf(std::unique_ptr<TFFmpeg> Task, const std::string& InputName, TOutputOptions& OutputOptions,
                 bool Overwrite, int64_t Duration, int64_t Size, const app::TInputFacts& Facts);
  // Quitting while tasks run: stops them, waits for their ends and applies the end of
  // task policy ("delete target file when cancelled" on their unfinished parts).
  void StopForQuit();
  // Rows of tasks that have started show it; Paused_ says which way.
  void MarkStarted();
  // Lists what may keep tasks from converting; false when the user goes back.
  bool CheckBeforeStart();
  void UpdateStatus();
  void OpenDocument(const QString& FileName);
  void PopupUnder(QLabel* Label, QMenu* Menu);

  // Component events arrive on worker threads; their effects run on this window's
  // thread, in arrival order, from this queue.
  void Enqueue(std::function<void()> Change);
  void DrainQueue();
  void TrancorLog(int AIndex, int ALogLevel, const QString& AMsg);
  void TrancorProgress(int AIndex, int ACurrentDuration, int64_t ACurrentSize, int ATotalOutputDuration);
  // Files: the task's files as they were when it ended (its engine may be gone by now).
  void TrancorTerminate(int AIndex, bool AFinished, bool AException, const QString& AMessage,
                        const TTaskFiles& Files);
  // The preferences' switches on the files of a task that ended, through the policy
  // the command line uses too.
  task_end::TEndActions TaskEnded(int Index, task_end::TOutcome Outcome, const TTaskFiles& Files);
  // The first other row that has not ended and reads the file Input ("row 3"), or empty.
  std::string RowStillReading(int Index, const TFileIdentity& Input) const;
  void AllTasksEnded();
  void TellLauncher();  // the running list's percentage
  profiles::TPreferences ReadSwitches() const;

  QString ProgramFolder_;
  app::TAvcListModel* Model_;
  app::TRunActionStates States_{};
  bool StopRequested_ = false;  // the running list was stopped by the user
  bool Running_ = false;        // from Start to the all-done event
  bool SessionEnding_ = false;  // the desktop session ends: no question is asked
  bool Paused_ = false;
  app::TListStatus Status_;
  QTimer* StatusTimer_ = nullptr;  // the time left counts down between progress events
  bool FittingColumns_ = false;
  bool LogWritten_ = false;  // since the log was last emptied
  QStringList Refused_;      // of the batch being added
  TQtMessageLoop* Loop_;
  std::mutex QueueMutex_;
  std::mutex QuitMutex_;  // the all-done event frees the tasks unless the window quits
  bool Quitting_ = false;
  std::deque<std::function<void()>> Queue_;
  struct TBatch {
    QStringList Paths;
    bool Expand = false;  // a drop's or command line's paths: folders give their media files
  };
  std::deque<TBatch> PendingBatches_;
  // A probed batch is being listed: the next batch waits, and the status line is brought
  // up to date once, after it.
  bool ListingBatch_ = false;
  std::unique_ptr<TConverter> Trancor_;  // destroyed first, in the destructor's body
  app::TProbeJob Probes_;                // declared last: waits for its thread first
};
