#pragma once
// The conversion component: a list of tasks (one engine each, one input and one output),
// run one after another or several at once on worker threads, or one at a time on the
// caller's thread; stop, pause and resume; log, progress, end and frame-hook events,
// each carrying the task's index.
//
// Events run on the thread that raised them (a task's worker, a codec's or the library's
// own thread for log lines, or the caller's thread in the caller's-thread mode). No lock
// of the component is held while a handler runs, so handlers may run at once on several
// threads and must guard their own state; a handler may call StopTasks, JoinRun,
// ReleaseTask and the list's other calls. A task's end event comes once, after its last
// log and progress events of its own thread; the all-done event (index -1) comes once,
// after every task's end event has returned. Handlers that touch a user interface must
// hand that work to its thread themselves.
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "component/FileClaims.h"
#include "component/MessageLoop.h"
#include "component/PassLogFolder.h"
#include "component/TaskOptions.h"
#include "engine/FFmpeg.h"
#include "media/AVProbe.h"
#include "media/LogBridge.h"

class TEngineWorker;
class TBitmap24;

// Ordinals 0..4; the library level of each is its ordinal minus one.
enum TLogLevel : uint8_t { llQuiet, llError, llInfo, llDebug, llAll };

// Thread priority of the workers: 0 idle, 1 lowest, 2 below normal, 3 normal.
using TConvertPriority = int;

using TLogEvent = std::function<void(int AIndex, TLogLevel ALogLevel, const std::string& AMsg)>;
// Frames output so far, frames per second, output time so far (ms), video quality, bit
// rate so far (kbit/s), bytes written so far, expected output duration (ms, -1 unknown).
using TProgressEvent = std::function<void(int AIndex, int AFrameNumber, int AFPS, int ACurrentDuration,
                                          float AQuality, float ABitRate, int64_t ACurrentSize,
                                          int ATotalOutputDuration)>;
// AIndex -1: every task of the list has ended (AFinished true, AException false, no text).
using TTerminateEvent =
    std::function<void(int AIndex, bool AFinished, bool AException, const std::string& AMessage)>;
using TBeforeHookEvent = std::function<void(int AIndex, int64_t APTS, THookAction& AHookAction)>;
using TCustomHookEvent = std::function<void(int AIndex, TBitmap24& ABitmap, int AFrameNumber, int64_t APTS,
                                            bool& AUpdate, bool& AStopHook)>;

// A file on disk by identity, so that every spelling and link of it compares equal.
struct TFileIdentity {
  bool Known = false;  // a regular file on disk
  dev_t Device = 0;
  ino_t Inode = 0;
  bool SameAs(const TFileIdentity& Other) const {
    return Known && Other.Known && Device == Other.Device && Inode == Other.Inode;
  }
};

// The files a task reads and writes: an output must never be written over an input of
// the list, nor two tasks write one file. Kept after the task's engine is released.
struct TTaskFiles {
  std::string InputPath;   // local path of the input, empty for a URL
  std::string OutputPath;  // local path of the output, empty for a URL or none yet
  TFileIdentity Input;
  TFileIdentity Output;    // of a file that was under the output's name when it was set
  // Set when the task ends: whether its output took its final name, and the temporary
  // file that holds an unfinished output (stopped, input cut or unreadable, commit
  // refused), empty when none, with the identity it had as the task ended: an action on
  // the part later acts only on that very file.
  bool Completed = false;
  std::string KeptPart;
  TFileIdentity Part;
};

// One task: an engine with its index in the list, the thread that runs it and its own
// copies of the records that described it.
class TFFmpeg : public TCustomFFmpeg {
 public:
  TFFmpeg();
  ~TFFmpeg() override;

  int32_t Index = -1;  // position in the component's list; -1 until listed
  std::string InputName;  // the input's name as given to PrepareInputTask
  // Kernel id of the thread that runs the job, 0 when none; read by the log bridge on
  // other threads. The engine tags its library objects and extra threads with it
  // (media::TagLogContext, media::AliasThread) so that their lines carry the task.
  std::atomic<uint32_t> ThreadId{0};
  TInputOptions InputOptions;
  TOutputOptions OutputOptions;
  TAVProbe InputProbe;     // describes the opened input
  // A size-limited output runs two passes in one job: the first (held by the engine)
  // writes statistics here, and each pass reports half of the progress.
  bool TwoPasses = false;
  std::unique_ptr<TPassLogFolder> PassLog;

  // Closes the opened input and whatever was set up on it, keeping the records and the
  // facts the checks of SetTaskOutput need: a long list then holds no file open and
  // little memory per task. The task opens its input again, and sets up its output, when
  // it starts. Before the task is listed, on the thread that prepared it.
  void CloseUntilStart();
  bool ClosedUntilStart() const { return ClosedUntilStart_; }
  // Kept from the opened input for the checks of a closed task.
  bool InputHasPicture = true;
  int64_t InputDurationUs = 0;

