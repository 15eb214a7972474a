#pragma once
// Binding of libswscale: the entry points the system calls, resolved at run time.
#include <string>

extern "C" {
#include <libswscale/swscale.h>
}

#include "media/LibraryModule.h"

// The entry-point list (SWSCALE_ENTRY_POINTS) lives in its own header; add new
// names there.
#include "media/SwScaleEntryPoints.h"

namespace lib {
SWSCALE_ENTRY_POINTS(MEDIA_DECLARE_ENTRY)
}

bool LoadSwScale(std::string& Error, const std::string& Folder, bool VersionedNames);
void UnloadSwScale();
bool SwScaleLoaded();
media::LibraryModule& SwScaleModule();
