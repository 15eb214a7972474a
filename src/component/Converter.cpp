#include "component/Converter.h"

#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <ctime>
#include <stdexcept>
#include <utility>

#include "component/TaskChecks.h"
#include "engine/EngineWorker.h"
#include "engine/StagedOutput.h"
#include "media/Helpers.h"
#include "media/LogLevels.h"
#include "media/MediaLibraries.h"

using media::Format;

namespace {

// The library level of a TLogLevel is its ordinal minus one.
int LibraryLevelOf(TLogLevel Level) { return int(Level) - 1; }

TLogLevel LogLevelOf(int Level) {
  if (Level < 0) return llQuiet;
  if (Level >= 3) return llAll;
  return TLogLevel(Level + 1);
}

// Trimmed, with every line break (CR LF, LF CR, CR, LF) turned into one LF.
std::string NormalizedLines(const std::string& Text) {
  const std::string trimmed = task_options::Trim(Text);
  std::string out;
  out.reserve(trimmed.size());
  for (size_t i = 0; i < trimmed.size(); ++i) {
    const char c = trimmed[i];
    if (c != '\r' && c != '\n') {
      out += c;
      continue;
    }
    out += '\n';
    const char pair = c == '\r' ? '\n' : '\r';
    if (i + 1 < trimmed.size() && trimmed[i + 1] == pair) ++i;
  }
  return out;
}

// ---- record settings to the engine's typed setters ----

using TextSetter = void (TCustomFFmpeg::*)(const std::string&);
using IntSetter = void (*)(TCustomFFmpeg&, int64_t);

struct TTextEntry {
  const char* Name;
  TextSetter Set;
};
constexpr TTextEntry kTextSetters[] = {
    {"acodec", &TCustomFFmpeg::SetAudioCodec},   {"alang", &TCustomFFmpeg::SetAudioLanguage},
    {"atag", &TCustomFFmpeg::SetAudioTag},       {"vcodec", &TCustomFFmpeg::SetVideoCodec},
    {"r", &TCustomFFmpeg::SetFrameRate},         {"s", &TCustomFFmpeg::SetFrameSize},
    {"aspect", &TCustomFFmpeg::SetAspect},       {"vtag", &TCustomFFmpeg::SetVideoTag},
    {"vfilters", &TCustomFFmpeg::SetVideoFilters}, {"slang", &TCustomFFmpeg::SetSubtitleLanguage},
    {"title", &TCustomFFmpeg::SetTitle},         {"author", &TCustomFFmpeg::SetAuthor},
    {"copyright", &TCustomFFmpeg::SetCopyright}, {"comment", &TCustomFFmpeg::SetComment},
    {"album", &TCustomFFmpeg::SetAlbum},         {"genre", &TCustomFFmpeg::SetGenre},
};

struct TIntEntry {
  const char* Name;
  IntSetter Set;
};
// The record fields are 32-bit, except the seconds of the timestamp and the start offset.
#define INT_SETTER(name, call) {name, [](TCustomFFmpeg& E, int64_t V) { E.call; }}
const TIntEntry kIntSetters[] = {
    INT_SETTER("vol", SetVolume(int32_t(V))),
    INT_SETTER("ac", SetAudioChannels(int32_t(V))),
    INT_SETTER("ar", SetAudioSampleRate(int32_t(V))),
    INT_SETTER("async", SetAudioSyncMethod(int32_t(V))),
    INT_SETTER("croptop", SetCropTop(int32_t(V))),
    INT_SETTER("cropbottom", SetCropBottom(int32_t(V))),
    INT_SETTER("cropleft", SetCropLeft(int32_t(V))),
    INT_SETTER("cropright", SetCropRight(int32_t(V))),
    INT_SETTER("padtop", SetPadTop(int32_t(V))),
    INT_SETTER("padbottom", SetPadBottom(int32_t(V))),
    INT_SETTER("padleft", SetPadLeft(int32_t(V))),
    INT_SETTER("padright", SetPadRight(int32_t(V))),
    INT_SETTER("padcolor", SetPadColor(int32_t(V))),
    INT_SETTER("vsync", SetVideoSyncMethod(int32_t(V))),
    INT_SETTER("t", SetRecordingTime(int32_t(V))),
    INT_SETTER("timestamp", SetRecordingTimestamp(V)),
    INT_SETTER("year", SetYear(int32_t(V))),
    INT_SETTER("track", SetTrack(int32_t(V))),
    INT_SETTER("ss", SetStartTime(V)),
    INT_SETTER("programid", SetProgramId(int32_t(V))),
    INT_SETTER("an", SetAudioDisable(V != 0)),
    INT_SETTER("vn", SetVideoDisable(V != 0)),
    INT_SETTER("sn", SetSubtitleDisable(V != 0)),
    INT_SETTER("copyts", SetCopyTs(V != 0)),
};
#undef INT_SETTER

// The local path of a task's file: a name on disk as it stands (the engine opens such a
// name as that file, whatever it looks like), otherwise what the name means to the
// library; its folder resolved, so that two spellings of one place compare equal.
std::string ResolvedPath(const std::string& Name) {
  struct stat st {};
  std::string path = !Name.empty() && stat(Name.c_str(), &st) == 0 ? Name : engine_io::LocalPath(Name);
  if (path.empty()) return path;
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec).lexically_normal();
  if (ec) return path;
  const std::filesystem::path folder = std::filesystem::canonical(absolute.parent_path(), ec);
  return ec ? absolute.string() : (folder / absolute.filename()).string();
}

