// Describes a media file: the container's format, duration, size and bit rate, then
// each stream, as "key: value" lines on standard output.
#include <cstdio>
#include <exception>

#include "media/AVProbe.h"
#include "media/Helpers.h"
#include "media/LogLevels.h"
#include "media/MediaLibraries.h"
#include "media/ProbeReport.h"

namespace {

int Fail(const std::string& Text) {
  std::fprintf(stderr, "tessavid-probe: %s\n", Text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tessavid-probe FILE\n");
    return 2;
  }
  if (!LoadMediaLibraries(media::LibraryFolder(), true)) return Fail(MediaLibraryError());
  media::SetLibraryLogLevel(0);  // the demuxers' warnings would drown the report

  try {
    TAVProbe probe;
    if (!probe.LoadFile(argv[1])) return Fail(probe.LastError());
    std::fputs(media::ProbeReport(probe).c_str(), stdout);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  return 0;
}
