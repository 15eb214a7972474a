#pragma once
// Binding of libavutil: the entry points the system calls, resolved at run time.
#include <string>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
#include <libavutil/frame.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libavutil/imgutils.h>
#include <libavutil/samplefmt.h>
#include <libavutil/pixdesc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/parseutils.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/time.h>
}

#include "media/LibraryModule.h"

// The entry-point list (AVUTIL_ENTRY_POINTS) lives in its own header; add new
// names there.
#include "media/AVUtilEntryPoints.h"

namespace lib {
AVUTIL_ENTRY_POINTS(MEDIA_DECLARE_ENTRY)
}

bool LoadAVUtil(std::string& Error, const std::string& Folder, bool VersionedNames);
void UnloadAVUtil();
bool AVUtilLoaded();
media::LibraryModule& AVUtilModule();
