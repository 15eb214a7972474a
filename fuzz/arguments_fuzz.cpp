// The command line of tessavid-cli: the input is its arguments separated by NUL bytes.
// A parse either fails with a message or gives a record whose every value passed its own
// check; the profile choice resolves against the shipped titles; the batch root of
// absolute inputs holds each of them.
#include <filesystem>

#include "FuzzSupport.h"
#include "cli/Arguments.h"
#include "cli/Batch.h"

namespace {

const std::vector<std::string> kTitles = {"MP4 (MPEG-4 + AAC)", "iPod", "AVI (DivX)", "MP4 H.264 + AAC",
                                          "WebM VP9 + Opus"};

void CheckValues(const cli::TArguments& A) {
  if (A.FrameSize) FUZZ_CHECK(cli::IsFrameSize(*A.FrameSize));
  if (A.FrameRate) FUZZ_CHECK(cli::IsFrameRate(*A.FrameRate));
  for (const auto* options : {&A.InputOptions, &A.OutputOptions})
    for (const std::string& option : *options) FUZZ_CHECK(cli::IsEngineOption(option));
  if (A.Shard) FUZZ_CHECK(A.Shard->Index >= 0 && A.Shard->Index < A.Shard->Count);
  FUZZ_CHECK(A.Jobs >= 1 && A.Jobs <= 64);
  const int level = A.EffectiveLogLevel();
  FUZZ_CHECK(level >= cli::LogQuiet && level <= cli::LogAll);
  if (A.Action == cli::TAction::Convert) FUZZ_CHECK(!A.Inputs.empty());
}

void CheckBatchRoot(const std::vector<std::string>& Inputs) {
  std::vector<std::string> paths;
  for (const std::string& input : Inputs) {
    if (input.empty() || input[0] != '/' || input.find('\0') != std::string::npos) continue;
    std::string path = std::filesystem::path(input).lexically_normal().string();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path == "/") continue;  // a folder, not a file
    paths.push_back(path);
  }
  if (paths.empty()) return;
  const std::string root = cli::CommonFolder(paths, std::vector<bool>(paths.size(), false));
  for (const std::string& path : paths) {
    const std::string relative = cli::RelativeTo(root, path);
    FUZZ_CHECK(!relative.empty() && relative[0] != '/');
    if (const std::optional<cli::TShard> shard = cli::ParseShard("1/3")) (void)cli::InShard(relative, *shard);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::vector<std::string> argv = fuzz::Split(fuzz::Text(Data, Size), '\0', 256);
  const cli::TParseResult parsed = cli::ParseArguments(argv);
  if (parsed.Ok()) {
    CheckValues(parsed.Args);
    std::string error;
    const int profile = cli::ResolveProfile(kTitles, 0, parsed.Args.Profile, error);
    FUZZ_CHECK(profile == -1 ? !error.empty() : profile < int(kTitles.size()));
    CheckBatchRoot(parsed.Args.Inputs);
  } else {
    FUZZ_CHECK(!parsed.Error.empty());
  }
  // Each argument through each value check, as a value of any option could be.
  for (const std::string& arg : argv) {
    (void)cli::ParseCount(arg, 1000000);
    (void)cli::IsFrameSize(arg);
    (void)cli::IsFrameRate(arg);
    (void)cli::ParseLogLevel(arg);
    (void)cli::ParseShard(arg);
  }
  return 0;
}