  void SetInputOptions(const TInputOptions& Options) { InputOptions = Options; }
  void SetOutputOptions(const TOutputOptions& Options) { OutputOptions = Options; }
  void ResetInputOptions() { InputOptions = TInputOptions{}; }
  void ResetOutputOptions() { OutputOptions = TOutputOptions{}; }

  // Engine options, one "name=value" a line (CR LF, LF CR, CR or LF); a line without
  // "=" is a name with an empty value. Lines are not trimmed one by one.
  void ApplyExtOptions(const std::string& Text);
  // One setting made from a record field, through the engine's typed setter for it.
  void ApplySetting(const TOptionSetting& Setting);
  // Hook time ranges for the hook libraries, in microseconds of input time.
  void SetHookRanges(const std::vector<THookTimeRange>& Ranges);
  const std::vector<THookTimeRange>& HookRanges() const { return HookRanges_; }
  // Attaches InputProbe to the input opened last.
  void AttachInputProbe();

 private:
  friend class TCustomConverter;
  // Ends a task that could not be set up when it was to start, with Text as its error.
  void FailBeforeStart(const std::string& Text);
  std::vector<THookTimeRange> HookRanges_;
  bool ClosedUntilStart_ = false;
  // The output as SetTaskOutput was given it: a closed task sets it up when it starts.
  std::string OutputName_;
  bool OutputRecordGiven_ = false;
  // A size-limited output's record before it was split in two passes; its statistics
  // folder and first pass are made when the task starts.
  std::optional<TOutputOptions> SizeLimited_;
  // Orders a start's set-up with a stop: a task stopped before it started is not set
  // up, and one being set up is stopped after.
  std::recursive_mutex StartMutex_;
  bool StopAsked_ = false;
};

// The tasks, in list order; the task at position i has Index i. The list itself is
// guarded, because the log bridge looks tasks up from any thread; a task is freed
// outside that guard, since freeing waits for its job, which may be logging. A task is
// shared with whoever holds it (Hold), so that starting or stopping it on one thread
// cannot meet its release on another.
class TFFmpegList {
 public:
  ~TFFmpegList() { Clear(); }
  // std::out_of_range "List index out of bounds (%d)", or "Task %d was released".
  TFFmpeg& Items(int Index) const;
  TFFmpeg* Find(int Index) const;  // none when out of bounds or released
  std::shared_ptr<TFFmpeg> Hold(int Index) const;  // as Find, keeping the task alive
  TTaskFiles Files(int Index) const;  // std::out_of_range outside the list
  int Count() const;
  int Add(std::unique_ptr<TFFmpeg> Task, TTaskFiles Files);  // appends, sets Index, returns it
  void Delete(int Index);  // frees the task and renumbers those after it
  // Delete and Clear without freeing: the caller frees what they return, outside its locks.
  std::shared_ptr<TFFmpeg> Remove(int Index);
  std::vector<std::shared_ptr<TFFmpeg>> TakeAll();
  // Frees the engine of an ended task; its place, index and files stay.
  void Release(int Index);
  void Clear();
  void SetOutputFiles(int Index, const std::string& Path, const TFileIdentity& Output);  // the task is ready
  // The first task from From on whose output is not set yet, or Count(): a task appended
  // while the list runs may be set up on one thread while another joins the run.
  int ReadyEnd(int From) const;
  void SetEnd(int Index, bool Completed, const std::string& KeptPart, const TFileIdentity& Part);
  // The first task (index and files) for which Match holds, or -1; Match must not use the list.
  int FindFiles(const std::function<bool(int Index, const TTaskFiles& Files)>& Match) const;
  TFFmpeg* FindByThreadId(uint32_t ThreadId) const;
  int IndexOfThread(uint32_t ThreadId) const;  // the Index of FindByThreadId, -1 for none

 private:
  struct TSlot {
    std::shared_ptr<TFFmpeg> Task;  // none once released
    TTaskFiles Files;
    bool OutputSet = false;
  };
  mutable std::mutex Mutex_;
  std::vector<TSlot> Items_;
};

class TCustomConverter : public media::ILibraryLineSink {
 public:
  TCustomConverter();
  virtual ~TCustomConverter();
  TCustomConverter(const TCustomConverter&) = delete;
  TCustomConverter& operator=(const TCustomConverter&) = delete;

