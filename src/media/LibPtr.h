/*
 * Wraps each library object type in a std::unique_ptr whose deleter calls that library's own free
 * or close function through the lib entry points, so scope exit releases it. unique_ptr calls a
 * deleter only for a non-null pointer, so no deleter checks for null.
 */
#pragma once
// Owning handles for library objects: each deleter is the library's own free function.
#include <memory>

#include "media/AVCodecHlpr.h"
#include "media/AVFilterHlpr.h"
#include "media/AVFormatHlpr.h"
#include "media/AVUtilHlpr.h"
#include "media/SwResampleHlpr.h"
#include "media/SwScaleHlpr.h"

namespace media {

// Free functions that take a pointer to a pointer get the deleter's local copy, which they null
// without affecting the handle.
struct CodecContextDeleter { void operator()(AVCodecContext* p) const { lib::avcodec_free_context(&p); } };
struct FrameDeleter { void operator()(AVFrame* p) const { lib::av_frame_free(&p); } };
struct PacketDeleter { void operator()(AVPacket* p) const { lib::av_packet_free(&p); } };
struct DictionaryDeleter { void operator()(AVDictionary* p) const { lib::av_dict_free(&p); } };
struct ScalerDeleter { void operator()(SwsContext* p) const { lib::sws_freeContext(p); } };
struct ResamplerDeleter { void operator()(SwrContext* p) const { lib::swr_free(&p); } };
struct FilterGraphDeleter { void operator()(AVFilterGraph* p) const { lib::avfilter_graph_free(&p); } };
// For contexts meant for avformat_open_input. AVProbe also holds a freshly allocated context in
// one before it is opened.
struct InputContextDeleter { void operator()(AVFormatContext* p) const { lib::avformat_close_input(&p); } };
struct BitstreamFilterDeleter { void operator()(AVBSFContext* p) const { lib::av_bsf_free(&p); } };
struct AudioFifoDeleter { void operator()(AVAudioFifo* p) const { lib::av_audio_fifo_free(p); } };
// For memory the library allocated; LibraryMemoryPtr gives it a typed handle.
struct LibraryMemoryDeleter { void operator()(void* p) const { lib::av_free(p); } };
// A custom byte stream: its buffer (which the library may have replaced) goes with it.
struct IoContextDeleter {
  void operator()(AVIOContext* p) const {
    // The buffer is freed first, while p still points to the context, because avio_context_free
    // releases only the context.
    lib::av_freep(&p->buffer);
    lib::avio_context_free(&p);
  }
};

// An output container: closes its byte stream when the format writes a file, then frees it.
struct OutputContextDeleter {
  void operator()(AVFormatContext* p) const {
    // Formats flagged AVFMT_NOFILE have no byte stream of their own to close. avio_closep also
    // nulls pb before the context is freed.
    if (p->oformat && !(p->oformat->flags & AVFMT_NOFILE)) lib::avio_closep(&p->pb);
    lib::avformat_free_context(p);
  }
};

using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using DictionaryPtr = std::unique_ptr<AVDictionary, DictionaryDeleter>;
using ScalerPtr = std::unique_ptr<SwsContext, ScalerDeleter>;
using ResamplerPtr = std::unique_ptr<SwrContext, ResamplerDeleter>;
using FilterGraphPtr = std::unique_ptr<AVFilterGraph, FilterGraphDeleter>;
using InputContextPtr = std::unique_ptr<AVFormatContext, InputContextDeleter>;
using OutputContextPtr = std::unique_ptr<AVFormatContext, OutputContextDeleter>;
using BitstreamFilterPtr = std::unique_ptr<AVBSFContext, BitstreamFilterDeleter>;
using AudioFifoPtr = std::unique_ptr<AVAudioFifo, AudioFifoDeleter>;
using IoContextPtr = std::unique_ptr<AVIOContext, IoContextDeleter>;
// A typed handle to library-allocated memory, such as the uint8_t frame buffer in TAVProbe.
template <typename T>
using LibraryMemoryPtr = std::unique_ptr<T, LibraryMemoryDeleter>;

}  // namespace media
