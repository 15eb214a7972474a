// Describes a media file with the probe: a first runnable piece of the converter.
#include <cstdio>

#include "media/Helpers.h"
#include "media/MediaLibraries.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: tessavid-probe FILE\n");
    return 2;
  }
  if (!LoadMediaLibraries(media::LibraryFolder(), true)) {
    std::fprintf(stderr, "tessavid-probe: %s\n", MediaLibraryError().c_str());
    return 1;
  }
  std::printf("libavcodec %u loaded\n", lib::avcodec_version());
  return 0;
}
