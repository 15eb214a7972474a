#pragma once
// Binding of libavfilter: the entry points the system calls, resolved at run time.
#include <string>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersrc.h>
#include <libavfilter/buffersink.h>
}

#include "media/LibraryModule.h"

// One name per line: the list drives the declarations, the resolution loop and the
// error text, so it cannot drift from the code.
#define AVFILTER_ENTRY_POINTS(X) \
  X(avfilter_get_by_name) \
  X(avfilter_graph_alloc) \
  X(avfilter_graph_free) \
  X(avfilter_graph_create_filter) \
  X(avfilter_graph_parse_ptr) \
  X(avfilter_graph_config) \
  X(av_buffersrc_add_frame_flags) \
  X(av_buffersink_get_frame) \
  X(avfilter_inout_alloc) \
  X(avfilter_inout_free) \
  X(avfilter_graph_alloc_filter) \
  X(avfilter_init_str) \
  X(avfilter_link) \
  X(av_buffersink_get_time_base) \
  X(av_buffersink_get_w) \
  X(av_buffersink_get_h) \
  X(av_buffersrc_close) \

namespace lib {
AVFILTER_ENTRY_POINTS(MEDIA_DECLARE_ENTRY)
}

bool LoadAVFilter(std::string& Error, const std::string& Folder, bool VersionedNames, bool RegisterAll);
void UnloadAVFilter();
bool AVFilterLoaded();
media::LibraryModule& AVFilterModule();
