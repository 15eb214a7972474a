#include "cli/Tasks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "cli/OutputMark.h"
#include "cli/OutputNames.h"
#include "engine/FFmpeg.h"
#include "engine/StagedOutput.h"
#include "media/AVProbe.h"
#include "media/Completeness.h"
#include "media/MediaLibraries.h"

namespace cli {

namespace {

namespace fs = std::filesystem;

// The profile values that a profile with fixed values refuses, with their options.
struct TFixedValue {
  const char* Option;
  const char* What;
  bool (*Given)(const TArguments&);
};
const TFixedValue FixedValues[] = {
    {"--size", "frame size", [](const TArguments& A) { return bool(A.FrameSize); }},
    {"--frame-rate", "frame rate", [](const TArguments& A) { return bool(A.FrameRate); }},
    {"--audio-bitrate", "audio bit rate", [](const TArguments& A) { return bool(A.AudioBitrate); }},
    {"--sample-rate", "sample rate", [](const TArguments& A) { return bool(A.SampleRate); }},
    {"--channels", "channel count", [](const TArguments& A) { return bool(A.Channels); }},
};

// Options after which an output's length cannot be told from its input's: limits of
// size or frame count, a speed change, looping, a dropped stream, the shortest stream.
constexpr const char* LengthOptions[] = {"fs",     "frames",     "vframes", "aframes", "dframes",     "itsscale",
                                         "shortest", "loop_input", "loop_output", "stream_loop", "vn", "an"};

// A time as the engine takes it: [-][[HH:]MM:]SS[.frac], or a number with the unit s, ms
// or us. Nothing for a text it would not take, or a negative time.
std::optional<int64_t> DurationUs(std::string Text) {
  double scale = 1e6;
  for (const auto& [unit, factor] : {std::pair{"ms", 1e3}, std::pair{"us", 1.0}, std::pair{"s", 1e6}})
    if (const size_t n = std::strlen(unit); Text.size() > n && Text.compare(Text.size() - n, n, unit) == 0) {
      Text.resize(Text.size() - n);
      scale = factor;
      break;
    }
  double seconds = 0;
  size_t at = 0;
  for (int part = 0; part < 3; ++part) {
    const size_t colon = Text.find(':', at);
    const std::string piece = Text.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
    const bool last = colon == std::string::npos;
    if (piece.empty() || piece.find_first_not_of(last ? "0123456789." : "0123456789") != std::string::npos ||
        std::count(piece.begin(), piece.end(), '.') > 1 || (!last && scale != 1e6))
      return std::nullopt;
    seconds = seconds * 60 + std::strtod(piece.c_str(), nullptr);
    if (last) return int64_t(std::llround(seconds * scale));
    at = colon + 1;
  }
  return std::nullopt;
}

// Whether anything is under Name, a link that leads nowhere included.
bool OnDisk(const std::string& Name) {
  struct stat st {};
  return lstat(Name.c_str(), &st) == 0;
}

// The last path component of a file name or URL.
std::string LastComponent(const std::string& Path) {
  const size_t slash = Path.rfind('/');
  return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

// Room for the longest numbered name of a run ("_(new_9999)") beyond "_(new)".
constexpr size_t NumberRoom = 5;

}  // namespace

std::optional<int64_t> ExpectedOutputUs(const TArguments& Args, int64_t InputUs) {
  if (InputUs < 0) return std::nullopt;
  int64_t length = InputUs;
  std::optional<int64_t> limit;
  for (const std::vector<std::string>* options : {&Args.InputOptions, &Args.OutputOptions})
    for (const std::string& line : *options) {
      const size_t equals = line.find('=');
      std::string name = line.substr(0, equals);
      name = name.substr(name.find_first_not_of('-') == std::string::npos ? 0 : name.find_first_not_of('-'));
      name = name.substr(0, name.find(':'));  // a stream specifier
      if (std::any_of(std::begin(LengthOptions), std::end(LengthOptions), [&](const char* N) { return name == N; }))
        return std::nullopt;
      if (name != "ss" && name != "t") continue;
      const std::optional<int64_t> us = DurationUs(line.substr(equals + 1));
      if (!us) return std::nullopt;
      if (name == "ss")
        length = std::max<int64_t>(0, length - *us);
      else
        limit = limit ? std::min(*limit, *us) : *us;
    }
  return limit ? std::min(length, *limit) : length;
}

bool LastsLongEnough(int64_t OutputUs, int64_t ExpectedUs, int64_t FrameUs) {
  return media::ReachesEnd(OutputUs, ExpectedUs, FrameUs);
}

// The length of a picture of a file's first video stream, microseconds; 0 when it has none.
static int64_t PictureUs(const TAVProbe& Probe) {
  if (Probe.VideoStreamCount() <= 0) return 0;
  TVideoStreamInfo video{};
  Probe.GetVideoStreamInfo(0, video);
  return video.FrameRateNum > 0 && video.FrameRateDen > 0 ? int64_t(1000000) * video.FrameRateDen / video.FrameRateNum
                                                          : 0;
}

TInputCheck CheckInput(const std::string& Argument) {
  TInputCheck check;
  struct stat st {};
  if (Argument.empty() || lstat(Argument.c_str(), &st) != 0) {
    if (!Argument.empty() && errno != ENOENT && errno != ENOTDIR) {
      check.Error = std::strerror(errno);
      return check;
    }
    check.Ok = true;
    check.Name = Argument;
    return check;
  }
  if (stat(Argument.c_str(), &st) != 0) {  // a dangling link or a loop of links
    check.Error = std::strerror(errno);
    return check;
  }
  if (S_ISDIR(st.st_mode)) {
    check.Error = "is a directory";
    return check;
  }
  if (!S_ISREG(st.st_mode)) {
    check.Error = S_ISFIFO(st.st_mode) ? "is a pipe, not a regular file" : "not a regular file";
    return check;
  }
  check.Ok = true;
  check.Local = true;
  check.Name = AbsolutePath(Argument);
  return check;
}

std::string OptionLines(const std::vector<std::string>& Options) {
  std::string text;
  for (const std::string& option : Options) text += (text.empty() ? "" : "\n") + option;
  return text;
}

std::string OptionName(const std::string& Line) {
  std::string name = Line.substr(0, Line.find('='));
  const size_t first = name.find_first_not_of(" \t-");
  name = first == std::string::npos ? std::string() : name.substr(first);
  name.erase(name.find_last_not_of(" \t") + 1);
  return TCustomFFmpeg::LibraryOptionName(name);
}

std::string WithUserOptions(const std::string& ProfileLines, const std::vector<std::string>& User) {
  std::set<std::string> given;
  for (const std::string& line : User) given.insert(OptionName(line));
  std::vector<std::string> lines;
  for (size_t start = 0; start <= ProfileLines.size();) {
    const size_t end = std::min(ProfileLines.find('\n', start), ProfileLines.size());
    std::string line = ProfileLines.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && !given.count(OptionName(line))) lines.push_back(std::move(line));
    start = end + 1;
  }
  lines.insert(lines.end(), User.begin(), User.end());
  return OptionLines(lines);
}

std::string AbsolutePath(const std::string& Path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(Path, ec);
  return ec ? Path : absolute.lexically_normal().string();
}

TOutputPlanner::TOutputPlanner(const TArguments& Args, const profiles::TConvertOptions* Profiles, int Profile)
    : Args_(Args), Profile_(Profile) {
  if (Profiles) {
    Profiles_ = *Profiles;
    // Without the libraries nothing is known to be missing: the conversion's checks decide.
    Profiles_->EncoderPresent = [](const std::string& Name) {
      return !MediaLibrariesLoaded() || lib::avcodec_find_encoder_by_name(Name.c_str()) != nullptr;
    };
    Profiles_->SelectProfile(Profile);
  }
  // The user's comment goes after the mark, as the mark must stay the comment's first line.
  for (const std::string& line : Args.OutputOptions) {
    if (OptionName(line) == "comment")
      UserComment_ = line.substr(line.find('=') + 1);
    else
      UserOptions_.push_back(line);
  }
  if (Args.OutputFolder) {
    OutputFolder_ = AbsolutePath(*Args.OutputFolder);
    if (OutputFolder_.back() != '/') OutputFolder_ += '/';
  }
  // Each input as the library reads it, "file:" spellings included.
  for (const std::string& input : Args.Inputs) {
    struct stat st {};
    const std::string path = stat(input.c_str(), &st) == 0 ? input : engine_io::LocalPath(input);
    if (!path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      Inputs_.emplace(TIdentity{st.st_dev, st.st_ino}, input);
  }
  Ext_ = Extension();  // the same for every source: found once
}

std::string TOutputPlanner::InputNamed(const std::string& Name) const {
  struct stat st {};
  if (Inputs_.empty() || stat(Name.c_str(), &st) != 0) return {};
  const auto at = Inputs_.find(TIdentity{st.st_dev, st.st_ino});
  if (at == Inputs_.end()) return {};
  // Only while the input is still that file: a file removed since leaves its inode
  // number to others.
  struct stat input {};
  return stat(at->second.c_str(), &input) == 0 && input.st_dev == st.st_dev && input.st_ino == st.st_ino
             ? at->second
             : std::string();
}

std::string TOutputPlanner::CheckArguments() const {
  if (Profiles_ && !Profiles_->Editable()) {
    for (const TFixedValue& fixed : FixedValues)
      if (fixed.Given(Args_))
        return std::string(fixed.Option) + ": profile " + std::to_string(Profile_) + " (" +
               Profiles_->Titles()[size_t(Profile_)] + ") has a fixed " + fixed.What;
  }
  if (Profiles_ && Profile_ >= 0) {
    const std::string profile = "profile " + std::to_string(Profile_) + " (" + Profiles_->Titles()[size_t(Profile_)] + ")";
    if (Args_.Quality && !Profiles_->ConstantQuality())
      return "--quality: " + profile + " has no constant quality; it takes --video-bitrate";
    if (Args_.VideoBitrate && Profiles_->ConstantQuality())
      return "--video-bitrate: " + profile + " has a constant quality; it takes --quality";
    if (Args_.VideoBitrate && Profiles_->SizeLimited())
      return "--video-bitrate: " + profile + " makes its bit rate from its size";
    if (const profiles::TQualityRange range = Profiles_->QualityRange();
        Args_.Quality && (*Args_.Quality < range.Lowest || *Args_.Quality > range.Highest))
      return "--quality: " + profile + " takes " + std::to_string(range.Lowest) + " to " +
             std::to_string(range.Highest) + " (lower is better)";
  }
  if (!OutputFolder_.empty()) {
    // A folder that is not there yet is made, as a batch's shards each start by naming it.
    struct stat st {};
    if (stat(OutputFolder_.c_str(), &st) != 0 && errno == ENOENT) {
      std::error_code ec;
      fs::create_directories(fs::path(OutputFolder_).parent_path(), ec);
      if (stat(OutputFolder_.c_str(), &st) != 0) {  // another shard may have made it meanwhile
        std::string reason = ec ? ec.message() : std::strerror(errno);
        if (!reason.empty()) reason[0] = char(std::tolower(static_cast<unsigned char>(reason[0])));
        return "--output-folder: '" + *Args_.OutputFolder + "' cannot be made: " + reason;
      }
    }
    if (stat(OutputFolder_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return "--output-folder: '" + *Args_.OutputFolder + "' is not a folder";
  }
  return {};
}

std::string TOutputPlanner::CheckProfile() const {
  if (!Profiles_) return {};
  if (const std::string reason = Profiles_->Unavailable(Profile_); !reason.empty())
    return "profile " + std::to_string(Profile_) + " (" + Profiles_->Titles()[size_t(Profile_)] +
           ") cannot be used: " + reason;
  try {
    Build("/source.avi", true);
  } catch (const std::exception& e) {
    return "profile " + std::to_string(Profile_) + " (" + Profiles_->Titles()[size_t(Profile_)] +
           ") holds a value that is not one of its choices: " + e.what();
  }
  return {};
}

// The profile for Source. Each list the command line sets is given a choice first, so
// that a stored value that is no choice does not stand in the way.
profiles::TConvertOptions TOutputPlanner::Options(const std::string& Source) const {
  profiles::TConvertOptions options = *Profiles_;
  if (Args_.FrameSize && options.FrameSize < 0) options.FrameSize = 0;
  if (Args_.VideoBitrate && options.VideoBitrate < 0) options.VideoBitrate = 0;
  if (Args_.FrameRate && options.Framerate < 0) options.Framerate = 0;
  if (Args_.AudioBitrate && options.AudioBitrate < 0) options.AudioBitrate = 0;
  if (Args_.SampleRate && options.SampleRate < 0) options.SampleRate = 0;
  if (OutputFolder_.empty())
    options.ChooseSamePath();
  else
    options.OutputFolder = FolderFor(Source);
  // The naming rule: with --overwrite an existing file is reused, but never the output of
  // another input of this run.
  options.Overwrite = false;
  return options;
}

// The profile's record for Source, named by the rule (see the class).
TOutputOptions TOutputPlanner::Build(const std::string& Source, bool ClaimedOnly, bool* Shortened) const {
  const bool batch = Batch();
  const auto exists = [&](const std::string& Name) {
    if (Claimed_.count(Name) > 0 || !InputNamed(Name).empty() || !InputNamed(engine_io::PartName(Name)).empty())
      return true;
    return !batch && ((!ClaimedOnly && OnDisk(Name)) || engine_io::BeingWritten(Name));
  };
  const profiles::TConvertOptions options = Options(Source);
  bool shortened = false;
  const std::string folder =
      options.OutputFolder.empty() || options.OutputFolder == profiles::SameAsSource ? "" : options.OutputFolder;
  TOutputOptions O = options.BuildOutputOptions({FittedSource(Source, folder, shortened), ""}, exists);
  if (Shortened) *Shortened = shortened;
  Adjust(O);
  return O;
}

std::string TOutputPlanner::Extension() const {
  if (!Profiles_) return {};
  if (Ext_) return *Ext_;
  try {
    const auto none = [](const std::string&) { return false; };
    return Options("/source.avi").BuildOutputOptions({"/source.avi", ""}, none).FileExt;
  } catch (const std::exception&) {
    return {};
  }
}

std::string TOutputPlanner::FittedSource(const std::string& Source, const std::string& Folder, bool& Shortened) const {
  Shortened = false;
  const std::string name = LastComponent(Source);
  const size_t dot = name.rfind('.');
  const std::string stem = dot != std::string::npos && dot > 0 ? name.substr(0, dot) : name;
  const std::string ext = Extension();
  const size_t limit = NameLimit(Folder.empty() ? Source.substr(0, Source.size() - name.size()) : Folder);
  const size_t fixed = std::strlen("_(new)") + NumberRoom + ext.size();
  if (stem.size() + fixed <= limit) return Source;
  Shortened = true;
  // A stand-in extension, so that the cut stem is the name's base whatever dots it holds.
  return Source.substr(0, Source.size() - name.size()) + FittedName(stem, limit > fixed ? limit - fixed : 0) + ".x";
}

std::string TOutputPlanner::BatchName(const std::string& Source, bool& Shortened) const {
  const std::string name = LastComponent(Source);
  std::string folder = OutputFolder_.empty() ? Source.substr(0, Source.size() - name.size()) : FolderFor(Source);
  return folder + BatchFileName(name, Extension(), NameLimit(folder), Shortened);
}

void TOutputPlanner::Adjust(TOutputOptions& O) const {
  if (Args_.FrameSize) {
    const size_t x = Args_.FrameSize->find_first_of("xX");
    O.FrameSize = Args_.FrameSize->substr(0, x) + "x" + Args_.FrameSize->substr(x + 1);
  }
  if (Args_.VideoBitrate) O.VideoBitrate = *Args_.VideoBitrate * 1000;
  if (Args_.Quality) O.VideoQuality = *Args_.Quality;
  if (Args_.FrameRate) O.FrameRate = *Args_.FrameRate;
  if (Args_.AudioBitrate) O.AudioBitrate = *Args_.AudioBitrate * 1000;
  if (Args_.SampleRate) O.AudioSampleRate = *Args_.SampleRate;
  if (Args_.Channels) O.AudioChannels = *Args_.Channels;
}

std::string TOutputPlanner::FolderFor(const std::string& Source) const {
  if (!Args_.Recursive || Args_.BatchRoot.empty()) return OutputFolder_;
  const std::string relative = RelativeTo(Args_.BatchRoot, Source);
  if (relative == Source) return OutputFolder_;
  const std::string sub = fs::path(relative).parent_path().string();
  return sub.empty() ? OutputFolder_ : OutputFolder_ + sub + "/";
}

std::string TOutputPlanner::ClaimPlanned(const TInputCheck& Input) {
  if (!Batch() || !Input.Ok || (!Input.Local && !Args_.Output && OutputFolder_.empty())) return {};
  std::string name;
  try {
    bool shortened = false;
    name = Args_.Output ? AbsolutePath(*Args_.Output) : Profiles_ ? BatchName(Input.Name, shortened) : "";
  } catch (const std::exception&) {
    return {};  // the conversion says why
  }
  if (!name.empty()) {
    Claimed_.insert(name);
    Pending_.emplace(Input.Name, name);
  }
  return name;
}

namespace {

// Whether an output of OutputUs lasts as long as the input Input gives under the run's
// options; ExpectedUs is that length (-1 when it cannot be known: then it does).
bool LastsAsLongAsInput(const TArguments& Args, const TInputCheck& Input, const TAVProbe& Output, int64_t OutputUs,
                        int64_t& ExpectedUs) {
  TFileInfo source{};
  source.Duration = -1;
  TAVProbe input;
  if (input.LoadFile(Input.Local ? "file:" + Input.Name : Input.Name)) input.GetFileInfo(source);
  const std::optional<int64_t> expected = ExpectedOutputUs(Args, source.Duration);
  ExpectedUs = expected ? *expected : -1;
  return !expected || OutputUs < 0 ||
         LastsLongEnough(OutputUs, *expected, std::max(PictureUs(input), PictureUs(Output)));
}

// The mark an output carries: in its container comment, or (as Ogg keeps its comments)
// in a stream's.
std::optional<TSourceMark> WrittenMark(const TAVProbe& Output) {
  TFileInfo made{};
  Output.GetFileInfo(made);
  made.Comment[sizeof made.Comment - 1] = 0;
  if (std::optional<TSourceMark> mark = ReadMark(made.Comment)) return mark;
  const AVFormatContext* context = Output.Context();
  for (unsigned i = 0; context && i < context->nb_streams; ++i)
    if (const AVDictionaryEntry* entry = lib::av_dict_get(context->streams[i]->metadata, "comment", nullptr, 0))
      if (std::optional<TSourceMark> mark = ReadMark(entry->value)) return mark;
  return std::nullopt;
}

std::string SecondsText(int64_t Us) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", double(Us) / 1e6);
  return text;
}

}  // namespace

TOutputPlanner::TExisting TOutputPlanner::ExistingOutput(const TInputCheck& Input, std::string& Existing,
                                                         std::string& Reason) {
  Existing = Pending_ && Pending_->first == Input.Name ? Pending_->second : ClaimPlanned(Input);
  Reason.clear();
  // What is no regular file, or is an input, is never opened here: Plan refuses it.
  struct stat st {};
  if (Existing.empty() || stat(Existing.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !InputNamed(Existing).empty())
    return TExisting::None;
  TAVProbe output;
  if (!output.LoadFile("file:" + Existing) || (output.VideoStreamCount() <= 0 && output.AudioStreamCount() <= 0)) {
    Reason = "it does not open as a video or sound file";
    return TExisting::NotOurs;
  }
  TFileInfo made{};
  output.GetFileInfo(made);
  if (Input.Local) {
    // The engine leaves only complete outputs under a final name, each marked with its input.
    const std::optional<TSourceMark> written = WrittenMark(output);
    const std::optional<TSourceMark> source = MarkOfFile(Args_.BatchRoot, Input.Name);
    if (written && source && !SameSource(*written, *source)) {
      Reason = "it was converted from " +
               (written->Path.empty() ? std::string("another input") : "'" + written->Path + "'") + " (" +
               std::to_string(written->Size) + " bytes), not from this input as it is now";
      return TExisting::NotOurs;
    }
    if (!written && ContainerKeepsComment(output.InputFormatName())) {
      Reason = "it does not say which input it was converted from";
      return TExisting::NotOurs;
    }
  }
  if (int64_t expected = -1; !LastsAsLongAsInput(Args_, Input, output, made.Duration, expected)) {
    Reason = "it lasts " + SecondsText(made.Duration) + " of the " + SecondsText(expected) + " this input gives";
    return TExisting::NotOurs;
  }
  return TExisting::Complete;
}

void TOutputPlanner::AddSourceComment(TOutputOptions& Output, const std::string& SourceComment) const {
  // A source that is an output of ours passes on its own comment, not its mark.
  std::string comment = SourceComment;
  if (ReadMark(comment)) {
    const size_t end = comment.find('\n');
    comment = end == std::string::npos ? "" : comment.substr(end + 1);
  }
  if (UserComment_ || Output.Comment.empty() || comment.empty()) return;
  Output.Comment = CommentWith(Output.Comment, comment, MetaTextSize);
}

bool TOutputPlanner::Plan(const TInputCheck& Input, TOutputOptions& Output, std::string& Error) {
  Notice_.clear();
  if (!Input.Local && !Args_.Output && OutputFolder_.empty()) {
    Error = "not a file on disk: name its output with -o or --output-folder";
    return false;
  }
  std::string claimed;
  if (Batch()) {
    claimed = Pending_ && Pending_->first == Input.Name ? Pending_->second : ClaimPlanned(Input);
    Pending_.reset();
  }
  std::string name;
  if (Args_.Output) {
    name = AbsolutePath(*Args_.Output);
    struct stat out {};
    if (stat(name.c_str(), &out) == 0) {
      struct stat in {};
      std::string input = InputNamed(name);
      if (input.empty() && Input.Local && stat(Input.Name.c_str(), &in) == 0 && in.st_dev == out.st_dev &&
          in.st_ino == out.st_ino)
        input = Input.Name;
      if (!input.empty()) {
        Error = *Args_.Output + ": the output would replace the input " + input;
        return false;
      }
      if (!Args_.Overwrite) {
        Error = *Args_.Output + ": already exists (--overwrite replaces it)";
        return false;
      }
    }
  }
  bool shortened = false;
  try {
    Output = Profiles_ ? Build(Input.Name, Args_.Overwrite, &shortened) : TOutputOptions{};
  } catch (const std::exception& e) {
    Error = e.what();
    return false;
  }
  if (!name.empty()) {
    Output.FileName = name;
    shortened = false;
  } else if (!claimed.empty()) {
    Output.FileName = claimed;
    BatchName(Input.Name, shortened);
    if (const std::string input = InputNamed(claimed); !input.empty()) {
      Error = claimed + ": the output would replace the input " + input;
      return false;
    }
  }
  // Nothing is ever written through a folder, pipe, device or socket under a made name.
  if (const std::string kind = SpecialFileKind(Output.FileName); !kind.empty()) {
    Error = Output.FileName + " is " + kind + ", not a regular file: no output is written under that name";
    return false;
  }
  if (!claimed.empty() && name.empty() && !Args_.Overwrite && OnDisk(claimed)) {
    // A batch's name is its own whatever is on disk: a file there is an earlier output.
    Error = claimed + ": already exists (--skip-existing takes it as done when it is this input's complete output, "
                      "--overwrite replaces it)";
    return false;
  }
  if (shortened)
    Notice_ = "the output's name would be too long for the file system; shortened to " + Output.FileName;
  if (!OutputFolder_.empty() && name.empty()) {
    // A mirrored sub-folder is made as its first output is planned.
    std::error_code ec;
    const fs::path folder = fs::path(Output.FileName).parent_path();
    if (!fs::is_directory(folder, ec) && !fs::create_directories(folder, ec) && ec) {
      Error = folder.string() + ": " + ec.message();
      return false;
    }
  }
  Output.ExtOptions = WithUserOptions(Output.ExtOptions, UserOptions_);
  // The mark of the input first, so that a later --skip-existing knows this output's source.
  const std::optional<TSourceMark> mark = Input.Local ? MarkOfFile(Args_.BatchRoot, Input.Name) : std::nullopt;
  Output.Comment = mark ? MarkLine(*mark, MetaTextSize - 1) : std::string();
  if (UserComment_)
    Output.Comment = Output.Comment.empty() ? *UserComment_ : CommentWith(Output.Comment, *UserComment_, MetaTextSize);
  Claimed_.insert(Output.FileName);
  return true;
}

std::vector<std::string> TOutputPlanner::WithoutOutputs(const std::vector<std::string>& Files) const {
  struct stat named {};
  const bool hasNamed = Args_.Output && stat(AbsolutePath(*Args_.Output).c_str(), &named) == 0;
  // Every output name of a source S is BASE(S) + "_(new)" or "_(new_N)" + EXT, BASE(S)
  // being its output folder and its name without the extension.
  const std::string ext = Extension();
  std::set<std::string> bases;
  if (!ext.empty())
    for (const std::string& source : Files) {
      // As Build names it: a name too long for the file system cut.
      bool shortened = false;
      const std::string file = FittedSource(source, OutputFolder_.empty() ? "" : FolderFor(source), shortened);
      const size_t slash = file.rfind('/'), dot = file.rfind('.');
      const size_t start = slash == std::string::npos ? 0 : slash + 1;
      const std::string stem = file.substr(start, dot != std::string::npos && dot > start ? dot - start : std::string::npos);
      bases.insert((OutputFolder_.empty() ? file.substr(0, start) : FolderFor(file)) + stem);
    }
  const auto baseOf = [&](const std::string& File) -> std::optional<std::string> {
    if (ext.empty() || File.size() <= ext.size() || File.compare(File.size() - ext.size(), ext.size(), ext) != 0)
      return std::nullopt;
    std::string rest = File.substr(0, File.size() - ext.size());
    if (rest.size() > 6 && rest.compare(rest.size() - 6, 6, "_(new)") == 0) return rest.substr(0, rest.size() - 6);
    const size_t mark = rest.rfind("_(new_");
    if (mark == std::string::npos || rest.back() != ')' || mark + 7 >= rest.size()) return std::nullopt;
    const std::string number = rest.substr(mark + 6, rest.size() - mark - 7);
    if (number.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return rest.substr(0, mark);
  };
  // And a batch's name of each file.
  std::set<std::string> batchNames;
  if (!ext.empty())
    for (const std::string& file : Files) {
      bool shortened = false;
      batchNames.insert(BatchName(file, shortened));
    }
  std::vector<std::string> kept;
  for (const std::string& file : Files) {
    if (batchNames.count(file)) continue;
    if (const std::optional<std::string> base = baseOf(file); base && bases.count(*base)) continue;
    struct stat st {};
    if (hasNamed && stat(file.c_str(), &st) == 0 && st.st_dev == named.st_dev && st.st_ino == named.st_ino) continue;
    kept.push_back(file);
  }
  return kept;
}

}  // namespace cli
