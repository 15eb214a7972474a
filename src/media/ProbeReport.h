#pragma once
// A description of a probed file: as plain text, "key: value" lines for the container,
// then one indented block per stream; or the same facts as a JSON object.
#include <string>

class TCustomAVProbe;

namespace media {

// Empty when the probe has nothing loaded.
std::string ProbeReport(const TCustomAVProbe& Probe);

// The same keys as one JSON object, streams in an array "streams" of objects that also
// carry their "index". Numbers (duration in seconds, sizes, rates, channels) are JSON
// numbers, "unknown" is null, frame rates and frame sizes ("320x240") stay texts.
// Empty when the probe has nothing loaded.
std::string ProbeReportJson(const TCustomAVProbe& Probe);

// Text as a JSON string literal, quotes included; bytes that are not UTF-8 become U+FFFD.
std::string JsonString(const std::string& Text);

}  // namespace media