TFileIdentity IdentityOf(const std::string& Path) {
  TFileIdentity id;
  struct stat st {};
  if (!Path.empty() && stat(Path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    id.Known = true;
    id.Device = st.st_dev;
    id.Inode = st.st_ino;
  }
  return id;
}

[[noreturn]] void UnknownSetting(const TOptionSetting& S) {
  throw std::logic_error("no engine setter for the record setting " + S.Name);
}

}  // namespace

// ---- TFFmpeg ----

TFFmpeg::TFFmpeg() = default;

TFFmpeg::~TFFmpeg() {
  // The job reports its end with this object: it must be over before the task's own
  // fields go, not only before the engine's.
  StopAndWaitForJob();
  InputProbe.Close();
}

void TFFmpeg::ApplyExtOptions(const std::string& Text) {
  std::string text = NormalizedLines(Text);
  std::string line, name;
  while (!text.empty()) {
    media::SplitFirst(text, "\n", true, line);
    media::SplitFirst(line, "=", true, name);
    ApplyOption(name, line);
  }
}

void TFFmpeg::ApplySetting(const TOptionSetting& S) {
  switch (S.Kind) {
    case TSettingKind::InputFormat:
      SetInputFormat(S.Text);
      return;
    case TSettingKind::OutputFormat:
      SetOutputFormat(S.Text);
      return;
    case TSettingKind::Generic:
      ApplyGenericOption(S.Name, S.Integer);
      return;
    case TSettingKind::Text:
      for (const TTextEntry& E : kTextSetters)
        if (S.Name == E.Name) return (this->*E.Set)(S.Text);
      UnknownSetting(S);
    case TSettingKind::Real:
      if (S.Name == "muxdelay") return SetMuxDelay(float(S.Real));
      if (S.Name == "muxpreload") return SetMuxPreload(float(S.Real));
      UnknownSetting(S);
    case TSettingKind::Integer:
    case TSettingKind::Flag:
      for (const TIntEntry& E : kIntSetters)
        if (S.Name == E.Name) return E.Set(*this, S.Integer);
      UnknownSetting(S);
  }
  UnknownSetting(S);
}

void TFFmpeg::SetHookRanges(const std::vector<THookTimeRange>& Ranges) {
  HookRanges_ = Ranges;
  SetHookTimeRanges(Ranges);
}

void TFFmpeg::AttachInputProbe() {
  if (!InputFiles.empty()) InputProbe.AttachContext(InputFiles.back().get());
}

// ---- TFFmpegList ----

TFFmpeg& TFFmpegList::Items(int Index) const {
  std::lock_guard Lock(Mutex_);
  if (Index < 0 || Index >= int(Items_.size())) throw std::out_of_range(Format("List index out of bounds (%d)", Index));
  if (!Items_[size_t(Index)].Task) throw std::out_of_range(Format("Task %d was released", Index));
  return *Items_[size_t(Index)].Task;
}

