#pragma once
// What tessavid-cli does with parsed arguments: list the profiles, describe a file, or
// convert the inputs with the conversion component.
#include "cli/Arguments.h"

namespace cli {

// The exit status: 0 every task finished, 1 a task failed or was refused (or nothing
// could be done), 2 bad arguments, 128 + the signal number when stopped by SIGINT,
// SIGTERM or SIGHUP.
int Run(const TArguments& Args);

}  // namespace cli
