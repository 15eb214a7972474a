#pragma once
// From the arguments to the records of each task: which inputs may be opened at all,
// and the output record of each input (the profile with the adjusted values, or the
// bare record of --raw), with its output file name.
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cli/Arguments.h"
#include "component/TaskOptions.h"
#include "profiles/VideoFormats.h"

namespace cli {

// An input argument as the component should get it.
struct TInputCheck {
  bool Ok = false;
  bool Local = false;  // a regular file on disk
  std::string Name;    // absolute path of a local file; otherwise the argument as it stands
  std::string Error;
};

// A regular file is named by its absolute path, so that a name such as "pipe:x" or
// "http:x" is read as the file it names. Directories, pipes, devices and sockets are
// refused here, before anything opens them. A name that is not on disk passes as it
// stands: the media library decides (a URL, or "No such file or directory").
TInputCheck CheckInput(const std::string& Argument);

// The engine options of -O or -I as the text of a record's ExtOptions.
std::string OptionLines(const std::vector<std::string>& Options);
// A profile's own engine option lines (ProfileLines) with the user's -O options added:
// a profile line stays unless the user gives an option of the same name, whose value then
// wins; the user's lines come after the profile's.
std::string WithUserOptions(const std::string& ProfileLines, const std::vector<std::string>& User);
// The name of an engine option line ("NAME=VALUE"), as the engine tells options apart.
std::string OptionName(const std::string& Line);

// A path made absolute (lexically), so that the library never reads it as a protocol.
std::string AbsolutePath(const std::string& Path);

// The length an output of an input of InputUs microseconds (-1: unknown) should have
// under the run's -I/-O options: the input less a start offset (ss), at most a duration
// limit (t). Nothing when it cannot be known (the input's length unknown, or an option
// such as a size or frame limit, a speed change or a dropped stream decides it).
std::optional<int64_t> ExpectedOutputUs(const TArguments& Args, int64_t InputUs);
// Whether an output of OutputUs lasts as long as ExpectedUs by the engine's own rule for
// a whole input (media::ReachesEnd): within two frames of FrameUs (the longer picture of
// input and output; 0 when neither has pictures). A longer one passes: a cut conversion
// is never longer.
bool LastsLongEnough(int64_t OutputUs, int64_t ExpectedUs, int64_t FrameUs);

// The output records of one run. With a profile, the profile's values, the adjusted
// ones on top, and the profile's naming rule; with --raw, the record's defaults. -O lines
// are added to the profile's own engine options (see WithUserOptions). Every output's
// comment begins with the mark of its input (see OutputMark.h).
//
// Names.
// - A batch (--skip-existing or --shard) names each input by itself alone: its whole file
//   name, "_(new)" and the profile's extension (see BatchFileName), in its output folder.
//   No other input and no file on disk moves that name, so every shard, whenever it runs,
//   and every resumed run name alike; a file already under it is checked by
//   --skip-existing (ExistingOutput), replaced by --overwrite, and otherwise kept, the
//   input refused.
// - Otherwise NAME_(new).EXT, NAME_(new_1).EXT, ...: the first that is no file on disk
//   (without --overwrite), no input of the run, no earlier output of the run and no file
//   another conversion is writing.
// A name longer than the file system takes is shortened, its extension kept (LastNotice
// says so). A name under which a folder, pipe, device or socket stands is refused.
// Nothing is written to disk here but the output folders.
class TOutputPlanner {
 public:
  // Profiles null means --raw.
  TOutputPlanner(const TArguments& Args, const profiles::TConvertOptions* Profiles, int Profile);

  // The checks that concern every input alike: values the profile fixes, an output
  // folder that is a file (bad arguments), stored values the profile cannot use. An
  // output folder that does not exist yet is created with its parents.
  std::string CheckArguments() const;
  std::string CheckProfile() const;

  // What --skip-existing finds under the output name of an input: nothing (or nothing it
  // may look at: an input, a special file), the input's complete output (it opens, names
  // this input in its mark and lasts as long as the input), or a file that is not (Reason
  // says why in plain words), which only --overwrite replaces. Claims the name.
  enum class TExisting { None, Complete, NotOurs };
  TExisting ExistingOutput(const TInputCheck& Input, std::string& Existing, std::string& Reason);
  // Claims the name of an input (for a batch, every input in order, whichever shard it
  // is in and whatever becomes of it). The name, or empty.
  std::string ClaimPlanned(const TInputCheck& Input);

  // The output record of one input; false with Error set when it cannot have one.
  bool Plan(const TInputCheck& Input, TOutputOptions& Output, std::string& Error);
  // What the last Plan has to tell beside the record (a shortened name), or empty.
  const std::string& LastNotice() const { return Notice_; }
  // Adds the source's own container comment after the mark, unless the user gave one.
  void AddSourceComment(TOutputOptions& Output, const std::string& SourceComment) const;

  // Files (absolute, lexically normal) less those that are the output of another of them
  // under any candidate name (or -o): what -r finds beside its sources after a run.
  std::vector<std::string> WithoutOutputs(const std::vector<std::string>& Files) const;

 private:
  struct TIdentity {
    dev_t Device;
    ino_t Inode;
    auto operator<=>(const TIdentity&) const = default;
  };
  bool Batch() const { return Args_.SkipExisting || bool(Args_.Shard); }
  // Shortened (when given) tells whether the name had to be cut to fit the file system.
  TOutputOptions Build(const std::string& Source, bool ClaimedOnly, bool* Shortened = nullptr) const;
  // A batch's output name of Source (see the class); Shortened when it had to be cut.
  std::string BatchName(const std::string& Source, bool& Shortened) const;
  // The file name Build gives Source's outputs for a non-batch run: Source itself, or
  // Source with its name cut so that every numbered output name fits the file system.
  std::string FittedSource(const std::string& Source, const std::string& Folder, bool& Shortened) const;
  // The profile's output extension; empty for --raw.
  std::string Extension() const;
  profiles::TConvertOptions Options(const std::string& Source) const;
  // The output folder of Source: OutputFolder_, with -r and its sub-folder under the batch root.
  std::string FolderFor(const std::string& Source) const;
  void Adjust(TOutputOptions& O) const;
  // The input of this run that Name is (by identity on disk), or empty.
  std::string InputNamed(const std::string& Name) const;

  const TArguments Args_;  // a copy: the planner may outlive the parsed arguments
  std::optional<profiles::TConvertOptions> Profiles_;
  int Profile_;
  std::string OutputFolder_;  // absolute, with a trailing "/"; empty: beside the source
  std::set<std::string> Claimed_;  // the outputs of this run so far
  // The input whose name a batch has claimed and not planned yet, with that name.
  std::optional<std::pair<std::string, std::string>> Pending_;
  std::optional<std::string> Ext_;  // the profile's output extension, once known
  std::string Notice_;
  std::optional<std::string> UserComment_;  // -O comment=..., written after the mark
  std::vector<std::string> UserOptions_;    // -O lines other than the comment
  std::map<TIdentity, std::string> Inputs_;  // every input of the run that is on disk
};

}  // namespace cli