  // ---- task list ----
  // Loads the media libraries from Folder and installs the library log bridge.
  bool LoadLibraries(const std::string& Folder, bool VersionedNames);
  // Opens FileName as a new task's input; the task's index, or -1 with LastError set.
  // An empty Options->FileName is set to FileName (the caller's record changes).
  // PrepareInputTask, then AddPreparedTask.
  int AddInputTask(const std::string& FileName, TInputOptions* Options = nullptr);
  // The two halves of AddInputTask. Prepare opens and checks the input (file I/O, up to
  // a decode check) without the list or any lock of the component, on any thread: the
  // window's probing thread, the command line's main thread; it refuses early an input
  // that the list writes. Null with Error set when it cannot be an input. AddPreparedTask
  // lists it (no file I/O beyond a stat), from any thread, also from an end event: its
  // index, or -1 with LastError set when it conflicts with the files of the list.
  std::unique_ptr<TFFmpeg> PrepareInputTask(const std::string& FileName, TInputOptions* Options,
                                            std::string& Error);
  int AddPreparedTask(std::unique_ptr<TFFmpeg> Task);
  // Opens the output of task Index; false with LastError set (the task stays listed).
  // An index outside the list raises std::out_of_range. A task closed until its start
  // (TFFmpeg::CloseUntilStart) is checked here and set up when it starts; a failure then
  // is its end's error. A size-limited output's statistics folder is made at the start.
  bool SetTaskOutput(int Index, const std::string& FileName, TOutputOptions* Options = nullptr);
  void RemoveTask(int Index);  // only while no task runs
  // Frees the engine of a task that has ended (from its end event on), keeping its place
  // in the list, and drops its claims on its input and output: a caller that feeds a long
  // list keeps memory flat this way. Engines(Index) then raises std::out_of_range.
  void ReleaseTask(int Index);
  void ClearTasks();           // only while no task runs, or from the all-done event
  TFFmpeg& Engines(int Index) const { return Tasks_.Items(Index); }
  // The files of task Index, kept after its engine is released (std::out_of_range
  // outside the list).
  TTaskFiles TaskFiles(int Index) const;
  // The files the list claims (inputs, outputs and their temporary files).
  const TFileClaims& Claims() const;
  int TaskCount() const { return Tasks_.Count(); }

  // ---- run control ----
  // MaxParallel > 0: that many tasks at once, each on its own worker thread.
  // MaxParallel <= 0: one at a time on the caller's thread, each started by a 100 ms
  // one-shot timer of the message loop (MessageLoop()).
  void StartTasks(int MaxParallel);
  // Tasks appended while the list runs join the run once their output is set: they start
  // in list order as slots free (one still without its output holds back those after it
  // until its own JoinRun), and the all-done event waits for them. A caller that
  // feeds a long list this way keeps only a few inputs open at once. Called after the
  // all-done event of a run that was not stopped, it goes on with the appended tasks,
  // and another all-done event follows their ends: a caller that adds from its own
  // thread cannot come too late. After StopTasks they end as the tasks that never
  // started do; with no run under way (none started, or a stopped one ended), nothing
  // happens.
  void JoinRun();
  void StopTasks();
  void PauseTasks();
  void ResumeTasks();

  // The loop of the caller's-thread mode; none set: the component's own TMessageLoop,
  // which the caller runs with DefaultMessageLoop().ProcessMessages() or RunUntil().
  // The loop must outlive the component's use of it.
  void SetMessageLoop(IMessageLoop* Loop);
  IMessageLoop& MessageLoop();
  TMessageLoop& DefaultMessageLoop() { return DefaultLoop_; }

  // ---- properties ----
  TLogLevel LogLevel() const { return LogLevel_; }
  void SetLogLevel(TLogLevel Value);
  int ProgressInterval() const { return ProgressInterval_; }  // ms
  void SetProgressInterval(int Value);                         // 100 or below is stored as 100
  TConvertPriority ThreadPriority() const { return ThreadPriority_; }
  void SetThreadPriority(TConvertPriority Value);  // clamped to 0..3
  bool PreviewFrames() const { return PreviewFrames_; }
  void SetPreviewFrames(bool Value) { PreviewFrames_ = Value; }
  // Resolves the system colours of TOutputOptions::PadColor; none: they give black.
  void SetSystemColorLookup(TSystemColorLookup Lookup) { SystemColor_ = std::move(Lookup); }
  static std::string Version() { return "2.2c"; }
  const std::string& LastError() const { return LastError_; }
  TAVProbe& Probe() { return Probe_; }

  // Counts of the current run (read under the lock).
  int MaxParallel() const;
  int NextTask() const;
  int TasksLeft() const;
  int TasksEnded() const;

  // ---- events (may be set or cleared at any time, from any thread) ----
  void SetOnLog(TLogEvent Handler);
  void SetOnProgress(TProgressEvent Handler);
  void SetOnTerminate(TTerminateEvent Handler);
  void SetOnBeforeHook(TBeforeHookEvent Handler);
  void SetOnCustomHook(TCustomHookEvent Handler);
  void DetachEvents();  // clears all five

  // A complete library log line of thread ThreadId's conversion (from the log bridge,
  // which maps a conversion's library objects and extra threads to its job thread).
  void RouteLibraryLine(uint32_t ThreadId, int Level, const std::string& Line) override;

