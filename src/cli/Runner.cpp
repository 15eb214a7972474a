#include "cli/Runner.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "cli/Batch.h"
#include "cli/JsonLines.h"
#include "cli/OptionCheck.h"
#include "cli/Probe.h"
#include "cli/Progress.h"
#include "cli/Tasks.h"
#include "component/Converter.h"
#include "component/PlainReason.h"
#include "engine/StagedOutput.h"
#include "media/AVProbe.h"
#include "media/Helpers.h"

namespace cli {

namespace {

using Clock = std::chrono::steady_clock;

// ---- signals ----

volatile sig_atomic_t gSignal = 0;
volatile sig_atomic_t gWakeFd = -1;

// The signals that stop a run: Ctrl-C, a scheduler's time limit or a shutdown (SIGTERM),
// a closed terminal (SIGHUP).
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Only what is safe in a signal handler: note the first signal and wake the main thread;
// a second one ends the process at once, as the default action does.
extern "C" void OnSignal(int Signal) {
  const int saved = errno;
  if (gSignal != 0) {
    signal(Signal, SIG_DFL);
    raise(Signal);
    errno = saved;
    return;
  }
  gSignal = Signal;
  const char byte = 'S';
  if (gWakeFd >= 0) {
    [[maybe_unused]] const ssize_t n = write(gWakeFd, &byte, 1);
  }
  errno = saved;
}

// The self-pipe that wakes the main thread, for a signal or for the end of every task.
class TWakePipe {
 public:
  TWakePipe() {
    if (pipe2(Fds_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("cannot create a pipe");
    gWakeFd = Fds_[1];
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : kStopSignals) sigaddset(&action.sa_mask, signal);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kStopSignals); ++i) sigaction(kStopSignals[i], &action, &Old_[i]);
  }
  ~TWakePipe() {
    for (size_t i = 0; i < std::size(kStopSignals); ++i) sigaction(kStopSignals[i], &Old_[i], nullptr);
    gWakeFd = -1;
    close(Fds_[0]);
    close(Fds_[1]);
  }
  TWakePipe(const TWakePipe&) = delete;
  TWakePipe& operator=(const TWakePipe&) = delete;

  void Wake() {
    const char byte = 'W';
    [[maybe_unused]] ssize_t n = write(Fds_[1], &byte, 1);
  }
  // Blocks until something woke the pipe, then empties it.
  void Wait() {
    pollfd fd{Fds_[0], POLLIN, 0};
    while (poll(&fd, 1, -1) < 0 && errno == EINTR) {
    }
    char bytes[64];
    while (read(Fds_[0], bytes, sizeof bytes) > 0) {
    }
  }
  static int Signal() { return gSignal; }