TFFmpeg* TFFmpegList::Find(int Index) const {
  std::lock_guard Lock(Mutex_);
  return Index < 0 || Index >= int(Items_.size()) ? nullptr : Items_[size_t(Index)].Task.get();
}

int TFFmpegList::Count() const {
  std::lock_guard Lock(Mutex_);
  return int(Items_.size());
}

int TFFmpegList::Add(std::unique_ptr<TFFmpeg> Task, TTaskFiles Files) {
  std::lock_guard Lock(Mutex_);
  Task->Index = int32_t(Items_.size());
  Items_.push_back({std::move(Task), std::move(Files)});
  return int(Items_.size()) - 1;
}

void TFFmpegList::Delete(int Index) {
  std::unique_ptr<TFFmpeg> gone;
  {
    std::lock_guard Lock(Mutex_);
    if (Index < 0 || Index >= int(Items_.size())) throw std::out_of_range(Format("List index out of bounds (%d)", Index));
    gone = std::move(Items_[size_t(Index)].Task);
    Items_.erase(Items_.begin() + Index);
    for (size_t i = size_t(Index); i < Items_.size(); ++i)
      if (Items_[i].Task) Items_[i].Task->Index = int32_t(i);
  }
  gone.reset();
}

void TFFmpegList::Release(int Index) {
  std::unique_ptr<TFFmpeg> gone;
  {
    std::lock_guard Lock(Mutex_);
    if (Index < 0 || Index >= int(Items_.size())) throw std::out_of_range(Format("List index out of bounds (%d)", Index));
    gone = std::move(Items_[size_t(Index)].Task);
  }
  gone.reset();
}

void TFFmpegList::Clear() {
  std::vector<TSlot> gone;
  {
    std::lock_guard Lock(Mutex_);
    gone.swap(Items_);
  }
  gone.clear();
}

void TFFmpegList::SetOutputFiles(int Index, const std::string& Path, const TFileIdentity& Output) {
  std::lock_guard Lock(Mutex_);
  if (Index < 0 || Index >= int(Items_.size())) throw std::out_of_range(Format("List index out of bounds (%d)", Index));
  Items_[size_t(Index)].Files.OutputPath = Path;
  Items_[size_t(Index)].Files.Output = Output;
}

int TFFmpegList::FindFiles(const std::function<bool(int Index, const TTaskFiles& Files)>& Match) const {
  std::lock_guard Lock(Mutex_);
  for (size_t i = 0; i < Items_.size(); ++i)
    if (Match(int(i), Items_[i].Files)) return int(i);
  return -1;
}

TFFmpeg* TFFmpegList::FindByThreadId(uint32_t ThreadId) const {
  std::lock_guard Lock(Mutex_);
  for (const TSlot& Slot : Items_)
    if (Slot.Task && Slot.Task->ThreadId == ThreadId) return Slot.Task.get();
  return nullptr;
}

int TFFmpegList::IndexOfThread(uint32_t ThreadId) const {
  const TFFmpeg* Task = FindByThreadId(ThreadId);
  return Task ? Task->Index : -1;
}

// ---- TCustomConverter: construction and the task list ----

TCustomConverter::TCustomConverter() : Alive_(std::make_shared<TCustomConverter*>(this)) {
  media::ComponentRegistry().Add(this);
}

TCustomConverter::~TCustomConverter() {
  media::ComponentRegistry().Remove(this);
  Alive_.reset();  // pending start timers do nothing now
  {
    std::lock_guard Guard(Lock_);
    TasksLeft_ = 0;  // an ending task starts no other
  }
  // Each task's job ends (and reports) while the component is still whole; only then
  // the tasks go.
  WaitForTasks();
  Tasks_.Clear();
  Probe_.Close();
}

void TCustomConverter::WaitForTasks() {
  for (int i = 0, n = Tasks_.Count(); i < n; ++i)
    if (TFFmpeg* T = Tasks_.Find(i)) T->StopAndWaitForJob();
}

