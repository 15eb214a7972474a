#include "cli/Tasks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "engine/StagedOutput.h"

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

}  // namespace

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

std::string AbsolutePath(const std::string& Path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(Path, ec);
  return ec ? Path : absolute.lexically_normal().string();
}

TOutputPlanner::TOutputPlanner(const TArguments& Args, const profiles::TConvertOptions* Profiles, int Profile)
    : Args_(Args), Profile_(Profile) {
  if (Profiles) {
    Profiles_ = *Profiles;
    Profiles_->SelectProfile(Profile);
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
}

std::string TOutputPlanner::InputNamed(const std::string& Name) const {
  struct stat st {};
  if (Inputs_.empty() || stat(Name.c_str(), &st) != 0) return {};
  const auto at = Inputs_.find(TIdentity{st.st_dev, st.st_ino});
  return at == Inputs_.end() ? std::string() : at->second;
}

std::string TOutputPlanner::CheckArguments() const {
  if (!OutputFolder_.empty()) {
    struct stat st {};
    if (stat(OutputFolder_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return "--output-folder: '" + *Args_.OutputFolder + "' is not a folder";
  }
  if (Profiles_ && !Profiles_->Editable()) {
    for (const TFixedValue& fixed : FixedValues)
      if (fixed.Given(Args_))
        return std::string(fixed.Option) + ": profile " + std::to_string(Profile_) + " (" +
               Profiles_->Titles()[size_t(Profile_)] + ") has a fixed " + fixed.What;
  }
  return {};
}

std::string TOutputPlanner::CheckProfile() const {
  if (!Profiles_) return {};
  try {
    Build("/source.avi", true);
  } catch (const std::exception& e) {
    return "profile " + std::to_string(Profile_) + " (" + Profiles_->Titles()[size_t(Profile_)] +
           ") holds a value that is not one of its choices: " + e.what();
  }
  return {};
}

// The profile's record for Source. Each list the command line sets is given a choice
// first, so that a stored value that is no choice does not stand in the way.
TOutputOptions TOutputPlanner::Build(const std::string& Source, bool ClaimedOnly) const {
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
  const auto exists = [&](const std::string& Name) {
    if (Claimed_.count(Name) > 0) return true;
    return (!ClaimedOnly && profiles::FileExistsOnDisk(Name)) || !InputNamed(Name).empty() ||
           !InputNamed(engine_io::PartName(Name)).empty() || engine_io::BeingWritten(Name);
  };
  TOutputOptions O = options.BuildOutputOptions({Source, ""}, exists);
  Adjust(O);
  return O;
}

void TOutputPlanner::Adjust(TOutputOptions& O) const {
  if (Args_.FrameSize) {
    const size_t x = Args_.FrameSize->find_first_of("xX");
    O.FrameSize = Args_.FrameSize->substr(0, x) + "x" + Args_.FrameSize->substr(x + 1);
  }
  if (Args_.VideoBitrate) O.VideoBitrate = *Args_.VideoBitrate * 1000;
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
  if (!Input.Ok || (!Input.Local && !Args_.Output && OutputFolder_.empty())) return {};
  std::string name;
  try {
    name = Args_.Output ? AbsolutePath(*Args_.Output) : Profiles_ ? Build(Input.Name, true).FileName : "";
  } catch (const std::exception&) {
    return {};  // the conversion says why
  }
  if (!name.empty()) Claimed_.insert(name);
  return name;
}

bool TOutputPlanner::OutputExists(const TInputCheck& Input, std::string& Existing) {
  Existing = ClaimPlanned(Input);
  struct stat st {};
  if (Existing.empty() || stat(Existing.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    // Not there: the conversion plans the name again, from what is on disk.
    Claimed_.erase(Existing);
    return false;
  }
  return true;
}

bool TOutputPlanner::Plan(const TInputCheck& Input, TOutputOptions& Output, std::string& Error) {
  if (!Input.Local && !Args_.Output && OutputFolder_.empty()) {
    Error = "not a file on disk: name its output with -o or --output-folder";
    return false;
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
  try {
    Output = Profiles_ ? Build(Input.Name, Args_.Overwrite) : TOutputOptions{};
  } catch (const std::exception& e) {
    Error = e.what();
    return false;
  }
  if (!name.empty()) Output.FileName = name;
  if (!OutputFolder_.empty() && name.empty()) {
    // A mirrored sub-folder is made as its first output is planned.
    std::error_code ec;
    const fs::path folder = fs::path(Output.FileName).parent_path();
    if (!fs::is_directory(folder, ec) && !fs::create_directories(folder, ec) && ec) {
      Error = folder.string() + ": " + ec.message();
      return false;
    }
  }
  Output.ExtOptions = OptionLines(Args_.OutputOptions);
  Claimed_.insert(Output.FileName);
  return true;
}

}  // namespace cli
