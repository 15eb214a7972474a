#pragma once
// Binding of libswresample: the entry points the system calls, resolved at run time.
#include <string>

extern "C" {
#include <libswresample/swresample.h>
}

#include "media/LibraryModule.h"

// The entry-point list (SWRESAMPLE_ENTRY_POINTS) lives in its own header; add new
// names there.
#include "media/SwResampleEntryPoints.h"

namespace lib {
SWRESAMPLE_ENTRY_POINTS(MEDIA_DECLARE_ENTRY)
}

bool LoadSwResample(std::string& Error, const std::string& Folder, bool VersionedNames);
void UnloadSwResample();
bool SwResampleLoaded();
media::LibraryModule& SwResampleModule();