bool TCustomConverter::LoadLibraries(const std::string& Folder, bool VersionedNames) {
  const bool loaded = LoadMediaLibraries(Folder, VersionedNames);
  if (!loaded) {
    LastError_ = MediaLibraryError();
    return false;
  }
  media::InstallLibraryLogBridge();
  media::SetLibraryLogLevel(LibraryLevelOf(LogLevel_));
  return true;
}

void TCustomConverter::SetLogLevel(TLogLevel Value) {
  LogLevel_ = Value;
  if (MediaLibrariesLoaded()) media::SetLibraryLogLevel(LibraryLevelOf(Value));
}

int TCustomConverter::AddInputTask(const std::string& FileName, TInputOptions* Options) {
  auto Task = std::make_unique<TFFmpeg>();
  TFFmpeg& T = *Task;
  T.LogHandler = [this, &T](TCustomFFmpeg&, int Level, const std::string& Msg) { DoLog(&T, Level, Msg); };
  try {
    T.InitContexts();
    T.SetVerbose(LibraryLevelOf(LogLevel_));
    T.SetPreviewFrames(PreviewFrames_);
    if (Options) {
      if (Options->FileName.empty()) Options->FileName = FileName;
      T.SetInputOptions(*Options);
      T.ApplyExtOptions(Options->ExtOptions);
      for (const TOptionSetting& S : InputSettings(*Options)) T.ApplySetting(S);
    } else {
      T.ResetInputOptions();
    }
    TTaskFiles Files;
    Files.InputPath = ResolvedPath(FileName);
    Files.Input = IdentityOf(Files.InputPath);
    if (std::string Conflict = InputConflict(FileName, Files.InputPath, Files.Input); !Conflict.empty()) {
      T.LogHandler = nullptr;
      LastError_ = std::move(Conflict);
      return -1;
    }
    if (!T.OpenInputFile(FileName)) {
      T.LogHandler = nullptr;
      LastError_ = T.LastError();
      return -1;
    }
    T.AttachInputProbe();
    if (!task_checks::CheckInput(T, FileName, LastError_)) return -1;
    T.ProgressHandler = [this, &T](TCustomFFmpeg&, int Frame, int Fps, int Duration, float Quality, float BitRate,
                                   int64_t Size, int Total) {
      DoProgress(T, Frame, Fps, Duration, Quality, BitRate, Size, Total);
    };
    T.TerminateHandler = [this, &T](TCustomFFmpeg&) { DoTerminate(T); };
    return Tasks_.Add(std::move(Task), std::move(Files));
  } catch (const std::exception& E) {
    LastError_ = E.what();
    return -1;
  }
}

bool TCustomConverter::SetTaskOutput(int Index, const std::string& FileName, TOutputOptions* Options) {
  TFFmpeg& T = Tasks_.Items(Index);
  try {
    if (!task_checks::CheckOutput(T, FileName, Options, LastError_)) return false;
    if (Options) {
      if (Options->FileName.empty()) Options->FileName = FileName;
      T.SetOutputOptions(*Options);
      // Extra options first: a record field that sets the same thing wins, and the
      // target preset, last, wins over both.
      T.ApplyExtOptions(Options->ExtOptions);
      for (const TOptionSetting& S : OutputSettings(*Options, int64_t(time(nullptr)), SystemColor_))
        T.ApplySetting(S);
      if (const auto Preset = TargetPreset(*Options)) T.ApplyTarget(Preset->Target, Preset->Norm, Preset->FallbackNorm);
      const THookChoice Choice = HookChoice(*Options);
      if (Choice == THookChoice::TimeRanges)
        T.SetHookRanges(ParseHookTimeRanges(Options->HookTimeRanges));
      else
        BindHooks(T, Choice);
    } else {
      T.ResetOutputOptions();
    }
    const std::string Path = ResolvedPath(FileName);
    const TFileIdentity Output = IdentityOf(Path);
    if (std::string Conflict = OutputConflict(Index, FileName, Path, Output); !Conflict.empty()) {
      LastError_ = std::move(Conflict);
      return false;
    }
    if (!T.OpenOutputFile(FileName)) {
      LastError_ = T.LastError();
      return false;
    }
    Tasks_.SetOutputFiles(Index, Path, Output);
    return true;
  } catch (const std::exception& E) {
    LastError_ = E.what();
    return false;
  }
}

