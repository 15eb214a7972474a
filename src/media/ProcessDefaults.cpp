#include "media/ProcessDefaults.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>

namespace media {

namespace {

bool UserTunedMmapThreshold() {
  if (std::getenv("MALLOC_MMAP_THRESHOLD_")) return true;
  const char* Tunables = std::getenv("GLIBC_TUNABLES");
  return Tunables && std::strstr(Tunables, "glibc.malloc.mmap_threshold");
}

}  // namespace

void SetProcessDefaults() {
  setenv("SVT_LOG", "1", 0);
  // Pictures and codec buffers of a megabyte and more go back to the system when freed.
  // By default the threshold grows with each such block freed, and 4K pictures then pile
  // up in the threads' heaps (a 4K conversion peaked 30 MiB higher, and no slower for it
  // at 1080p).
  if (!UserTunedMmapThreshold()) mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

}  // namespace media
