/*
 * Builds picture filter graphs from FFmpeg's buffer source, named filters and buffer sink. A
 * caller makes the source, passes the same Last pointer to each Append, which links the new filter
 * after it and moves Last onward, then links Last to the sink. Failure gives null or false, and
 * filters already created stay in Graph.
 */
#include "engine/FilterGraph.h"

namespace filter_graph {

AVFilterContext* PictureSource(AVFilterGraph& Graph, const std::string& Arguments) {
  AVFilterContext* Source = nullptr;
  const AVFilter* Buffer = lib::avfilter_get_by_name("buffer");
  if (!Buffer || lib::avfilter_graph_create_filter(&Source, Buffer, "src", Arguments.c_str(), nullptr, &Graph) < 0)
    return nullptr;
  return Source;
}

bool Append(AVFilterGraph& Graph, AVFilterContext*& Last, const char* Name, const std::string& Arguments) {
  AVFilterContext* Next = nullptr;
  const AVFilter* Filter = lib::avfilter_get_by_name(Name);
  if (!Filter ||
      lib::avfilter_graph_create_filter(&Next, Filter, nullptr, Arguments.empty() ? nullptr : Arguments.c_str(),
                                        nullptr, &Graph) < 0 ||
      lib::avfilter_link(Last, 0, Next, 0) < 0)
    return false;
  // Last moves only after creation and linking succeed, so on failure it still names the previous
  // end.
  Last = Next;
  return true;
}

AVFilterContext* PictureSink(AVFilterGraph& Graph, AVPixelFormat Format) {
  const AVFilter* BufferSink = lib::avfilter_get_by_name("buffersink");
  // Allocated but not yet initialised, so the pixel format can be set before avfilter_init_str.
  AVFilterContext* Sink = BufferSink ? lib::avfilter_graph_alloc_filter(&Graph, BufferSink, "out") : nullptr;
  if (!Sink ||
      (Format != AV_PIX_FMT_NONE && lib::av_opt_set_bin(Sink, "pix_fmts", reinterpret_cast<const uint8_t*>(&Format),
                                                        sizeof Format, AV_OPT_SEARCH_CHILDREN) < 0) ||
      lib::avfilter_init_str(Sink, nullptr) < 0)
    return nullptr;
  return Sink;
}

}  // namespace filter_graph
