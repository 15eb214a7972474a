#pragma once
// Building blocks of a picture filter graph, shared by the filter chain and the band tone
// mapper.
#include <string>

#include "media/AVFilterHlpr.h"
#include "media/AVUtilHlpr.h"

namespace filter_graph {

// A buffer source "src" in Graph with Arguments (size, format, time base ...); null on failure.
AVFilterContext* PictureSource(AVFilterGraph& Graph, const std::string& Arguments);
// Adds filter Name with Arguments (none when empty) to Graph, fed by Last, which then
// becomes it; false when the filter is missing or refuses.
bool Append(AVFilterGraph& Graph, AVFilterContext*& Last, const char* Name, const std::string& Arguments);
// A buffer sink "out" in Graph that takes pictures of Format only (negotiation converts
// into it), or of any format for AV_PIX_FMT_NONE; null on failure.
AVFilterContext* PictureSink(AVFilterGraph& Graph, AVPixelFormat Format);

}  // namespace filter_graph
