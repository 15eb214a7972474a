#pragma once
// Binding of libswscale: the entry points the system calls, resolved at run time.
#include <string>

extern "C" {
#include <libswscale/swscale.h>
}

#include "media/LibraryModule.h"

// One name per line: the list drives the declarations, the resolution loop and the
// error text, so it cannot drift from the code.
#define SWSCALE_ENTRY_POINTS(X) \
  X(sws_getContext) \
  X(sws_freeContext) \
  X(sws_scale) \
  X(sws_getCachedContext) \

namespace lib {
SWSCALE_ENTRY_POINTS(MEDIA_DECLARE_ENTRY)
}

bool LoadSwScale(std::string& Error, const std::string& Folder, bool VersionedNames);
void UnloadSwScale();
bool SwScaleLoaded();
media::LibraryModule& SwScaleModule();
