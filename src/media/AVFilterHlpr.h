#pragma once
// Binding of libavfilter: the entry points the system calls, resolved at run time.
#include <string>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersrc.h>
#include <libavfilter/buffersink.h>
}

#include "media/LibraryModule.h"

// The entry-point list (AVFILTER_ENTRY_POINTS) lives in its own header; add new
// names there.
#include "media/AVFilterEntryPoints.h"

namespace lib {
AVFILTER_ENTRY_POINTS(MEDIA_DECLARE_ENTRY)
}

bool LoadAVFilter(std::string& Error, const std::string& Folder, bool VersionedNames, bool RegisterAll);
void UnloadAVFilter();
bool AVFilterLoaded();
media::LibraryModule& AVFilterModule();
