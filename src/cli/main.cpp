// tessavid-cli: converts media files with the output profiles of Tessavid from a
// terminal or a script.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "cli/Arguments.h"
#include "cli/Runner.h"
#include "component/OpenFileLimit.h"
#include "media/ProcessDefaults.h"

int main(int argc, char** argv) {
  // Before any thread; a recursive batch over a thousand files must not meet the soft
  // open-file limit.
  media::SetProcessDefaults();
  open_files::RaiseLimit();
  const cli::TParseResult parsed = cli::ParseArguments(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.Ok()) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", cli::ProgramName, parsed.Error.c_str(),
                 cli::ProgramName);
    return 2;
  }
  switch (parsed.Args.Action) {
    case cli::TAction::Help:
      std::fputs(cli::HelpText().c_str(), stdout);
      return 0;
    case cli::TAction::Version:
      std::fputs(cli::VersionText().c_str(), stdout);
      return 0;
    default:
      break;
  }
  try {
    return cli::Run(parsed.Args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", cli::ProgramName, e.what());
    return 1;
  }
}
