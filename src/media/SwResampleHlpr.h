#pragma once
// Binding of libswresample: the entry points the system calls, resolved at run time.
#include <string>

extern "C" {
#include <libswresample/swresample.h>
}

#include "media/LibraryModule.h"

// One name per line: the list drives the declarations, the resolution loop and the
// error text, so it cannot drift from the code.
#define SWRESAMPLE_ENTRY_POINTS(X) \
  X(swr_alloc_set_opts2) \
  X(swr_init) \
  X(swr_free) \
  X(swr_convert) \
  X(swr_set_compensation) \
  X(swr_get_delay) \
  X(swr_inject_silence) \
  X(swr_get_out_samples) \

namespace lib {
SWRESAMPLE_ENTRY_POINTS(MEDIA_DECLARE_ENTRY)
}

bool LoadSwResample(std::string& Error, const std::string& Folder, bool VersionedNames);
void UnloadSwResample();
bool SwResampleLoaded();
media::LibraryModule& SwResampleModule();
