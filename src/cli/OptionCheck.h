#pragma once
// The engine options of -I and -O, checked once the media libraries are loaded and
// before any task is made. The engine itself passes over a name that nothing knows; on
// the command line such a name, and a value that the engine or the library refuses, is
// a bad argument.
#include <string>
#include <vector>

namespace cli {

// Each text is "NAME=VALUE". A name is known when the engine's option table has it,
// when it is a generic codec, format or scaler option of the library (as the engine
// names them), or when an installed encoder or muxer has it as a private option
// (output only: the engine hands decoders and demuxers no private options). Input
// options must be decoding-side and output options encoding-side where the library
// marks it. Each side's values are tried in order on an engine of the check's own.
// The error text of the first option refused, -I before -O; empty when all are usable.
std::string CheckEngineOptions(const std::vector<std::string>& InputOptions,
                               const std::vector<std::string>& OutputOptions);

// Writes "tessavid-cli: Error" on standard error; returns the exit status of bad arguments.
int RefuseArguments(const std::string& Error);

}  // namespace cli
