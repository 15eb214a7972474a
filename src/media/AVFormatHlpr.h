#pragma once
// Binding of libavformat: the entry points the system calls, resolved at run time.
#include <string>

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
}

#include "media/LibraryModule.h"

// One name per line: the list drives the declarations, the resolution loop and the
// error text, so it cannot drift from the code.
#define AVFORMAT_ENTRY_POINTS(X) \
  X(avformat_alloc_context) \
  X(avformat_open_input) \
  X(avformat_find_stream_info) \
  X(avformat_close_input) \
  X(av_find_input_format) \
  X(avio_size) \

namespace lib {
AVFORMAT_ENTRY_POINTS(MEDIA_DECLARE_ENTRY)
}

bool LoadAVFormat(std::string& Error, const std::string& Folder, bool VersionedNames, bool RegisterAll);
void UnloadAVFormat();
bool AVFormatLoaded();
media::LibraryModule& AVFormatModule();