std::string TCustomConverter::InputConflict(const std::string& Name, const std::string& Path,
                                            const TFileIdentity& Input) const {
  if (!Input.Known) return {};
  const int Writer = Tasks_.FindFiles([&](int, const TTaskFiles& Other) {
    return !Other.OutputPath.empty() &&
           (Other.OutputPath == Path || engine_io::PartName(Other.OutputPath) == Path || Input.SameAs(Other.Output));
  });
  return Writer < 0 ? std::string() : Format("%s: this file is the output of task %d of the list", Name.c_str(), Writer + 1);
}

std::string TCustomConverter::OutputConflict(int Index, const std::string& Name, const std::string& Path,
                                             const TFileIdentity& Output) const {
  if (Path.empty()) return {};
  // The output and its temporary file: either one on an input would destroy it.
  const TFileIdentity Part = IdentityOf(engine_io::PartName(Path));
  std::string Text;
  Tasks_.FindFiles([&](int i, const TTaskFiles& Other) {
    if (Output.SameAs(Other.Input) || Part.SameAs(Other.Input))
      Text = Format("%s: the output would replace the input %s", Name.c_str(), Other.InputPath.c_str());
    else if (i != Index && (Other.OutputPath == Path || Output.SameAs(Other.Output)))
      Text = Format("%s: task %d of the list writes this file already", Name.c_str(), i + 1);
    return !Text.empty();
  });
  return Text;
}

void TCustomConverter::BindHooks(TFFmpeg& T, THookChoice Choice) {
  if (Choice == THookChoice::Custom) {
    T.CustomHookHandler = [this, &T](TCustomFFmpeg&, TBitmap24& Bitmap, int Frame, int64_t Pts, bool& Update,
                                     bool& Stop) { DoCustomHook(T, Bitmap, Frame, Pts, Update, Stop); };
  } else {
    T.BeforeHookHandler = [this, &T](TCustomFFmpeg&, int64_t Pts, THookAction& Action) {
      DoBeforeHook(T, Pts, Action);
    };
  }
}

void TCustomConverter::RemoveTask(int Index) { Tasks_.Delete(Index); }

void TCustomConverter::ReleaseTask(int Index) {
  Tasks_.Release(Index);
  // The task's threads may have left their buffers free in heap arenas of their own; they
  // go back to the system here, or a long list would hold the peak of every arena.
  malloc_trim(0);
}

void TCustomConverter::ClearTasks() {
  Tasks_.Clear();
  LastError_.clear();
  std::lock_guard Guard(Lock_);
  MaxParallel_ = 0;
  // A list that never ran (ended by StopTasks alone) counts its ends from zero.
  TasksEnded_ = 0;
  TasksLeft_ = 0;
  NextTask_ = -1;
  RunState_ = TRunState::Idle;
}

void TCustomConverter::SetProgressInterval(int Value) { ProgressInterval_ = Value <= 100 ? 100 : Value; }

void TCustomConverter::SetThreadPriority(TConvertPriority Value) { ThreadPriority_ = std::clamp(Value, 0, 3); }

int TCustomConverter::MaxParallel() const {
  std::lock_guard Guard(Lock_);
  return MaxParallel_;
}
int TCustomConverter::NextTask() const {
  std::lock_guard Guard(Lock_);
  return NextTask_;
}
int TCustomConverter::TasksLeft() const {
  std::lock_guard Guard(Lock_);
  return TasksLeft_;
}
int TCustomConverter::TasksEnded() const {
  std::lock_guard Guard(Lock_);
  return TasksEnded_;
}

// ---- run control ----

void TCustomConverter::SetMessageLoop(IMessageLoop* Loop) { Loop_ = Loop; }

IMessageLoop& TCustomConverter::MessageLoop() { return Loop_ ? *Loop_ : DefaultLoop_; }