 protected:
  // Receivers of the engines' event slots.
  virtual void DoBeforeHook(TFFmpeg& Engine, int64_t APTS, THookAction& AHookAction);
  virtual void DoCustomHook(TFFmpeg& Engine, TBitmap24& ABitmap, int AFrameNumber, int64_t APTS, bool& AUpdate,
                            bool& AStopHook);
  virtual void DoLog(TFFmpeg* Engine, int Level, const std::string& Msg);  // Engine none: index -1
  void DoLogIndex(int Index, int Level, const std::string& Msg);
  virtual void DoProgress(TFFmpeg& Engine, int AFrameNumber, int AFPS, int ACurrentDuration, float AQuality,
                          float ABitRate, int64_t ACurrentSize, int ATotalOutputDuration);
  virtual void DoTerminate(TFFmpeg& Engine);

 private:
  // A task taken from the list to start: under Lock_ its index is counted as started;
  // it is started (Launch) after the lock is left, since a task that cannot start ends
  // at once, raising its end event on the same thread.
  struct TStart {
    int Index;
    bool Threaded;  // on a worker; otherwise by a timer of the message loop
  };
  TStart TakeNextTask();  // under Lock_
  void Launch(const std::vector<TStart>& Starts);
  void RunTask(int Index, bool Threaded);
  // Why Input cannot be read by a new task (another task writes it), empty when it can.
  std::string InputConflict(const std::string& Name, const TFileClaims::TFile& Input) const;
  void BindHooks(TFFmpeg& Task, THookChoice Choice);
  // The task's engine set up with the input's options and the input opened; false with
  // Error set.
  bool OpenTaskInput(TFFmpeg& Task, const std::string& FileName, TInputOptions* Options, std::string& Error);
  // The record's settings on the task's engine, in their order of precedence.
  void ApplyOutputOptions(TFFmpeg& Task, TOutputOptions& Options);
  // A size-limited output: the record of the second pass in Second (its statistics
  // named for a folder made at the start); false with Error set when the limit cannot
  // be met. Nothing is written.
  bool TwoPassRecord(TFFmpeg& T, const TOutputOptions& Options, TOutputOptions& Second, std::string& Error);
  // When a task starts: its input opened again and its output set up (a task closed
  // until its start), the statistics folder and first pass of a size-limited output.
  // False with Error set.
  bool PrepareStart(int Index, TFFmpeg& T, std::string& Error);
  bool SetUpFirstPass(TFFmpeg& T, std::string& Error);
  // The output record of a task closed until its start, checked as far as it can be
  // without the input: its settings take, and its name or format names a container.
  // False with LastError_ set.
  bool CheckClosedOutput(const std::string& FileName, const TOutputOptions& Options);
  // A stop that reaches a task whatever its state, its start's set-up included.
  void StopTask(TFFmpeg& T);
  void WaitForTasks();

  // Guards the run's counts and state; never held while an event runs or a task starts.
  mutable std::mutex Lock_;
  // Serialises changes of the list with the claims that check them.
  std::mutex ListMutex_;
  std::string LastError_;
  int NextTask_ = -1;
  int MaxParallel_ = 0;
  std::atomic<TLogLevel> LogLevel_{llInfo};
  std::atomic<int> ProgressInterval_{500};
  std::atomic<TConvertPriority> ThreadPriority_{3};
  std::atomic<bool> PreviewFrames_{false};
  TSystemColorLookup SystemColor_;
  TAVProbe Probe_;
  TFFmpegList Tasks_;
  TFileClaims Claims_;
  int TasksEnded_ = 0;
  int TasksLeft_ = 0;
  // From StartTasks to the all-done event; Stopping after StopTasks until then. Ended:
  // the all-done event of a run that was not stopped came (JoinRun goes on with it).
  enum class TRunState { Idle, Running, Stopping, Ended } RunState_ = TRunState::Idle;

  mutable std::mutex EventsMutex_;  // guards the five handlers; each event calls a copy
  // End events under way; the component waits for them to return before it goes.
  std::mutex EndsMutex_;
  std::condition_variable EndsDone_;
  int EndsInFlight_ = 0;
  TLogEvent OnLog_;
  TProgressEvent OnProgress_;
  TTerminateEvent OnTerminate_;
  TBeforeHookEvent OnBeforeHook_;
  TCustomHookEvent OnCustomHook_;

  TMessageLoop DefaultLoop_;
  IMessageLoop* Loop_ = nullptr;
  // Timers still pending when the component goes away find this expired and do nothing.
  std::shared_ptr<TCustomConverter*> Alive_;
};

// The component as published to its owner.
class TConverter : public TCustomConverter {
 public:
  using TCustomConverter::TCustomConverter;
};
