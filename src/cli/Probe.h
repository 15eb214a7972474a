#pragma once
// --probe: what the media probe finds in one file, as "key: value" lines or as JSON.
#include <string>

class TCustomAVProbe;

namespace cli {

// Opens Argument with Probe (a local file through the file protocol, by its absolute
// path) and gives its description; false with Error set when it cannot be described.
bool DescribeFile(TCustomAVProbe& Probe, const std::string& Argument, bool Json, std::string& Report,
                  std::string& Error);

}  // namespace cli