void TCustomConverter::StartTasks(int N) {
  std::lock_guard Guard(Lock_);
  media::ClearPendingLog();
  NextTask_ = 0;
  TasksEnded_ = 0;
  MaxParallel_ = N;
  TasksLeft_ = Tasks_.Count();
  RunState_ = TRunState::Running;
  // N above 0 starts the first N tasks (or all when fewer); N of 0 or below exactly one.
  for (int k = N; TasksLeft_ > 0;) {
    StartNextTask();
    if (--k <= 0) break;
  }
}

void TCustomConverter::StartNextTask() {
  std::lock_guard Guard(Lock_);
  if (TasksLeft_ <= 0) return;
  --TasksLeft_;
  // The index is taken before the task runs: a task that cannot start ends at once and
  // starts the next one from inside RunTask.
  const int index = NextTask_++;
  if (MaxParallel_ > 0) {
    RunTask(index);
    return;
  }
  std::weak_ptr<TCustomConverter*> alive = Alive_;
  MessageLoop().PostDelayed(100, [alive, index] {
    if (const auto self = alive.lock()) (*self)->RunTask(index);
  });
}

void TCustomConverter::RunTask(int Index) {
  std::unique_lock Guard(Lock_);
  // The list may have been cleared while a start timer was pending.
  TFFmpeg* Task = Tasks_.Find(Index);
  if (!Task) return;
  TFFmpeg& T = *Task;
  // Property changes made after the task was added take effect now.
  T.ProgressIntervalUs = int64_t(ProgressInterval_) * 1000;
  T.SetVerbose(LibraryLevelOf(LogLevel_));
  T.ConversionsAtOnce = std::clamp(std::min(MaxParallel_, Tasks_.Count()), 1, 1 << 16);
  if (MaxParallel_ > 0) {
    // A task that cannot start has ended (and may be freed) when Start returns.
    if (const std::shared_ptr<TEngineWorker> Worker = T.Start(true, ThreadPriority_)) {
      T.ThreadId = uint32_t(Worker->ThreadId());
      Worker->Resume();
    }
    return;
  }
  // The job runs here, to its end; other threads must be able to stop it meanwhile,
  // and their library lines (which take the lock) must not wait for it.
  T.ThreadId = media::CurrentThreadId();
  Guard.unlock();
  T.Start(false, ThreadPriority_);
}

void TCustomConverter::JoinRun() {
  std::lock_guard Guard(Lock_);
  if (RunState_ == TRunState::Stopping) {
    // A task added as the stop came: it ends unstarted, so the all-done event still comes.
    for (int i = std::max(NextTask_, 0), n = Tasks_.Count(); i < n; ++i)
      if (TFFmpeg* T = Tasks_.Find(i)) T->StopJob();
    return;
  }
  if (RunState_ != TRunState::Running) return;
  TasksLeft_ = Tasks_.Count() - NextTask_;
  // Started tasks that have not ended yet hold the slots.
  const int Slots = std::max(MaxParallel_, 1);
  while (TasksLeft_ > 0 && NextTask_ - TasksEnded_ < Slots) StartNextTask();
}

void TCustomConverter::StopTasks() {
  std::lock_guard Guard(Lock_);
  TasksLeft_ = 0;
  if (RunState_ == TRunState::Running) RunState_ = TRunState::Stopping;
  for (int i = 0, n = Tasks_.Count(); i < n; ++i)
    if (TFFmpeg* T = Tasks_.Find(i)) T->StopJob();
}

void TCustomConverter::PauseTasks() {
  std::lock_guard Guard(Lock_);
  for (int i = 0, n = Tasks_.Count(); i < n; ++i)
    if (TFFmpeg* T = Tasks_.Find(i)) T->PauseJob();
}

void TCustomConverter::ResumeTasks() {
  std::lock_guard Guard(Lock_);
  for (int i = 0, n = Tasks_.Count(); i < n; ++i)
    if (TFFmpeg* T = Tasks_.Find(i)) T->ResumeJob();
}

// ---- events ----

