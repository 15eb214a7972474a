#include "cli/Runner.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "cli/Batch.h"
#include "cli/JsonLines.h"
#include "cli/OptionCheck.h"
#include "cli/Probe.h"
#include "cli/Progress.h"
#include "cli/Tasks.h"
#include "component/Converter.h"
#include "component/PlainReason.h"
#include "media/AVProbe.h"
#include "media/Helpers.h"

namespace cli {

namespace {

using Clock = std::chrono::steady_clock;

// ---- signals ----

volatile sig_atomic_t gSignal = 0;
volatile sig_atomic_t gWakeFd = -1;

// Only what is safe in a signal handler: note the signal, wake the main thread.
extern "C" void OnSignal(int Signal) {
  const int saved = errno;
  gSignal = Signal;
  const char byte = 'S';
  if (gWakeFd >= 0) {
    [[maybe_unused]] const ssize_t n = write(gWakeFd, &byte, 1);
  }
  errno = saved;
}

// The self-pipe that wakes the main thread, for a signal or for the end of every task.
// The first SIGINT or SIGTERM is handled; the handler then reverts to the default, so
// a second one ends the process at once.
class TWakePipe {
 public:
  TWakePipe() {
    if (pipe2(Fds_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("cannot create a pipe");
    gWakeFd = Fds_[1];
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigaction(SIGINT, &action, &OldInt_);
    sigaction(SIGTERM, &action, &OldTerm_);
  }
  ~TWakePipe() {
    sigaction(SIGINT, &OldInt_, nullptr);
    sigaction(SIGTERM, &OldTerm_, nullptr);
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
  struct sigaction OldInt_ {}, OldTerm_ {};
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

std::string BaseName(const std::string& Name) {
  const size_t slash = Name.find_last_of('/');
  return slash == std::string::npos || slash + 1 == Name.size() ? Name : Name.substr(slash + 1);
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

// The component is a member, declared last: it goes first, and its destruction waits
// for every job, so no event reaches a run that is gone.
class TConversionRun {
 public:
  TConversionRun(const TArguments& Args, TProgressView& View, TWakePipe& Wake)
      : Args_(Args), View_(View), Wake_(Wake) {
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
    int64_t OutputMs = -1;  // output time of the latest progress event
  };

  void Log(int Index, TLogLevel Level, const std::string& Text);
  int Convert(const profiles::TConvertOptions* Profiles, int Profile);
  // The JSON line of an input's end: outcome "done", "failed", "refused", "skipped",
  // "stopped" or "not_started".
  void JsonEnded(int Input, const std::string& Outcome, const std::string& Output, const std::string& Error,
                 int64_t ElapsedMs = -1, int64_t DurationMs = -1);
  bool AddTask(int Input);
  // Adds the next inputs until one becomes a task or none is left; true when one did.
  bool AddNextTask();
  bool InThisShard(int Input) const;
  void Progress(int Index, int CurrentMs, int64_t Size, int TotalMs);
  void Terminate(int Index, bool Finished, bool Exception, const std::string& Message);
  void ReportEnd(int Index, bool Finished, bool Exception, const std::string& Message);
  std::string Label(int Input) const;
  void StartTasks();
  int ExitStatus() const;

  const TArguments& Args_;
  TProgressView& View_;
  TWakePipe& Wake_;

  mutable std::mutex Mutex_;  // the fields below, reached from the workers' events
  std::vector<TTask> Tasks_;  // by the component's task index
  size_t NextStart_ = 0;
  TOutputPlanner* Planner_ = nullptr;  // during Execute
  // The next input to add. Inputs are opened only as conversions start (a few ahead at
  // most), so a long list holds no more files and memory than the conversions running.
  std::atomic<size_t> NextInput_{0};
  int Adding_ = -1;  // the input being added: lines of no task are its own
  bool Refused_ = false;
  bool Failed_ = false;
  bool Stopping_ = false;
  // --json: every event as a JSON line on standard output, and the outcomes counted for
  // the summary.
  std::unique_ptr<TJsonLines> Json_;
  std::map<std::string, int> Outcomes_;
  std::atomic<bool> AllDone_{false};

  TConverter Converter_;
};

std::string TConversionRun::Label(int Input) const {
  return "[" + std::to_string(Input + 1) + "/" + std::to_string(Args_.Inputs.size()) + "] " +
         BaseName(Args_.Inputs[size_t(Input)]);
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
  if (input >= 0) line.Add("input", input + 1).Add("file", Args_.Inputs[size_t(input)]);
  Json_->Write(line.Add("level", kLevels[Level]).Add("text", text));
}

void TConversionRun::JsonEnded(int Input, const std::string& Outcome, const std::string& Output,
                               const std::string& Error, int64_t ElapsedMs, int64_t DurationMs) {
  {
    std::lock_guard Guard(Mutex_);
    ++Outcomes_[Outcome];
  }
  if (!Json_) return;
  TJsonObject line("ended");
  line.Add("input", Input + 1).Add("file", Args_.Inputs[size_t(Input)]).Add("outcome", Outcome);
  if (!Output.empty()) {
    line.Add("output", Output);
    if (const int64_t size = media::FileSizeOf(Output); size >= 0) line.Add("size", size);
  }
  if (DurationMs >= 0) line.Add("duration_ms", DurationMs);
  if (ElapsedMs >= 0) line.Add("elapsed_ms", ElapsedMs);
  if (!Error.empty()) line.Add("error", Error);
  Json_->Write(line);
}

bool TConversionRun::InThisShard(int Input) const {
  if (!Args_.Shard) return true;
  const std::string& argument = Args_.Inputs[size_t(Input)];
  struct stat st {};
  const std::string path = stat(argument.c_str(), &st) == 0 ? AbsolutePath(argument) : argument;
  return InShard(RelativeTo(Args_.BatchRoot, path), *Args_.Shard);
}

bool TConversionRun::AddNextTask() {
  for (size_t input; (input = NextInput_++) < Args_.Inputs.size();) {
    if (InThisShard(int(input))) {
      if (AddTask(int(input))) return true;
    } else if (Planner_) {
      Planner_->ClaimPlanned(CheckInput(Args_.Inputs[input]));
    }
  }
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
  if (!input.Ok) return refuse(input.Error);
  if (std::string existing; Args_.SkipExisting && Planner.OutputExists(input, existing)) {
    if (Json_)
      JsonEnded(Input, "skipped", existing, "");
    else if (!Args_.Quiet)
      View_.Finish(-1, Label(Input) + ": skipped, " + existing + " exists", false);
    return false;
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

  TInputOptions in;
  in.FileName = input.Name;
  in.ExtOptions = OptionLines(Args_.InputOptions);
  const int index = Converter_.AddInputTask(input.Name, &in);
  if (index < 0) return refuse(Converter_.LastError());

  TOutputOptions out;
  std::string error;
  if (!Planner.Plan(input, out, error)) {
    Converter_.RemoveTask(index);
    return refuse(error);
  }
  if (!Converter_.SetTaskOutput(index, out.FileName, &out)) {
    const std::string reason = Converter_.LastError();
    Converter_.RemoveTask(index);
    return refuse(reason);
  }
  // Without --overwrite, a file that takes the name while converting is not replaced.
  Converter_.Engines(index).ReplaceOutput = Args_.Overwrite;
  if (Json_)
    Json_->Write(TJsonObject("added").Add("input", Input + 1).Add("file", argument).Add("output", out.FileName));
  std::lock_guard Guard(Mutex_);
  Tasks_.push_back({Input, out.FileName, {}});
  return true;
}

void TConversionRun::Progress(int Index, int CurrentMs, int64_t Size, int TotalMs) {
  {
    std::lock_guard Guard(Mutex_);
    if (Index >= 0 && size_t(Index) < Tasks_.size()) Tasks_[size_t(Index)].OutputMs = CurrentMs;
  }
  if (Args_.Quiet) return;
  TProgressFacts facts;
  {
    std::lock_guard Guard(Mutex_);
    if (Index < 0 || size_t(Index) >= Tasks_.size()) return;
    const TTask& task = Tasks_[size_t(Index)];
    facts.Label = Label(task.Input);
    facts.ElapsedSeconds = std::chrono::duration<double>(Clock::now() - task.Start).count();
  }
  facts.CurrentMs = CurrentMs;
  facts.TotalMs = TotalMs;
  facts.Size = Size;
  if (!Json_) return View_.Progress(Index, ProgressLine(facts));
  // The figures of the progress line, unknown ones as null.
  const double speed = facts.ElapsedSeconds > 0 ? CurrentMs / 1000.0 / facts.ElapsedSeconds : NAN;
  const bool known = TotalMs > 0;
  int input;
  {
    std::lock_guard Guard(Mutex_);
    input = Tasks_[size_t(Index)].Input;
  }
  Json_->Write(TJsonObject("progress")
                   .Add("input", input + 1)
                   .Add("file", Args_.Inputs[size_t(input)])
                   .Add("time_ms", int64_t(CurrentMs))
                   .Add("total_ms", int64_t(TotalMs))
                   .Add("percent", known ? std::min(100.0, 100.0 * CurrentMs / TotalMs) : NAN)
                   .Add("size", Size)
                   .Add("speed", speed)
                   .Add("left_ms", known && speed > 0 ? std::max(0.0, (TotalMs - CurrentMs) / speed) : NAN));
}

void TConversionRun::Terminate(int Index, bool Finished, bool Exception, const std::string& Message) {
  if (Index < 0) {
    AllDone_ = true;
    Wake_.Wake();
    return;
  }
  ReportEnd(Index, Finished, Exception, Message);
  // Its report made, an ended task's engine goes: memory follows the conversions running.
  Converter_.ReleaseTask(Index);
}

void TConversionRun::ReportEnd(int Index, bool Finished, bool Exception, const std::string& Message) {
  // The next input joins the run now, before the component starts its next task.
  bool stopping;
  {
    std::lock_guard Guard(Mutex_);
    stopping = Stopping_;
  }
  if (!stopping && AddNextTask()) Converter_.JoinRun();
  std::unique_lock Guard(Mutex_);
  if (size_t(Index) >= Tasks_.size()) return;
  const TTask task = Tasks_[size_t(Index)];
  const std::string& input = Args_.Inputs[size_t(task.Input)];
  // The component starts the tasks in list order, the next one as one ends.
  if (!Stopping_ && NextStart_ < Tasks_.size()) {
    Tasks_[NextStart_].Start = Clock::now();
    Tasks_[NextStart_++].Started = true;
  }
  const TCustomFFmpeg::TShortInput shortInput = Converter_.Engines(Index).ShortInput();
  const int64_t elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - task.Start).count();
  // One line for people, or one JSON object for a program; KeptOutput: the task's output
  // is under its final name.
  const auto finish = [&](const std::string& Line, bool ToErr, const std::string& Outcome, const std::string& Error,
                          bool KeptOutput) {
    JsonEnded(task.Input, Outcome, KeptOutput ? task.Output : std::string(), Error, task.Started ? elapsedMs : -1,
              task.OutputMs);
    if (!Json_ && (ToErr || !Args_.Quiet)) View_.Finish(Index, Line, ToErr);
  };
  if (Finished && shortInput.DeclaredUs > 0) {
    // The part that was there is converted and kept, but the file is not whole.
    Failed_ = true;
    Guard.unlock();
    const std::string text = "input ended early at " + ClockText(shortInput.ReachedUs / 1000) + " of " +
                             ClockText(shortInput.DeclaredUs / 1000) + "; the part converted is in " + task.Output;
    return finish(ErrorLine(input, text), true, "failed", text, true);
  }
  if (Finished) {
    Guard.unlock();
    return finish(Label(task.Input) + ": done -> " + task.Output + " (" + SizeText(media::FileSizeOf(task.Output)) +
                      " in " + DurationText(elapsedMs) + ")",
                  false, "done", "", true);
  }
  const bool stopped = Stopping_ && !Exception;
  if (!stopped) Failed_ = true;
  Guard.unlock();
  if (stopped) {
    return finish(ErrorLine(input, task.Started ? "stopped" : "not started"), true,
                  task.Started ? "stopped" : "not_started", "", task.Started);
  }
  const std::string reason = PlainText(input, Message.empty() ? "the conversion did not finish" : Message);
  finish(std::string(ProgramName) + ": " + reason, true, "failed", reason, false);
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
  const int status = Convert(Profiles, Profile);
  if (Json_) {
    TJsonObject summary("summary");
    summary.Add("inputs", int64_t(Args_.Inputs.size()));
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
    ~TPlannerGone() { Run.Converter_.DetachEvents(); }  // no event may add a task after this
  } plannerGone{*this};
  while (Tasks_.size() < size_t(std::max(Args_.Jobs, 1)) && !TWakePipe::Signal() && AddNextTask()) {
  }
  if (TWakePipe::Signal()) return ExitStatus();
  if (Tasks_.empty()) return ExitStatus();  // all refused, skipped or in other shards

  Converter_.SetOnProgress([this](int Index, int, int, int CurrentMs, float, float, int64_t Size, int TotalMs) {
    Progress(Index, CurrentMs, Size, TotalMs);
  });
  Converter_.SetOnTerminate([this](int Index, bool Finished, bool Exception, const std::string& Message) {
    Terminate(Index, Finished, Exception, Message);
  });
  StartTasks();
  while (!AllDone_) {
    Wake_.Wait();
    if (TWakePipe::Signal() && !Stopping_) {
      {
        std::lock_guard Guard(Mutex_);
        Stopping_ = true;
      }
      if (!Args_.Quiet && !Json_)
        View_.Message(std::string(ProgramName) + ": stopping; a second Ctrl-C ends at once");
      Converter_.StopTasks();
    }
  }
  // Inputs the stop came before: none was opened.
  for (size_t input; (input = NextInput_++) < Args_.Inputs.size();) {
    JsonEnded(int(input), "not_started", "", "");
    if (!Json_) View_.Message(ErrorLine(Args_.Inputs[input], "not started"));
  }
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

  TWakePipe wake;
  TProgressView view(stdout, stderr, !Args.Quiet && !Args.Json && isatty(STDOUT_FILENO), TerminalWidth);
  TArguments batch = Args;
  TConversionRun run(batch, view, wake);
  if (!run.Converter().LoadLibraries(media::LibraryFolder(), true)) {
    view.Message(std::string(ProgramName) + ": " + MessageText(run.Converter().LastError()));
    return 1;
  }
  if (Args.Action == TAction::Probe) return Probe(run.Converter(), Args);
  if (const std::string error = ExpandInputs(batch); !error.empty()) {
    view.Message(std::string(ProgramName) + ": " + error);
    return 1;
  }
  if (const std::string error = CheckEngineOptions(Args.InputOptions, Args.OutputOptions); !error.empty())
    return RefuseArguments(error);
  return run.Execute(profiles ? &*profiles : nullptr, profile);
}

// The inputs of the run: folders (with -r) give the media files under them; and the
// batch root they all lie under.
std::string ExpandInputs(TArguments& Args) {
  std::vector<std::string> inputs;
  std::vector<std::string> roots;
  std::vector<bool> folders;
  std::optional<std::set<std::string>> extensions;
  for (const std::string& argument : Args.Inputs) {
    struct stat st {};
    const bool local = stat(argument.c_str(), &st) == 0;
    if (local && S_ISDIR(st.st_mode) && Args.Recursive) {
      if (!extensions) extensions = MediaExtensions();
      const std::string folder = AbsolutePath(argument);
      const auto probed = [](const std::string& File) {
        TAVProbe probe;
        return probe.LoadFile("file:" + File) && (probe.VideoStreamCount() > 0 || probe.AudioStreamCount() > 0);
      };
      for (std::string& file : MediaFilesUnder(folder, *extensions, probed)) inputs.push_back(std::move(file));
      roots.push_back(folder);
      folders.push_back(true);
      continue;
    }
    inputs.push_back(argument);
    roots.push_back(local ? AbsolutePath(argument) : argument);
    folders.push_back(false);
  }
  if (Args.Recursive && inputs.empty()) return "no media files in the folders given";
  Args.Inputs = std::move(inputs);
  Args.BatchRoot = CommonFolder(roots, folders);
  return {};
}

}  // namespace cli
