#pragma once
// Binding of libavcodec: the entry points the system calls, resolved at run time.
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
}

#include "media/LibraryModule.h"

// One name per line: the list drives the declarations, the resolution loop and the
// error text, so it cannot drift from the code.
#define AVCODEC_ENTRY_POINTS(X) \
  X(avcodec_version) \
  X(avcodec_get_name) \
  X(av_packet_alloc) \
  X(av_packet_free) \
  X(av_packet_unref) \
  X(avcodec_free_context) \
  X(av_bsf_free) \
  X(avcodec_alloc_context3) \
  X(avcodec_parameters_to_context) \
  X(avcodec_parameters_from_context) \
  X(avcodec_find_decoder) \
  X(avcodec_find_encoder) \

namespace lib {
AVCODEC_ENTRY_POINTS(MEDIA_DECLARE_ENTRY)
}

bool LoadAVCodec(std::string& Error, const std::string& Folder, bool VersionedNames, bool RegisterAll);
void UnloadAVCodec();
bool AVCodecLoaded();
media::LibraryModule& AVCodecModule();
