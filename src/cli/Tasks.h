#pragma once
// From the arguments to the records of each task: which inputs may be opened at all,
// and the output record of each input (the profile with the adjusted values, or the
// bare record of --raw), with its output file name.
#include <sys/types.h>

#include <map>
#include <optional>
#include <set>
#include <string>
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

// The output records of one run. With a profile, the profile's values, the adjusted
// ones on top, and the profile's naming rule: an output is never named after an input of
// the run, another output of the run, or a file another conversion is writing; without
// --overwrite, nor after any file on disk. With --raw, the record's defaults. -O lines go
// into ExtOptions. Nothing is written to disk here.
class TOutputPlanner {
 public:
  // Profiles null means --raw.
  TOutputPlanner(const TArguments& Args, const profiles::TConvertOptions* Profiles, int Profile);

  // The checks that concern every input alike: values the profile fixes, an output
  // folder that is no folder (bad arguments), stored values the profile cannot use.
  std::string CheckArguments() const;
  std::string CheckProfile() const;

  // With --skip-existing: the output the naming rule gives Input when no file on disk is
  // in the way (the name an earlier run of the same command wrote) is there under its
  // final name. It is then claimed, so later inputs are named as in that earlier run.
  bool OutputExists(const TInputCheck& Input, std::string& Existing);
  // Claims the name the rule gives an input that another shard converts, so that every
  // shard names its outputs as one whole run would. The name, or empty.
  std::string ClaimPlanned(const TInputCheck& Input);

  // The output record of one input; false with Error set when it cannot have one.
  bool Plan(const TInputCheck& Input, TOutputOptions& Output, std::string& Error);

 private:
  struct TIdentity {
    dev_t Device;
    ino_t Inode;
    auto operator<=>(const TIdentity&) const = default;
  };
  TOutputOptions Build(const std::string& Source, bool ClaimedOnly) const;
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
  std::map<TIdentity, std::string> Inputs_;  // every input of the run that is on disk
};

}  // namespace cli
