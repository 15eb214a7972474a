// The check of the command line's engine options before any task is made: each input
// line is the value of one -I ("-I" before it) or -O ("-O" before it, or nothing) option.
// The check ends with a message or with none, and leaves the library's log level as it
// found it.
#include "FuzzSupport.h"
#include "cli/Arguments.h"
#include "cli/OptionCheck.h"
#include "media/LogLevels.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  fuzz::LoadMediaLibrariesOnce();
  std::vector<std::string> input, output;
  for (std::string line : fuzz::Split(fuzz::Text(Data, Size), '\n', 16)) {
    std::vector<std::string>* side = &output;
    if (line.rfind("-I", 0) == 0 || line.rfind("-O", 0) == 0) {
      side = line[1] == 'I' ? &input : &output;
      line.erase(0, line.size() > 2 && line[2] == ' ' ? 3 : 2);
    }
    // Only what the argument parser lets through reaches the check.
    if (cli::IsEngineOption(line)) side->push_back(line);
  }
  const int level = media::GetLibraryLogLevel();
  (void)cli::CheckEngineOptions(input, output);
  FUZZ_CHECK(media::GetLibraryLogLevel() == level);
  return 0;
}