void TCustomConverter::SetOnLog(TLogEvent Handler) {
  std::lock_guard Guard(EventsMutex_);
  OnLog_ = std::move(Handler);
}
void TCustomConverter::SetOnProgress(TProgressEvent Handler) {
  std::lock_guard Guard(EventsMutex_);
  OnProgress_ = std::move(Handler);
}
void TCustomConverter::SetOnTerminate(TTerminateEvent Handler) {
  std::lock_guard Guard(EventsMutex_);
  OnTerminate_ = std::move(Handler);
}
void TCustomConverter::SetOnBeforeHook(TBeforeHookEvent Handler) {
  std::lock_guard Guard(EventsMutex_);
  OnBeforeHook_ = std::move(Handler);
}
void TCustomConverter::SetOnCustomHook(TCustomHookEvent Handler) {
  std::lock_guard Guard(EventsMutex_);
  OnCustomHook_ = std::move(Handler);
}

void TCustomConverter::DetachEvents() {
  std::lock_guard Guard(EventsMutex_);
  OnLog_ = nullptr;
  OnProgress_ = nullptr;
  OnTerminate_ = nullptr;
  OnBeforeHook_ = nullptr;
  OnCustomHook_ = nullptr;
}

namespace {
template <class THandler>
THandler CopyOf(std::mutex& M, const THandler& H) {
  std::lock_guard Guard(M);
  return H;
}
}  // namespace

void TCustomConverter::DoBeforeHook(TFFmpeg& Engine, int64_t APTS, THookAction& AHookAction) {
  if (const auto Handler = CopyOf(EventsMutex_, OnBeforeHook_)) Handler(Engine.Index, APTS, AHookAction);
}

void TCustomConverter::DoCustomHook(TFFmpeg& Engine, TBitmap24& ABitmap, int AFrameNumber, int64_t APTS,
                                    bool& AUpdate, bool& AStopHook) {
  if (const auto Handler = CopyOf(EventsMutex_, OnCustomHook_))
    Handler(Engine.Index, ABitmap, AFrameNumber, APTS, AUpdate, AStopHook);
}

void TCustomConverter::DoLog(TFFmpeg* Engine, int Level, const std::string& Msg) {
  DoLogIndex(Engine ? Engine->Index : -1, Level, Msg);
}

void TCustomConverter::DoLogIndex(int Index, int Level, const std::string& Msg) {
  const auto Handler = CopyOf(EventsMutex_, OnLog_);
  if (!Handler) return;
  std::lock_guard Guard(Lock_);
  Handler(Index, LogLevelOf(Level), Msg);
}

void TCustomConverter::DoProgress(TFFmpeg& Engine, int AFrameNumber, int AFPS, int ACurrentDuration, float AQuality,
                                  float ABitRate, int64_t ACurrentSize, int ATotalOutputDuration) {
  const auto Handler = CopyOf(EventsMutex_, OnProgress_);
  if (!Handler) return;
  std::lock_guard Guard(Lock_);
  Handler(Engine.Index, AFrameNumber, AFPS, ACurrentDuration, AQuality, ABitRate, ACurrentSize,
          ATotalOutputDuration);
}

void TCustomConverter::DoTerminate(TFFmpeg& Engine) {
  std::lock_guard Guard(Lock_);
  // Read before the handler: the all-done handler may free every task, this one too.
  const int index = Engine.Index;
  const bool finished = Engine.IsCompleted();
  const bool failed = Engine.IsExceptionRaised();
  const std::string message = Engine.GetErrorMessage();
  // The thread is done with this task; its later lines are not the task's.
  Engine.ThreadId = 0;
  if (const auto Handler = CopyOf(EventsMutex_, OnTerminate_)) Handler(index, finished, failed, message);
  ++TasksEnded_;
  if (TasksLeft_ > 0) {
    StartNextTask();
    return;
  }
  if (TasksEnded_ >= Tasks_.Count()) {
    RunState_ = TRunState::Idle;
    if (const auto Handler = CopyOf(EventsMutex_, OnTerminate_)) Handler(-1, true, false, std::string());
    media::ClearPendingLog();
  }
}

void TCustomConverter::RouteLibraryLine(uint32_t ThreadId, int Level, const std::string& Line) {
  DoLogIndex(Tasks_.IndexOfThread(ThreadId), Level, Line);
}
