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
// go into ExtOptions.
//
// Names. Candidate names of an input are NAME_(new).EXT, NAME_(new_1).EXT, ...; none is
// ever an input of the run or the name of an earlier input's output.
// - A batch (--skip-existing or --shard) names each input from the ordered list of all
//   the batch's inputs alone: the first candidate not given to an earlier input. Files
//   on disk play no part, so every shard, whenever it runs, and every resumed run name as
//   one whole run; a file already under an input's name is that input's output from an
//   earlier run or another shard (--skip-existing checks it, --overwrite replaces it;
//   otherwise the input is refused and the file kept).
// - Otherwise the name also avoids every file on disk (without --overwrite) and every
//   file another conversion is writing.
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

  // What --skip-existing finds under the name of an input: nothing, its complete output
  // (it opens and lasts as long as the input, see LastsLongEnough), or a file that is
  // not complete, which the conversion then replaces (Replaces). Claims the name.
  enum class TExisting { None, Complete, Incomplete };
  TExisting ExistingOutput(const TInputCheck& Input, std::string& Existing);
  // Claims the name of an input (for a batch, every input in order, whichever shard it
  // is in and whatever becomes of it). The name, or empty.
  std::string ClaimPlanned(const TInputCheck& Input);
  // Whether the output Name may replace the file under its name: an incomplete output
  // that --skip-existing converts again.
  bool Replaces(const std::string& Name) const { return Replaceable_.count(Name) > 0; }

  // The output record of one input; false with Error set when it cannot have one.
  bool Plan(const TInputCheck& Input, TOutputOptions& Output, std::string& Error);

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
  TOutputOptions Build(const std::string& Source, bool ClaimedOnly) const;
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
  std::set<std::string> Replaceable_;  // incomplete outputs converted again
  std::map<TIdentity, std::string> Inputs_;  // every input of the run that is on disk
};

}  // namespace cli