 private:
  int Fds_[2] = {-1, -1};
  struct sigaction Old_[std::size(kStopSignals)] {};
};

int TerminalWidth() {
  winsize size{};
  return ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
}

// A message of the engine as lines: CR LF as LF, no line break at the end.
std::string MessageText(std::string Text) {
  for (size_t at; (at = Text.find("\r\n")) != std::string::npos;) Text.erase(at, 1);
  while (!Text.empty() && (Text.back() == '\n' || Text.back() == '\r')) Text.pop_back();
  return Text;
}

std::string ErrorLine(const std::string& Subject, const std::string& Text) {
  return std::string(ProgramName) + ": " + Subject + ": " + MessageText(Text);
}

// A refusal or a failure: the plain sentence first (naming the file once), then the
// engine's text.
// What is wrong with File in plain words, then the engine's text.
std::string PlainText(const std::string& File, const std::string& Text) { return MessageText(PlainReason(File, Text)); }

std::string FailureLine(const std::string& File, const std::string& Text) {
  return std::string(ProgramName) + ": " + PlainText(File, Text);
}

// ---- the conversion run ----

// Duration in ms of the file written, as it reads again; -1 when it does not open.
int64_t WrittenMs(const std::string& File) {
  if (File.empty()) return -1;
  TAVProbe probe;
  if (!probe.LoadFile("file:" + File)) return -1;
  TFileInfo info;
  probe.GetFileInfo(info);
  return info.Duration > 0 ? info.Duration / 1000 : -1;
}

// Each input as the user spelled it: a file argument as given, a file found under a -r
// folder as that folder's argument joined with its path under it.
std::vector<std::string> ShownNames(const std::vector<std::string>& Arguments, const std::vector<std::string>& Inputs,
                                    bool Recursive) {
  std::vector<std::pair<std::string, std::string>> folders;  // absolute path + "/", as given
  if (Recursive) {
    for (const std::string& argument : Arguments) {
      struct stat st {};
      if (stat(argument.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
      std::string given = argument, absolute = AbsolutePath(argument);
      while (given.size() > 1 && given.back() == '/') given.pop_back();
      while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
      folders.emplace_back(absolute == "/" ? absolute : absolute + "/", given == "/" ? given : given + "/");
    }
  }
  std::vector<std::string> shown;
  shown.reserve(Inputs.size());
  for (const std::string& input : Inputs) {
    const auto folder = std::find_if(folders.begin(), folders.end(), [&](const auto& F) {
      return input.size() > F.first.size() && input.compare(0, F.first.size(), F.first) == 0;
    });
    shown.push_back(folder == folders.end() ? input : folder->second + input.substr(folder->first.size()));
  }
  return shown;
}

// The component is a member, declared last: it goes first, and its destruction waits
// for every job, so no event reaches a run that is gone.
//
// Threads: the component's events come from its workers, several at once, with no lock
// of the component held; they only record what happened and wake the main thread. The
// main thread alone opens, lists and starts inputs, reports the ends and releases the
// tasks, and it never holds Mutex_ while it calls the component.
class TConversionRun {
 public:
  TConversionRun(const TArguments& Args, const std::vector<std::string>& Given, TProgressView& View, TWakePipe& Wake)
      : Args_(Args), Given_(Given), View_(View), Wake_(Wake) {
    Converter_.SetLogLevel(TLogLevel(Args.EffectiveLogLevel()));
    Converter_.SetOnLog([this](int Index, TLogLevel Level, const std::string& Text) { Log(Index, Level, Text); });
    if (Args.Json) Json_ = std::make_unique<TJsonLines>(stdout);
  }
  ~TConversionRun() { Converter_.DetachEvents(); }

  TConverter& Converter() { return Converter_; }
  int Execute(const profiles::TConvertOptions* Profiles, int Profile);

 private:
  struct TTask {
    int Input;  // position among the inputs
    std::string Output;
    Clock::time_point Start;
    bool Started = false;
  };
  // A task's end as its event gave it, with the unfinished part its engine kept.
  struct TEnd {
    int Index;
    bool Finished;  // complete, under its final name
    bool Exception;
    std::string Message;
    std::string KeptPart;
  };

  void Log(int Index, TLogLevel Level, const std::string& Text);
  int Convert(const profiles::TConvertOptions* Profiles, int Profile);
  // The JSON line of an input's end: outcome "done", "failed", "refused", "skipped",
  // "stopped" or "not_started"; Output the final name, Part an unfinished part kept.
  void JsonEnded(int Input, const std::string& Outcome, const std::string& Output, const std::string& Error,
                 int64_t ElapsedMs = -1, int64_t DurationMs = -1, const std::string& Part = "");
  bool AddTask(int Input);
  // Opens and checks an input outside every lock, then lists it; its index, or -1 with
  // Error set.
  int ListInput(const std::string& Name, TInputOptions& Options, std::string& Error);
  // Adds the next inputs until one becomes a task or none is left; true when one did.
  bool AddNextTask();
  bool InThisShard(int Input) const { return InShard_[size_t(Input)]; }
  void Progress(int Index, int CurrentMs, int64_t Size, int TotalMs);
  void Terminate(int Index, bool Finished, bool Exception, const std::string& Message);
  // The main thread's share of the ends recorded: the next input listed, the waiting
  // end events let go, each end reported.
  void HandleEnds();
  void ReportEnd(const TEnd& End);
  // An input whose output another run of the batch has in hand: skipped, saying so.
  void ReportHandedOver(int Input, int Index, const std::string& Output, engine_io::THandedOver Why);
  void Stop();
  // The inputs of this shard that never became a running task.
  void ReportNotStarted();
  std::string Label(int Input) const;
  void StartTasks();
  int ExitStatus() const;

  const TArguments& Args_;
  const std::vector<std::string>& Given_;  // each input as the user spelled it
  std::vector<bool> InShard_;              // by input: converted by this process
  TProgressView& View_;
  TWakePipe& Wake_;
  std::thread::id MainThread_ = std::this_thread::get_id();

  mutable std::mutex Mutex_;  // the fields below, reached from the workers' events
  std::condition_variable Answered_;
  std::vector<TTask> Tasks_;  // by the component's task index
  size_t NextStart_ = 0;
  std::deque<TEnd> Ends_;       // recorded by the end events, not yet handled
  uint64_t EndsRecorded_ = 0;   // end events so far
  uint64_t EndsAnswered_ = 0;   // of those, the ones whose next input is decided
  bool NoMoreInputs_ = false;   // every input is listed or passed over, or the run stops
  bool AllDone_ = false;
  TOutputPlanner* Planner_ = nullptr;  // during Execute
  // The next input to add. Inputs are opened only as conversions start, so a long list
  // holds no more files and memory than the conversions running.
  size_t NextInput_ = 0;  // the main thread's own
  int Adding_ = -1;  // the input being added: lines of no task are its own
  bool Refused_ = false;
  bool Failed_ = false;
  bool Stopping_ = false;
  // --json: every event as a JSON line on standard output, and the outcomes counted for
  // the summary.
  std::unique_ptr<TJsonLines> Json_;
  std::map<std::string, int> Outcomes_;

  TConverter Converter_;
};

std::string TConversionRun::Label(int Input) const {
  return "[" + std::to_string(Input + 1) + "/" + std::to_string(Args_.Inputs.size()) + "] " + Given_[size_t(Input)];
}

void TConversionRun::Log(int Index, TLogLevel Level, const std::string& Text) {
  // The line that ends a job (level quiet) comes again as the task's failure.
  if (Level == llQuiet || int(Level) > Args_.EffectiveLogLevel()) return;
  int input = -1;
  {
    std::lock_guard Guard(Mutex_);
    input = Index >= 0 && size_t(Index) < Tasks_.size() ? Tasks_[size_t(Index)].Input : Adding_;
  }
  const std::string prefix =
      input < 0 ? std::string() : "[" + std::to_string(input + 1) + "/" + std::to_string(Args_.Inputs.size()) + "] ";
  const std::string text = MessageText(Text);
  if (text.empty()) return;
  if (!Json_) return View_.Message(prefix + text);
  static const char* const kLevels[] = {"quiet", "error", "info", "debug", "all"};
  TJsonObject line("log");
  if (input >= 0) line.Add("input", input + 1).Add("file", Given_[size_t(input)]);
  Json_->Write(line.Add("level", kLevels[Level]).Add("text", text));
}

void TConversionRun::JsonEnded(int Input, const std::string& Outcome, const std::string& Output,
                               const std::string& Error, int64_t ElapsedMs, int64_t DurationMs,
                               const std::string& Part) {
  {
    std::lock_guard Guard(Mutex_);
    ++Outcomes_[Outcome];
  }
  if (!Json_) return;
  TJsonObject line("ended");
  line.Add("input", Input + 1).Add("file", Given_[size_t(Input)]).Add("outcome", Outcome);
  for (const auto& [key, file] : {std::pair{"output", &Output}, std::pair{"part", &Part}}) {
    if (file->empty()) continue;
    line.Add(key, *file);
    if (const int64_t size = media::FileSizeOf(*file); size >= 0) line.Add("size", size);
  }
  if (DurationMs >= 0) line.Add("duration_ms", DurationMs);
  if (ElapsedMs >= 0) line.Add("elapsed_ms", ElapsedMs);
  if (!Error.empty()) line.Add("error", Error);
  Json_->Write(line);
}

int TConversionRun::ListInput(const std::string& Name, TInputOptions& Options, std::string& Error) {
  std::unique_ptr<TFFmpeg> task = Converter_.PrepareInputTask(Name, &Options, Error);
  if (!task) return -1;
  const int index = Converter_.AddPreparedTask(std::move(task));
  if (index < 0) Error = Converter_.LastError();
  return index;
}

bool TConversionRun::AddNextTask() {
  for (size_t input; (input = NextInput_++) < Args_.Inputs.size();) {
    if (InThisShard(int(input))) {
      if (AddTask(int(input))) return true;
    } else if (Planner_) {
      Planner_->ClaimPlanned(CheckInput(Args_.Inputs[input]));
    }
  }
  NextInput_ = Args_.Inputs.size();
  return false;
}

bool TConversionRun::AddTask(int Input) {
  TOutputPlanner& Planner = *Planner_;
  const std::string& argument = Args_.Inputs[size_t(Input)];
  const auto refuse = [&](const std::string& Text) {
    if (Json_)
      JsonEnded(Input, "refused", "", PlainText(argument, Text));
    else
      View_.Message(FailureLine(argument, Text));
    std::lock_guard Guard(Mutex_);
    Refused_ = true;
    return false;
  };
  const TInputCheck input = CheckInput(argument);
  // With -r a folder among the inputs is one that could not be searched.
  if (!input.Ok && Args_.Recursive && input.Error == "is a directory") return refuse(FolderReadError(argument));
  if (!input.Ok) return refuse(input.Error);
  Planner.ClaimPlanned(input);  // a batch names every input in order, whatever becomes of it
  if (std::string existing, reason; Args_.SkipExisting) {
    const TOutputPlanner::TExisting found = Planner.ExistingOutput(input, existing, reason);
    if (found == TOutputPlanner::TExisting::Complete) {
      if (Json_)
        JsonEnded(Input, "skipped", existing, "");
      else if (!Args_.Quiet)
        View_.Finish(-1, Label(Input) + ": skipped, " + existing + " exists", false);
      return false;
    }
    // Only complete outputs of ours stand under a final name: anything else there is
    // somebody's file, replaced only when the user says so.
    if (found == TOutputPlanner::TExisting::NotOurs && !Args_.Overwrite)
      return refuse(existing + " is there but is not this input's complete output (" + reason +
                    "); it is left as it is: --overwrite replaces it");
    if (found == TOutputPlanner::TExisting::NotOurs && !Json_ && !Args_.Quiet)
      View_.Message(Label(Input) + ": " + existing + " is not this input's complete output (" + reason +
                    "); --overwrite replaces it");
  }
  {
    std::lock_guard Guard(Mutex_);
    Adding_ = Input;
  }
  struct TAdded {
    TConversionRun& Run;
    ~TAdded() {
      std::lock_guard Guard(Run.Mutex_);
      Run.Adding_ = -1;
    }
  } added{*this};

  // Planned before the input is listed: a refusal then leaves the running list alone.
  TOutputOptions out;
  std::string error;
  if (!Planner.Plan(input, out, error)) return refuse(error);
  if (Args_.SkipExisting && engine_io::BeingWritten(out.FileName)) {
    ReportHandedOver(Input, -1, out.FileName, engine_io::THandedOver::BeingWritten);
    return false;
  }

  TInputOptions in;
  in.FileName = input.Name;
  in.ExtOptions = OptionLines(Args_.InputOptions);
  std::string listError;
  const int index = ListInput(input.Name, in, listError);
  if (index < 0) return refuse(listError);
  {
    TFileInfo source{};
    Converter_.Engines(index).InputProbe.GetFileInfo(source);
    source.Comment[sizeof source.Comment - 1] = 0;
    Planner.AddSourceComment(out, source.Comment);
  }
  if (const std::string& notice = Planner.LastNotice(); !notice.empty()) {
    if (Json_)
      Json_->Write(TJsonObject("log")
                       .Add("input", Input + 1)
                       .Add("file", Given_[size_t(Input)])
                       .Add("level", "info")
                       .Add("text", notice));
    else if (!Args_.Quiet)
      View_.Message(Label(Input) + ": " + notice);
  }
  if (!Converter_.SetTaskOutput(index, out.FileName, &out)) {
    const std::string reason = Converter_.LastError();
    Converter_.RemoveTask(index);
    return refuse(reason);
  }
  // Without --overwrite, a file that takes the name while converting is not replaced.
  Converter_.Engines(index).ReplaceOutput = Args_.Overwrite;
  if (Json_)
    Json_->Write(TJsonObject("added").Add("input", Input + 1).Add("file", Given_[size_t(Input)]).Add("output", out.FileName));
  std::lock_guard Guard(Mutex_);
  if (Tasks_.size() <= size_t(index)) Tasks_.resize(size_t(index) + 1);
  Tasks_[size_t(index)] = {Input, out.FileName, {}};
  return true;
}

void TConversionRun::Progress(int Index, int CurrentMs, int64_t Size, int TotalMs) {
  if (Args_.Quiet) return;
  TProgressFacts facts;
  int input;
  {
    std::lock_guard Guard(Mutex_);
    if (Index < 0 || size_t(Index) >= Tasks_.size()) return;
    const TTask& task = Tasks_[size_t(Index)];
    input = task.Input;
    facts.ElapsedSeconds = std::chrono::duration<double>(Clock::now() - task.Start).count();
  }
  facts.Label = Label(input);
  facts.CurrentMs = CurrentMs;
  facts.TotalMs = TotalMs;
  facts.Size = Size;
  if (!Json_) return View_.Progress(Index, ProgressLine(facts));
  // The figures of the progress line, unknown ones as null.
  const double speed = facts.ElapsedSeconds > 0 ? CurrentMs / 1000.0 / facts.ElapsedSeconds : NAN;
  const bool known = TotalMs > 0;
  Json_->Write(TJsonObject("progress")
                   .Add("input", input + 1)
                   .Add("file", Given_[size_t(input)])
                   .Add("time_ms", int64_t(CurrentMs))
                   .Add("total_ms", int64_t(TotalMs))
                   .Add("percent", known ? std::min(100.0, 100.0 * CurrentMs / TotalMs) : NAN)
                   .Add("size", Size)
                   .Add("speed", speed)
                   .Add("left_ms", known && speed > 0 ? std::max(0.0, (TotalMs - CurrentMs) / speed) : NAN));
}

void TConversionRun::Terminate(int Index, bool Finished, bool Exception, const std::string& Message) {
  if (Index < 0) {
    {
      std::lock_guard Guard(Mutex_);
      AllDone_ = true;
    }
    Wake_.Wake();
    return;
  }
  {
    // The task's own engine, its job ended.
    const TFFmpeg& engine = Converter_.Engines(Index);
    std::unique_lock Guard(Mutex_);
    Ends_.push_back({Index, Finished, Exception, Message, Finished ? std::string() : engine.KeptPart()});
    const uint64_t end = ++EndsRecorded_;
    Wake_.Wake();
    // The component starts the next listed task as this event returns, and ends the run
    // when none is listed: so the event waits (holding no lock of the component) until
    // the main thread has listed the next input or found that none is left. A task that
    // could not start ends on the thread that started it, the main thread too: that
    // thread lists the next input itself.
    if (std::this_thread::get_id() != MainThread_) {
      Answered_.wait(Guard, [&] { return EndsAnswered_ >= end || NoMoreInputs_; });
    } else if (!NoMoreInputs_) {
      Guard.unlock();
      HandleEnds();
    }
  }
  // An ended task's engine goes: memory follows the conversions running. Released here,
  // on the job's own thread, which need not wait for itself.
  Converter_.ReleaseTask(Index);
}

void TConversionRun::HandleEnds() {
  for (;;) {
    TEnd end;
    bool stopping;
    {
      std::lock_guard Guard(Mutex_);
      if (Ends_.empty()) return;
      end = std::move(Ends_.front());
      Ends_.pop_front();
      stopping = Stopping_ || NoMoreInputs_ || TWakePipe::Signal();
    }
    const bool added = !stopping && AddNextTask();
    if (added) Converter_.JoinRun();
    {
      std::lock_guard Guard(Mutex_);
      // The task listed starts as the ended one's event returns, unless a stop came first.
      if (added && !Stopping_ && NextStart_ < Tasks_.size()) {
        Tasks_[NextStart_].Start = Clock::now();
        Tasks_[NextStart_++].Started = true;
      }
      if (!added) NoMoreInputs_ = true;
      ++EndsAnswered_;
    }
    Answered_.notify_all();
    ReportEnd(end);
  }
}

void TConversionRun::ReportEnd(const TEnd& End) {
  TTask task;
  bool stopping;
  {
    std::lock_guard Guard(Mutex_);
    if (size_t(End.Index) >= Tasks_.size()) return;
    task = Tasks_[size_t(End.Index)];
    stopping = Stopping_;
  }
  const std::string& input = Given_[size_t(task.Input)];
  // What a conversion that did not complete left: its part under the temporary name. An
  // input cut short or unreadable fails, naming the part.
  const std::string& part = End.KeptPart;
  const int64_t elapsedMs =
      task.Started ? std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - task.Start).count() : -1;
  const bool done = End.Finished;
  const bool stopped = !End.Finished && !End.Exception && stopping;
  if (const auto why = engine_io::HandedOver(End.Message); !done && Args_.SkipExisting && why != engine_io::THandedOver::No)
    return ReportHandedOver(task.Input, End.Index, task.Output, why);
  if (!done && !stopped) {
    std::lock_guard Guard(Mutex_);
    Failed_ = true;
  }
  // What the file written holds, not the engine's last figure: a stopped encoder drops
  // the pictures it still held.
  const std::string written = End.Finished ? task.Output : part;
  const int64_t durationMs = task.Started ? WrittenMs(written) : -1;
  // One line for people, or one JSON object for a program.
  const auto finish = [&](const std::string& Line, bool ToErr, const std::string& Outcome, const std::string& Error) {
    JsonEnded(task.Input, Outcome, End.Finished ? task.Output : std::string(), Error, elapsedMs, durationMs, part);
    if (!Json_ && (ToErr || !Args_.Quiet)) View_.Finish(End.Index, Line, ToErr);
  };
  if (done)
    return finish(Label(task.Input) + ": done -> " + task.Output + " (" +
                      SizeText(media::FileSizeOf(task.Output)) + " in " + DurationText(elapsedMs) + ")",
                  false, "done", "");
  const std::string kept = part.empty() ? std::string() : "the part converted is kept as " + part;
  if (stopped) {
    if (!task.Started) return finish(ErrorLine(input, "not started"), true, "not_started", "");
    return finish(ErrorLine(input, kept.empty() ? "stopped" : "stopped; " + kept), true, "stopped", "");
  }
  std::string reason = PlainText(input, End.Message.empty() ? "the conversion did not finish" : End.Message);
  if (!kept.empty() && reason.find(part) == std::string::npos) reason += "; " + kept;
  finish(std::string(ProgramName) + ": " + reason, true, "failed", reason);
}

void TConversionRun::ReportHandedOver(int Input, int Index, const std::string& Output, engine_io::THandedOver Why) {
  const std::string reason = Why == engine_io::THandedOver::BeingWritten
                                 ? "another conversion is writing " + Output + " now"
                                 : Output + " was made by another conversion as this one started";
  JsonEnded(Input, "skipped", Output, reason);
  if (!Json_ && !Args_.Quiet) View_.Finish(Index, Label(Input) + ": skipped, " + reason, false);
}

void TConversionRun::Stop() {
  {
    std::lock_guard Guard(Mutex_);
    if (Stopping_) return;
    Stopping_ = true;
    NoMoreInputs_ = true;
  }
  Answered_.notify_all();
  if (!Args_.Quiet && !Json_) {
    const int signal = TWakePipe::Signal();
    View_.Message(std::string(ProgramName) + (signal == SIGINT ? ": stopping; a second Ctrl-C ends at once"
                                                               : std::string(": stopping on SIG") + sigabbrev_np(signal) +
                                                                     "; a second signal ends at once"));
  }
  Converter_.StopTasks();
}

void TConversionRun::ReportNotStarted() {
  for (size_t input; (input = NextInput_++) < Args_.Inputs.size();) {
    if (!InThisShard(int(input))) continue;
    JsonEnded(int(input), "not_started", "", "");
    if (!Json_) View_.Message(ErrorLine(Given_[input], "not started"));
  }
}

void TConversionRun::StartTasks() {
  {
    std::lock_guard Guard(Mutex_);
    const Clock::time_point now = Clock::now();
    for (; NextStart_ < Tasks_.size() && NextStart_ < size_t(Args_.Jobs); ++NextStart_) {
      Tasks_[NextStart_].Start = now;
      Tasks_[NextStart_].Started = true;
    }
  }
  Converter_.StartTasks(Args_.Jobs);
}

int TConversionRun::ExitStatus() const {
  if (const int signal = TWakePipe::Signal()) return 128 + signal;
  std::lock_guard Guard(Mutex_);
  return Refused_ || Failed_ ? 1 : 0;
}

int TConversionRun::Execute(const profiles::TConvertOptions* Profiles, int Profile) {
  // Which inputs this process converts: with --shard, those whose path under the batch
  // root hashes to its shard. Only they are counted and reported.
  InShard_.assign(Args_.Inputs.size(), true);
  if (Args_.Shard) {
    for (size_t i = 0; i < Args_.Inputs.size(); ++i) {
      const std::string& argument = Args_.Inputs[i];
      struct stat st {};
      const std::string path = stat(argument.c_str(), &st) == 0 ? AbsolutePath(argument) : argument;
      InShard_[i] = InShard(RelativeTo(Args_.BatchRoot, path), *Args_.Shard);
    }
  }
  const int status = Convert(Profiles, Profile);
  if (Json_) {
    TJsonObject summary("summary");
    summary.Add("inputs", int64_t(std::count(InShard_.begin(), InShard_.end(), true)));
    std::lock_guard Guard(Mutex_);
    for (const char* outcome : {"done", "failed", "refused", "skipped", "stopped", "not_started"})
      summary.Add(outcome, Outcomes_[outcome]);
    Json_->Write(summary.Add("status", status));
  }
  return status;
}

int TConversionRun::Convert(const profiles::TConvertOptions* Profiles, int Profile) {
  TOutputPlanner planner(Args_, Profiles, Profile);
  if (const std::string error = planner.CheckArguments(); !error.empty()) {
    View_.Message(std::string(ProgramName) + ": " + error);
    return 2;
  }
  if (const std::string error = planner.CheckProfile(); !error.empty()) {
    View_.Message(std::string(ProgramName) + ": " + error);
    return 1;
  }
  Planner_ = &planner;
  struct TPlannerGone {
    TConversionRun& Run;
    ~TPlannerGone() { Run.Converter_.DetachEvents(); }  // no event may reach the run after this
  } plannerGone{*this};
  Converter_.SetOnProgress([this](int Index, int, int, int CurrentMs, float, float, int64_t Size, int TotalMs) {
    Progress(Index, CurrentMs, Size, TotalMs);
  });
  Converter_.SetOnTerminate([this](int Index, bool Finished, bool Exception, const std::string& Message) {
    Terminate(Index, Finished, Exception, Message);
  });
  size_t listed = 0;
  while (listed < size_t(std::max(Args_.Jobs, 1)) && !TWakePipe::Signal() && AddNextTask()) ++listed;
  if (TWakePipe::Signal() || listed == 0) {
    // Stopped before anything ran, or every input refused, skipped or in other shards.
    for (const TTask& task : Tasks_) {
      JsonEnded(task.Input, "not_started", "", "");
      if (!Json_) View_.Message(ErrorLine(Given_[size_t(task.Input)], "not started"));
    }
    ReportNotStarted();
    return ExitStatus();
  }
  StartTasks();
  for (;;) {
    if (TWakePipe::Signal()) Stop();
    HandleEnds();
    {
      std::lock_guard Guard(Mutex_);
      if (AllDone_ && Ends_.empty()) break;
    }
    Wake_.Wait();
  }
  // Inputs the stop came before: none was opened.
  ReportNotStarted();
  return ExitStatus();
}

// ---- the other actions ----

int ListProfiles(const profiles::TConvertOptions& Profiles) {
  const std::vector<std::string>& titles = Profiles.Titles();
  if (titles.empty()) {
    std::fprintf(stderr, "%s: no output profiles in %s\n", ProgramName, Profiles.Settings().FileName().c_str());
    return 1;
  }
  for (size_t i = 0; i < titles.size(); ++i)
    std::printf("%c %2zu: %s\n", int(i) == Profiles.Profile() ? '*' : ' ', i, titles[i].c_str());
  return 0;
}

// -o names a file: a folder, pipe, device or socket under that name is a bad argument,
// with or without --overwrite, and is never opened.
std::string OutputFileError(const std::string& Name) {
  struct stat st {};
  if (stat(Name.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return {};
  return "-o: " + Name + (S_ISDIR(st.st_mode) ? " is a folder" : " is not a regular file");
}

int Probe(TConverter& Converter, const TArguments& Args) {
  std::string report, error;
  if (!DescribeFile(Converter.Probe(), Args.ProbeFile, Args.Json, report, error)) {
    std::fprintf(stderr, "%s\n", FailureLine(Args.ProbeFile, error).c_str());
    return 1;
  }
  std::fputs(report.c_str(), stdout);
  return 0;
}

}  // namespace

std::string ExpandInputs(TArguments& Args);

int Run(const TArguments& Args) {
  const std::string folder = media::ExecutableFolder();
  std::optional<profiles::TConvertOptions> profiles;
  if (Args.Action == TAction::ListProfiles || (Args.Action == TAction::Convert && !Args.Raw))
    profiles.emplace(folder);
  if (Args.Action == TAction::ListProfiles) return ListProfiles(*profiles);

  int profile = -1;
  if (profiles) {
    std::string error;
    profile = ResolveProfile(profiles->Titles(), profiles->Profile(), Args.Profile, error);
    if (profile < 0) {
      std::fprintf(stderr, "%s: %s\n", ProgramName, error.c_str());
      return 2;
    }
  }

  if (Args.Action == TAction::Convert && Args.Output)
    if (const std::string error = OutputFileError(*Args.Output); !error.empty()) return RefuseArguments(error);

  TWakePipe wake;
  TProgressView view(stdout, stderr, !Args.Quiet && !Args.Json && isatty(STDOUT_FILENO), TerminalWidth);
  TArguments batch = Args;
  std::vector<std::string> given;
  TConversionRun run(batch, given, view, wake);
  if (!run.Converter().LoadLibraries(media::LibraryFolder(), true)) {
    view.Message(std::string(ProgramName) + ": " + MessageText(run.Converter().LastError()));
    return 1;
  }
  if (Args.Action == TAction::Probe) return Probe(run.Converter(), Args);
  if (const std::string error = ExpandInputs(batch); !error.empty()) {
    view.Message(std::string(ProgramName) + ": " + error);
    return 1;
  }
  given = ShownNames(Args.Inputs, batch.Inputs, Args.Recursive);
  if (const std::string error = CheckEngineOptions(Args.InputOptions, Args.OutputOptions); !error.empty())
    return RefuseArguments(error);
  return run.Execute(profiles ? &*profiles : nullptr, profile);
}

// The inputs of the run: folders (with -r) give the media files under them, less the
// run's own outputs and temporary files (and the output folder when it lies inside);
// folders that could not be searched stay in the list, to be reported in their turn. And
// the batch root they all lie under.
std::string ExpandInputs(TArguments& Args) {
  std::vector<std::string> inputs;
  std::vector<std::string> roots;
  std::vector<bool> folders;
  std::vector<std::string> skip;
  if (Args.OutputFolder) skip.push_back(AbsolutePath(*Args.OutputFolder));
  bool searched = false;
  for (const std::string& argument : Args.Inputs) {
    struct stat st {};
    const bool local = stat(argument.c_str(), &st) == 0;
    if (local && S_ISDIR(st.st_mode) && Args.Recursive) {
      const std::string folder = AbsolutePath(argument);
      const auto probed = [](const std::string& File) {
        TAVProbe probe;
        return probe.LoadFile("file:" + File) && (probe.VideoStreamCount() > 0 || probe.AudioStreamCount() > 0);
      };
      TFolderScan scan = MediaFilesUnder(folder, probed, skip);
      std::vector<std::string> found = std::move(scan.Files);
      found.insert(found.end(), scan.Unreadable.begin(), scan.Unreadable.end());
      std::sort(found.begin(), found.end());
      for (std::string& file : found) inputs.push_back(std::move(file));
      roots.push_back(folder);
      folders.push_back(true);
      searched = true;
      continue;
    }
    inputs.push_back(argument);
    roots.push_back(local ? AbsolutePath(argument) : argument);
    folders.push_back(false);
  }
  if (Args.Recursive && inputs.empty()) return "no media files in the folders given";
  Args.BatchRoot = CommonFolder(roots, folders);
  if (searched) {
    // What a run of this command wrote beside its sources is no source: the names the
    // profile's rule gives any of them are left out.
    std::optional<profiles::TConvertOptions> profiles;
    int profile = -1;
    if (!Args.Raw) {
      profiles.emplace(media::ExecutableFolder());
      std::string error;
      profile = ResolveProfile(profiles->Titles(), profiles->Profile(), Args.Profile, error);
      if (profile < 0) profiles.reset();
    }
    TArguments batch = Args;
    batch.Inputs.clear();  // the planner need not look at each input on disk
    inputs = TOutputPlanner(batch, profiles ? &*profiles : nullptr, profile).WithoutOutputs(inputs);
  }
  Args.Inputs = std::move(inputs);
  return {};
}

}  // namespace cli
