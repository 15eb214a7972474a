#pragma once
// A plain-text description of a probed file: "key: value" lines for the container,
// then one indented block per stream.
#include <string>

class TCustomAVProbe;

namespace media {

// Empty when the probe has nothing loaded.
std::string ProbeReport(const TCustomAVProbe& Probe);

}  // namespace media
