#pragma once
// Binding of libavformat: the entry points the system calls, resolved at run time.
#include <string>

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
}

#include "media/LibraryModule.h"

// The entry-point list (AVFORMAT_ENTRY_POINTS) lives in its own header; add new
// names there.
#include "media/AVFormatEntryPoints.h"

namespace lib {
AVFORMAT_ENTRY_POINTS(MEDIA_DECLARE_ENTRY)
}

bool LoadAVFormat(std::string& Error, const std::string& Folder, bool VersionedNames, bool RegisterAll);
void UnloadAVFormat();
bool AVFormatLoaded();
media::LibraryModule& AVFormatModule();
