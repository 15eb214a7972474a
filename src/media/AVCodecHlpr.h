#pragma once
// Binding of libavcodec: the entry points the system calls, resolved at run time.
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
}

#include "media/LibraryModule.h"

// The entry-point list (AVCODEC_ENTRY_POINTS) lives in its own header; add new
// names there.
#include "media/AVCodecEntryPoints.h"

namespace lib {
AVCODEC_ENTRY_POINTS(MEDIA_DECLARE_ENTRY)
}

bool LoadAVCodec(std::string& Error, const std::string& Folder, bool VersionedNames, bool RegisterAll);
void UnloadAVCodec();
bool AVCodecLoaded();
media::LibraryModule& AVCodecModule();
