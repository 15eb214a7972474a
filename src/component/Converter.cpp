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
#include "media/LibPtr.h"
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

TFileIdentity IdentityOf(const TFileClaims::TFile& File) {
  TFileIdentity id;
  struct stat st {};
  if (File.OnDisk && stat(File.Path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    id.Known = true;
    id.Device = File.Device;
    id.Inode = File.Inode;
  }
  return id;
}

// The identity of the file at Path now, not following a link.
TFileIdentity IdentityAt(const std::string& Path) {
  TFileIdentity id;
  struct stat st {};
  if (!Path.empty() && lstat(Path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    id.Known = true;
    id.Device = st.st_dev;
    id.Inode = st.st_ino;
  }
  return id;
}

// The statistics prefix of a size-limited task before its start has made its folder: no
// file can be made under it, so nothing is written before then.
const char* const kPassLogNotMade = "/dev/null/statistics-not-made";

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

void TFFmpeg::CloseUntilStart() {
  if (ClosedUntilStart_) return;
  InputHasPicture = task_checks::HasPicture(*this);
  TFileInfo Info{};
  if (InputProbe.Context()) InputProbe.GetFileInfo(Info);
  InputDurationUs = Info.Duration;
  InputProbe.Close();
  SetFirstPass(nullptr);
  ReleaseFiles();
  ClosedUntilStart_ = true;
}

void TFFmpeg::FailBeforeStart(const std::string& Text) {
  InputProbe.Close();
  SetFirstPass(nullptr);
  PassLog.reset();
  ReleaseFiles();
  Log(-1, Text);
  ExceptionRaised = true;
  ErrorMessage = Text;
}

// ---- TFFmpegList ----

TFFmpeg& TFFmpegList::Items(int Index) const {
  std::lock_guard Lock(Mutex_);
  if (Index < 0 || Index >= int(Items_.size())) throw std::out_of_range(Format("List index out of bounds (%d)", Index));
  if (!Items_[size_t(Index)].Task) throw std::out_of_range(Format("Task %d was released", Index));
  return *Items_[size_t(Index)].Task;
}

TFFmpeg* TFFmpegList::Find(int Index) const { return Hold(Index).get(); }

std::shared_ptr<TFFmpeg> TFFmpegList::Hold(int Index) const {
  std::lock_guard Lock(Mutex_);
  return Index < 0 || Index >= int(Items_.size()) ? nullptr : Items_[size_t(Index)].Task;
}

TTaskFiles TFFmpegList::Files(int Index) const {
  std::lock_guard Lock(Mutex_);
  if (Index < 0 || Index >= int(Items_.size())) throw std::out_of_range(Format("List index out of bounds (%d)", Index));
  return Items_[size_t(Index)].Files;
}

void TFFmpegList::SetEnd(int Index, bool Completed, const std::string& KeptPart, const TFileIdentity& Part) {
  std::lock_guard Lock(Mutex_);
  if (Index < 0 || Index >= int(Items_.size())) return;
  Items_[size_t(Index)].Files.Completed = Completed;
  Items_[size_t(Index)].Files.KeptPart = KeptPart;
  Items_[size_t(Index)].Files.Part = Part;
}

int TFFmpegList::Count() const {
  std::lock_guard Lock(Mutex_);
  return int(Items_.size());
}

int TFFmpegList::Add(std::unique_ptr<TFFmpeg> Task, TTaskFiles Files) {
  std::lock_guard Lock(Mutex_);
  Task->Index = int32_t(Items_.size());
  Items_.push_back({std::shared_ptr<TFFmpeg>(std::move(Task)), std::move(Files)});
  return int(Items_.size()) - 1;
}

void TFFmpegList::Delete(int Index) { Remove(Index).reset(); }

std::shared_ptr<TFFmpeg> TFFmpegList::Remove(int Index) {
  std::lock_guard Lock(Mutex_);
  if (Index < 0 || Index >= int(Items_.size())) throw std::out_of_range(Format("List index out of bounds (%d)", Index));
  std::shared_ptr<TFFmpeg> gone = std::move(Items_[size_t(Index)].Task);
  Items_.erase(Items_.begin() + Index);
  for (size_t i = size_t(Index); i < Items_.size(); ++i)
    if (Items_[i].Task) Items_[i].Task->Index = int32_t(i);
  return gone;
}

std::vector<std::shared_ptr<TFFmpeg>> TFFmpegList::TakeAll() {
  std::vector<TSlot> slots;
  {
    std::lock_guard Lock(Mutex_);
    slots.swap(Items_);
  }
  std::vector<std::shared_ptr<TFFmpeg>> tasks;
  for (TSlot& slot : slots)
    if (slot.Task) tasks.push_back(std::move(slot.Task));
  return tasks;
}

void TFFmpegList::Release(int Index) {
  std::shared_ptr<TFFmpeg> gone;
  {
    std::lock_guard Lock(Mutex_);
    if (Index < 0 || Index >= int(Items_.size())) throw std::out_of_range(Format("List index out of bounds (%d)", Index));
    gone = std::move(Items_[size_t(Index)].Task);
  }
  gone.reset();
}

void TFFmpegList::Clear() { TakeAll().clear(); }

void TFFmpegList::SetOutputFiles(int Index, const std::string& Path, const TFileIdentity& Output) {
  std::lock_guard Lock(Mutex_);
  if (Index < 0 || Index >= int(Items_.size())) throw std::out_of_range(Format("List index out of bounds (%d)", Index));
  Items_[size_t(Index)].Files.OutputPath = Path;
  Items_[size_t(Index)].Files.Output = Output;
  Items_[size_t(Index)].OutputSet = true;
}

int TFFmpegList::ReadyEnd(int From) const {
  std::lock_guard Lock(Mutex_);
  size_t i = size_t(std::max(From, 0));
  while (i < Items_.size() && Items_[i].OutputSet) ++i;
  return int(i);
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
  media::ComponentRegistry().Remove(this);  // no library line reaches it after this
  Alive_.reset();  // pending start timers do nothing now
  {
    std::lock_guard Guard(Lock_);
    TasksLeft_ = 0;  // an ending task starts no other
  }
  // Each task's job ends (and reports) while the component is still whole; only then
  // the tasks go.
  WaitForTasks();
  {
    std::unique_lock Guard(EndsMutex_);
    EndsDone_.wait(Guard, [this] { return EndsInFlight_ == 0; });
  }
  Tasks_.Clear();
  Probe_.Close();
}

void TCustomConverter::WaitForTasks() {
  for (int i = 0, n = Tasks_.Count(); i < n; ++i)
    if (const auto T = Tasks_.Hold(i)) {
      StopTask(*T);
      T->StopAndWaitForJob();
    }
}

void TCustomConverter::StopTask(TFFmpeg& T) {
  std::lock_guard Guard(T.StartMutex_);
  T.StopAsked_ = true;
  T.StopJob();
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
  std::string Error;
  std::unique_ptr<TFFmpeg> Task = PrepareInputTask(FileName, Options, Error);
  if (!Task) {
    LastError_ = std::move(Error);
    return -1;
  }
  return AddPreparedTask(std::move(Task));
}

std::unique_ptr<TFFmpeg> TCustomConverter::PrepareInputTask(const std::string& FileName, TInputOptions* Options,
                                                            std::string& Error) {
  auto Task = std::make_unique<TFFmpeg>();
  TFFmpeg& T = *Task;
  T.InputName = FileName;
  T.LogHandler = [this, &T](TCustomFFmpeg&, int Level, const std::string& Msg) { DoLog(&T, Level, Msg); };
  try {
    // Refused before it is opened: a file that a task of the list writes.
    if (Error = InputConflict(FileName, TFileClaims::Resolve(FileName)); !Error.empty()) return nullptr;
    if (!OpenTaskInput(T, FileName, Options, Error)) return nullptr;
    T.AttachInputProbe();
    if (!task_checks::CheckInput(T, FileName, Error)) return nullptr;
    return Task;
  } catch (const std::exception& E) {
    Error = E.what();
    return nullptr;
  }
}

bool TCustomConverter::OpenTaskInput(TFFmpeg& T, const std::string& FileName, TInputOptions* Options,
                                     std::string& Error) {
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
  if (T.OpenInputFile(FileName)) return true;
  Error = T.LastError();
  return false;
}

int TCustomConverter::AddPreparedTask(std::unique_ptr<TFFmpeg> Task) {
  if (!Task) {
    LastError_ = "no prepared task";
    return -1;
  }
  TFFmpeg& T = *Task;
  const TFileClaims::TFile Input = TFileClaims::Resolve(T.InputName);
  TTaskFiles Files;
  Files.InputPath = Input.Path;
  Files.Input = IdentityOf(Input);
  std::lock_guard Guard(ListMutex_);
  // Checked again with the list as it is now: a task added meanwhile may write it.
  if (std::string Conflict = InputConflict(T.InputName, Input); !Conflict.empty()) {
    LastError_ = std::move(Conflict);
    return -1;
  }
  T.ProgressHandler = [this, &T](TCustomFFmpeg&, int Frame, int Fps, int Duration, float Quality, float BitRate,
                                 int64_t Size, int Total) {
    // The second of two passes reports the second half.
    if (T.TwoPasses && Total > 0) Duration = Total / 2 + Duration / 2;
    DoProgress(T, Frame, Fps, Duration, Quality, BitRate, Size, Total);
  };
  T.TerminateHandler = [this, &T](TCustomFFmpeg&) { DoTerminate(T); };
  const int Index = Tasks_.Add(std::move(Task), std::move(Files));
  Claims_.Claim(TFileClaims::TKind::Input, Index, Input);
  return Index;
}

bool TCustomConverter::SetTaskOutput(int Index, const std::string& FileName, TOutputOptions* Options) {
  TFFmpeg& T = Tasks_.Items(Index);
  try {
    if (!task_checks::CheckOutput(T, FileName, Options, LastError_)) return false;
    T.SetFirstPass(nullptr);
    T.TwoPasses = false;
    T.PassLog.reset();
    T.SizeLimited_.reset();
    TOutputOptions Second;
    if (Options && Options->SizeLimit > 0) {
      if (Options->FileName.empty()) Options->FileName = FileName;
      if (!TwoPassRecord(T, *Options, Second, LastError_)) return false;
      Options = &Second;
    }
    if (Options) {
      if (Options->FileName.empty()) Options->FileName = FileName;
      // A task closed until its start applies the record then, to its input opened again;
      // what can be checked without the input is checked now.
      if (T.ClosedUntilStart()) {
        if (!CheckClosedOutput(FileName, *Options)) return false;
        T.SetOutputOptions(*Options);
      } else {
        ApplyOutputOptions(T, *Options);
      }
    } else {
      T.ResetOutputOptions();
    }
    T.OutputName_ = FileName;
    T.OutputRecordGiven_ = Options != nullptr;
    using TKind = TFileClaims::TKind;
    const TFileClaims::TFile Output = TFileClaims::Resolve(FileName);
    // The output and its temporary file: either one on an input would destroy it.
    const TFileClaims::TFile Part =
        Output.Path.empty() ? TFileClaims::TFile{} : TFileClaims::Resolve(engine_io::PartName(Output.Path));
    {
      std::lock_guard Guard(ListMutex_);
      std::optional<TFileClaims::TClaim> Met = Claims_.Find(Output, TKind::Input, -1);
      if (!Met) Met = Claims_.Find(Part, TKind::Input, -1);
      if (Met) {
        LastError_ = Format("%s: the output would replace the input %s", FileName.c_str(), Met->Path.c_str());
        return false;
      }
      if (Met = Claims_.Find(Output, TKind::Output, Index); Met) {
        LastError_ = Format("%s: task %d of the list writes this file already", FileName.c_str(), Met->Owner + 1);
        return false;
      }
      Claims_.Release(Index, TKind::Output);
      Claims_.Claim(TKind::Output, Index, Output);
    }
    if (!T.ClosedUntilStart() && !T.OpenOutputFile(FileName)) {
      LastError_ = T.LastError();
      std::lock_guard Guard(ListMutex_);
      Claims_.Release(Index, TKind::Output);
      return false;
    }
    Tasks_.SetOutputFiles(Index, Output.Path, IdentityOf(Output));
    return true;
  } catch (const std::exception& E) {
    LastError_ = E.what();
    return false;
  }
}

void TCustomConverter::ApplyOutputOptions(TFFmpeg& T, TOutputOptions& Options) {
  T.SetOutputOptions(Options);
  // Extra options first: a record field that sets the same thing wins, and the target
  // preset, last, wins over both.
  T.ApplyExtOptions(Options.ExtOptions);
  for (const TOptionSetting& S : OutputSettings(Options, int64_t(time(nullptr)), SystemColor_)) T.ApplySetting(S);
  if (const auto Preset = TargetPreset(Options)) T.ApplyTarget(Preset->Target, Preset->Norm, Preset->FallbackNorm);
  const THookChoice Choice = HookChoice(Options);
  if (Choice == THookChoice::TimeRanges)
    T.SetHookRanges(ParseHookTimeRanges(Options.HookTimeRanges));
  else
    BindHooks(T, Choice);
}

namespace {
int64_t InputDurationOf(TFFmpeg& T) {
  if (T.ClosedUntilStart()) return T.InputDurationUs;
  TFileInfo Info{};
  T.InputProbe.GetFileInfo(Info);
  return Info.Duration;
}
}  // namespace

bool TCustomConverter::TwoPassRecord(TFFmpeg& T, const TOutputOptions& Options, TOutputOptions& Second,
                                     std::string& Error) {
  // The video bit rate comes from the input's length and the sound's share; the second
  // pass spends it where the first pass found the picture needs it.
  const int64_t Duration = InputDurationOf(T);
  auto TooLong = [&](const char* At) {
    Error = Format("%s: too long to fit in %lld MB %s", T.InputName.c_str(), (long long)(Options.SizeLimit / 1000000),
                   At);
    return false;
  };
  if (!task_checks::HasPicture(T)) {
    // Sound alone: its bit rate decides the size, in one pass.
    const double Bytes = std::max(Options.AudioBitrate, 0) / 8.0 * double(Duration) / 1e6;
    if (Bytes > double(Options.SizeLimit) * (1.0 - SizeLimitOverhead)) return TooLong("at the profile's sound bit rate");
    Second = Options;
    Second.SizeLimit = -1;
    Second.VideoQuality = -1;
    return true;
  }
  std::vector<TOutputOptions> Passes = SizeLimitPasses(Options, Duration, std::string(kPassLogNotMade) + "/pass");
  if (Passes.size() != 2) return TooLong("at any usable picture quality");
  Second = std::move(Passes[1]);
  T.SizeLimited_ = Options;
  return true;
}

bool TCustomConverter::CheckClosedOutput(const std::string& FileName, const TOutputOptions& Options) {
  // The record's settings on an engine of their own: a value the engine refuses raises.
  TFFmpeg Scratch;
  Scratch.InitContexts();
  TOutputOptions Record = Options;
  ApplyOutputOptions(Scratch, Record);
  if (!Scratch.Options().OutputFormat && !lib::av_guess_format(nullptr, FileName.c_str(), nullptr)) {
    LastError_ = Format("Unable to find a suitable output format for '%s'", FileName.c_str());
    return false;
  }
  return true;
}

bool TCustomConverter::SetUpFirstPass(TFFmpeg& T, std::string& Error) {
  std::unique_ptr<TPassLogFolder> Folder = TPassLogFolder::Create(Error);
  if (!Folder) {
    Error = T.InputName + ": " + Error;
    return false;
  }
  const std::string LogPrefix = Folder->Path() + "/pass";
  std::vector<TOutputOptions> Passes = SizeLimitPasses(*T.SizeLimited_, InputDurationOf(T), LogPrefix);
  if (Passes.size() != 2) {
    Error = T.InputName + ": the statistics folder " + Folder->Path() + " cannot be named in the encoder's options";
    return false;
  }
  // The task's own input, checked when it was added: opened again as it is.
  TInputOptions In = T.InputOptions;
  auto First = std::make_unique<TFFmpeg>();
  // Its lines and progress are the task's: the first half of its progress.
  First->LogHandler = [this, &T](TCustomFFmpeg&, int Level, const std::string& Msg) { DoLog(&T, Level, Msg); };
  if (!OpenTaskInput(*First, T.InputName, &In, Error)) return false;
  First->ProgressHandler = [this, &T](TCustomFFmpeg&, int Frame, int Fps, int Duration, float Quality,
                                      float BitRate, int64_t, int Total) {
    DoProgress(T, Frame, Fps, Duration / 2, Quality, BitRate, 0, Total);
  };
  Passes[0].FileName = Folder->Path() + "/first-pass";  // the null container writes nothing
  ApplyOutputOptions(*First, Passes[0]);
  if (!First->OpenOutputFile(Passes[0].FileName)) {
    Error = First->LastError();
    return false;
  }
  // The second pass reads the statistics the first writes there.
  T.ApplyOption("passlogfile", LogPrefix);
  T.SetFirstPass(std::move(First));
  T.PassLog = std::move(Folder);
  T.TwoPasses = true;
  return true;
}

bool TCustomConverter::PrepareStart(int Index, TFFmpeg& T, std::string& Error) {
  if (T.ClosedUntilStart()) {
    TInputOptions In = T.InputOptions;
    if (!OpenTaskInput(T, T.InputName, &In, Error)) return false;
    T.AttachInputProbe();
    // The row describes the file that was added: another one under its name is not it.
    const TFileIdentity Added = Tasks_.Files(Index).Input;
    if (Added.Known && !IdentityAt(Tasks_.Files(Index).InputPath).SameAs(Added)) {
      Error = T.InputName + ": another file took this name after it was added to the list; add it again";
      return false;
    }
    T.ClosedUntilStart_ = false;
    if (T.OutputRecordGiven_) {
      TOutputOptions Out = T.OutputOptions;
      ApplyOutputOptions(T, Out);
    } else {
      T.ResetOutputOptions();
    }
    if (!T.OpenOutputFile(T.OutputName_)) {
      Error = T.LastError();
      return false;
    }
  }
  return !T.SizeLimited_ || SetUpFirstPass(T, Error);
}

std::string TCustomConverter::InputConflict(const std::string& Name, const TFileClaims::TFile& Input) const {
  const auto Writer = Claims_.Find(Input, TFileClaims::TKind::Output, -1);
  return Writer ? Format("%s: this file is the output of task %d of the list", Name.c_str(), Writer->Owner + 1)
                : std::string();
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

void TCustomConverter::RemoveTask(int Index) {
  std::shared_ptr<TFFmpeg> gone;
  {
    std::lock_guard Guard(ListMutex_);
    gone = Tasks_.Remove(Index);
    Claims_.Erase(Index);
  }
}

TTaskFiles TCustomConverter::TaskFiles(int Index) const { return Tasks_.Files(Index); }

const TFileClaims& TCustomConverter::Claims() const { return Claims_; }

void TCustomConverter::ReleaseTask(int Index) {
  Tasks_.Release(Index);
  {
    // Its files are no longer its own: a task listed later may read or write them.
    std::lock_guard Guard(ListMutex_);
    Claims_.Release(Index);
  }
  // The task's threads may have left their buffers free in heap arenas of their own; they
  // go back to the system here, or a long list would hold the peak of every arena.
  malloc_trim(0);
}

void TCustomConverter::ClearTasks() {
  std::vector<std::shared_ptr<TFFmpeg>> gone;
  {
    std::lock_guard Guard(ListMutex_);
    gone = Tasks_.TakeAll();
    Claims_.Clear();
  }
  gone.clear();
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
  std::vector<TStart> Starts;
  {
    std::lock_guard Guard(Lock_);
    media::ClearPendingLog();
    NextTask_ = 0;
    TasksEnded_ = 0;
    MaxParallel_ = N;
    TasksLeft_ = Tasks_.Count();
    RunState_ = TRunState::Running;
    // N above 0 starts the first N tasks (or all when fewer); N of 0 or below exactly one.
    for (int k = std::max(N, 1); TasksLeft_ > 0 && k > 0; --k) Starts.push_back(TakeNextTask());
  }
  Launch(Starts);
}

TCustomConverter::TStart TCustomConverter::TakeNextTask() {
  // The index is counted as started here: a task that cannot start ends at once, and its
  // end may take the next index before this one has been launched.
  --TasksLeft_;
  return {NextTask_++, MaxParallel_ > 0};
}

void TCustomConverter::Launch(const std::vector<TStart>& Starts) {
  for (const TStart& S : Starts) {
    if (S.Threaded) {
      RunTask(S.Index, true);
      continue;
    }
    std::weak_ptr<TCustomConverter*> alive = Alive_;
    MessageLoop().PostDelayed(100, [alive, index = S.Index] {
      if (const auto self = alive.lock()) (*self)->RunTask(index, false);
    });
  }
}

void TCustomConverter::RunTask(int Index, bool Threaded) {
  // Held while it starts: a task that ends at once may be released by its end handler.
  // The list may also have been cleared while a start timer was pending.
  const std::shared_ptr<TFFmpeg> Task = Tasks_.Hold(Index);
  if (!Task) return;
  TFFmpeg& T = *Task;
  bool Failed = false;
  {
    std::lock_guard Guard(T.StartMutex_);
    // A task stopped before it started ends through that stop.
    if (T.StopAsked_) return;
    if (std::string Error; !PrepareStart(Index, T, Error)) {
      T.FailBeforeStart(Error);
      Failed = true;
    }
  }
  // Its end event, outside the guard: a handler may stop the list.
  if (Failed) return T.FinishJob();
  // Property changes made after the task was added take effect now.
  T.ProgressIntervalUs = int64_t(ProgressInterval_) * 1000;
  T.SetVerbose(LibraryLevelOf(LogLevel_));
  int AtOnce;
  {
    std::lock_guard Guard(Lock_);
    AtOnce = MaxParallel_;
  }
  T.ConversionsAtOnce = std::clamp(std::min(AtOnce, Tasks_.Count()), 1, 1 << 16);
  if (Threaded) {
    // A task that cannot start has ended (its end event raised here) when Start returns.
    if (const std::shared_ptr<TEngineWorker> Worker = T.Start(true, ThreadPriority_)) {
      T.ThreadId = uint32_t(Worker->ThreadId());
      Worker->Resume();
    }
    return;
  }
  // The job runs here, to its end; other threads may stop it meanwhile.
  T.ThreadId = media::CurrentThreadId();
  T.Start(false, ThreadPriority_);
}

void TCustomConverter::JoinRun() {
  std::vector<TStart> Starts;
  int StopFrom = -1;
  {
    std::lock_guard Guard(Lock_);
    if (RunState_ == TRunState::Stopping) {
      // A task added as the stop came: it ends unstarted, so the all-done event still comes.
      StopFrom = std::max(NextTask_, 0);
    } else if (const int Ready = Tasks_.ReadyEnd(NextTask_);
               RunState_ == TRunState::Running || (RunState_ == TRunState::Ended && Ready > NextTask_)) {
      RunState_ = TRunState::Running;
      // Up to the first task still without its output: its own JoinRun, once it is set,
      // counts it and those behind it.
      TasksLeft_ = Ready - NextTask_;
      // Started tasks that have not ended yet hold the slots.
      const int Slots = std::max(MaxParallel_, 1);
      while (TasksLeft_ > 0 && NextTask_ - TasksEnded_ < Slots) Starts.push_back(TakeNextTask());
    }
  }
  if (StopFrom >= 0)
    for (int i = StopFrom, n = Tasks_.Count(); i < n; ++i)
      if (const auto T = Tasks_.Hold(i)) StopTask(*T);
  Launch(Starts);
}

void TCustomConverter::StopTasks() {
  {
    std::lock_guard Guard(Lock_);
    TasksLeft_ = 0;
    if (RunState_ == TRunState::Running) RunState_ = TRunState::Stopping;
  }
  // Outside the lock: a task that never started may end here, raising its end event.
  for (int i = 0, n = Tasks_.Count(); i < n; ++i)
    if (const auto T = Tasks_.Hold(i)) StopTask(*T);
}

void TCustomConverter::PauseTasks() {
  for (int i = 0, n = Tasks_.Count(); i < n; ++i)
    if (const auto T = Tasks_.Hold(i)) T->PauseJob();
}

void TCustomConverter::ResumeTasks() {
  for (int i = 0, n = Tasks_.Count(); i < n; ++i)
    if (const auto T = Tasks_.Hold(i)) T->ResumeJob();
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
  if (const auto Handler = CopyOf(EventsMutex_, OnLog_)) Handler(Index, LogLevelOf(Level), Msg);
}

void TCustomConverter::DoProgress(TFFmpeg& Engine, int AFrameNumber, int AFPS, int ACurrentDuration, float AQuality,
                                  float ABitRate, int64_t ACurrentSize, int ATotalOutputDuration) {
  if (const auto Handler = CopyOf(EventsMutex_, OnProgress_))
    Handler(Engine.Index, AFrameNumber, AFPS, ACurrentDuration, AQuality, ABitRate, ACurrentSize,
            ATotalOutputDuration);
}

void TCustomConverter::DoTerminate(TFFmpeg& Engine) {
  // A task released by its own end handler is waited for by nobody: the component waits
  // for its end events instead, before it goes (and with it what the handlers use).
  struct TInFlight {
    TCustomConverter& Self;
    explicit TInFlight(TCustomConverter& C) : Self(C) {
      std::lock_guard Guard(Self.EndsMutex_);
      ++Self.EndsInFlight_;
    }
    ~TInFlight() {
      std::lock_guard Guard(Self.EndsMutex_);
      if (--Self.EndsInFlight_ == 0) Self.EndsDone_.notify_all();
    }
  } inFlight(*this);
  // Read before the handler: it may free the task, and the all-done handler every task.
  const int index = Engine.Index;
  const bool finished = Engine.IsCompleted();
  const bool failed = Engine.IsExceptionRaised();
  const std::string message = Engine.GetErrorMessage();
  // The part's identity now, as its job has just closed it: what is done with it later
  // is done to this file only.
  Tasks_.SetEnd(index, finished, Engine.KeptPart(), IdentityAt(Engine.KeptPart()));
  Engine.PassLog.reset();  // the statistics served their second pass
  // The thread is done with this task; its later lines are not the task's.
  Engine.ThreadId = 0;
  if (const auto Handler = CopyOf(EventsMutex_, OnTerminate_)) Handler(index, finished, failed, message);
  // Counted only now, so the all-done event cannot come before this end event returned.
  std::vector<TStart> Starts;
  bool AllDone = false;
  {
    std::lock_guard Guard(Lock_);
    ++TasksEnded_;
    if (TasksLeft_ > 0) {
      Starts.push_back(TakeNextTask());
    } else if (TasksEnded_ >= Tasks_.Count()) {
      RunState_ = RunState_ == TRunState::Running ? TRunState::Ended : TRunState::Idle;
      AllDone = true;
    }
  }
  Launch(Starts);
  if (!AllDone) return;
  if (const auto Handler = CopyOf(EventsMutex_, OnTerminate_)) Handler(-1, true, false, std::string());
  media::ClearPendingLog();
}

void TCustomConverter::RouteLibraryLine(uint32_t ThreadId, int Level, const std::string& Line) {
  DoLogIndex(Tasks_.IndexOfThread(ThreadId), Level, Line);
}
