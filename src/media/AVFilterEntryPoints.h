#pragma once
// The libavfilter entry points the system calls, one name per line. This one list
// drives the declarations, the resolution loop and the error text (AVFilterHlpr.h), so
// it cannot drift from the code. Plain C with no library headers, so that a test can
// build a stand-in library from it.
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

