#pragma once
// The command line of tessavid-cli: parsing into a plain record, and the checks that
// need nothing but the arguments themselves. Any error here is a bad argument (exit 2).
#include <optional>
#include <string>
#include <vector>

#include "cli/Batch.h"

namespace cli {

inline constexpr const char* ProgramName = "tessavid-cli";

enum class TAction { Convert, Help, Version, ListProfiles, Probe };

// The component's log levels by ordinal: quiet, error, info, debug, all.
inline constexpr int LogQuiet = 0, LogError = 1, LogInfo = 2, LogDebug = 3, LogAll = 4;
inline constexpr int DefaultLogLevel = LogError;
inline constexpr int MaxQuality = 255;  // above every encoder's scale; the profile's range decides

struct TArguments {
  TAction Action = TAction::Convert;
  std::vector<std::string> Inputs;

  // The profile and its adjustable values; unset keeps the profile's own.
  std::optional<std::string> Profile;  // index or title
  std::optional<std::string> FrameSize;  // "WxH"
  std::optional<int> VideoBitrate;       // kbit/s
  std::optional<std::string> FrameRate;  // "25", "23.976", "30000/1001"
  std::optional<int> AudioBitrate;       // kbit/s
  std::optional<int> SampleRate;         // Hz
  std::optional<int> Channels;           // 1 or 2
  std::optional<int> Quality;            // constant quality, the encoder's scale

  std::optional<std::string> OutputFolder;
  std::optional<std::string> Output;  // -o, one input only
  bool Overwrite = false;
  bool Raw = false;
  std::vector<std::string> OutputOptions;  // "NAME=VALUE", one engine option each
  std::vector<std::string> InputOptions;

  bool SkipExisting = false;      // an input whose planned output exists is not converted
  std::optional<TShard> Shard;    // only the inputs of this shard
  bool Recursive = false;         // folders among the inputs give the media files under them

  // Set by the run, not parsed: the folder that holds every input (or every -r folder),
  // which shards and mirrored output folders are relative to.
  std::string BatchRoot;

  int Jobs = 1;
  std::optional<int> LogLevel;  // ordinal; unset: DefaultLogLevel, or quiet with Quiet
  bool Quiet = false;

  std::string ProbeFile;
  bool Json = false;

  int EffectiveLogLevel() const { return LogLevel ? *LogLevel : Quiet ? LogQuiet : DefaultLogLevel; }
  // One of the profile's adjustable values was given.
  bool AdjustsProfile() const {
    return FrameSize || VideoBitrate || FrameRate || AudioBitrate || SampleRate || Channels || Quality;
  }
};

struct TParseResult {
  TArguments Args;
  std::string Error;  // empty when the arguments are usable
  bool Ok() const { return Error.empty(); }
};

// Argv without the program name.
TParseResult ParseArguments(const std::vector<std::string>& Argv);

// Value checks, each giving the parsed value or nothing.
std::optional<int> ParseCount(const std::string& Text, int Max);  // 1..Max, decimal digits only
bool IsFrameSize(const std::string& Text);                         // "WxH", both 1..16384
bool IsFrameRate(const std::string& Text);                         // decimal or N/D, above 0, at most 1000
bool IsEngineOption(const std::string& Text);                      // "NAME=VALUE" on one line
std::optional<int> ParseLogLevel(const std::string& Text);

// The profile chosen by -p: a number is an index, anything else a title (ignoring
// letter case); no -p takes Selected. -1 with Error set when there is none such.
int ResolveProfile(const std::vector<std::string>& Titles, int Selected, const std::optional<std::string>& Choice,
                   std::string& Error);

std::string HelpText();
std::string VersionText();

}  // namespace cli
