// The video filter chain: per re-encoded video stream, a buffer source "src" fed with the
// decoded pictures (tone mapped in bands first when the source needs it and is not
// interlaced), what the source needs (the crop bands when no chain of the user's cuts
// them, deinterlacing, the upright turn, tone mapping of interlaced sources), an
// automatic "scale" when the encoder's size differs from the picture's, the chain of
// option vfilters, and a buffer sink "out" that delivers pictures in the encoder's pixel
// format. The chain belongs to the input stream's runtime record and is released with it
// when the job ends.
#include <memory>
#include <utility>
#include <string>

#include "engine/FFmpeg.h"
#include "engine/FilterGraph.h"
#include "engine/PictureChain.h"
#include "engine/Runtime.h"
#include "media/Helpers.h"

using media::Format;

namespace {

constexpr AVRational MicroSeconds = {1, 1000000};

struct InOutDeleter {
  void operator()(AVFilterInOut* p) const { lib::avfilter_inout_free(&p); }
};
using InOutPtr = std::unique_ptr<AVFilterInOut, InOutDeleter>;

// An open end of the parsed chain, labelled Name, attached to pad 0 of Filter.
InOutPtr OpenEnd(const char* Name, AVFilterContext* Filter) {
  InOutPtr End(lib::avfilter_inout_alloc());
  if (!End) return nullptr;
  End->name = lib::av_strdup(Name);
  End->filter_ctx = Filter;
  End->pad_idx = 0;
  End->next = nullptr;
  return End->name ? std::move(End) : nullptr;
}

bool ValidRate(AVRational R) { return R.num > 0 && R.den > 0; }

// The source's parameters: the decoder's picture, in microseconds.
std::string SourceArguments(const TInputStreamState& Ist, AVPixelFormat Format) {
  const AVCodecContext* Dec = Ist.Decoder;
  const AVRational Aspect = Dec->sample_aspect_ratio.num > 0 ? Dec->sample_aspect_ratio : AVRational{0, 1};
  std::string Args = media::Format("video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", Dec->width,
                                   Dec->height, int(Format), MicroSeconds.num, MicroSeconds.den, Aspect.num,
                                   Aspect.den);
  if (Ist.Stream) {
    const AVRational Rate = ValidRate(Ist.Stream->avg_frame_rate) ? Ist.Stream->avg_frame_rate
                                                                  : Ist.Stream->r_frame_rate;
    if (ValidRate(Rate)) Args += media::Format(":frame_rate=%d/%d", Rate.num, Rate.den);
  }
  return Args;
}

// True when every plane of F lies in one of its own buffers, so that a reference keeps
// the pixels alive.
bool OwnsItsPlanes(const AVFrame* F) {
  for (int i = 0; i < 4 && F->data[i]; ++i) {
    bool Found = false;
    for (const AVBufferRef* B : F->buf)
      if (B && F->data[i] >= B->data && F->data[i] < B->data + B->size) Found = true;
    if (!Found) return false;
  }
  return F->data[0] != nullptr;
}

}  // namespace

int TCustomFFmpeg::ConfigureVideoFilters(TInputStreamState& Ist, TOutputStreamState& Ost) {
  const bool UserChain = !Opt.VFilters.empty();
  // In 64 bits: each band may be as large as an int, and their sums must not overflow.
  const int64_t CropTop = Opt.FrameTopBand, CropBottom = Opt.FrameBottomBand;
  const int64_t CropLeft = Opt.FrameLeftBand, CropRight = Opt.FrameRightBand;
  const bool Crop = CropTop + CropBottom + CropLeft + CropRight != 0;
  if (Crop && UserChain) {
    LastError_ = "Cannot enable crop options and filters at the same time.";
    return -1;
  }
  AVCodecContext* Enc = Ost.Encoder;
  const AVCodecContext* Dec = Ist.Decoder;
  const AVPixelFormat DecFormat =
      Dec->pix_fmt != AV_PIX_FMT_NONE || !Ist.Stream ? Dec->pix_fmt : AVPixelFormat(Ist.Stream->codecpar->format);
  if (DecFormat == AV_PIX_FMT_NONE) return -1;
  // The stream's pads (the options' and those that fit the picture into a fixed frame),
  // or the options' alone before the stream was set up.
  const bool StreamPads = Ost.VideoPad;
  const int64_t PadTop = StreamPads ? Ost.PadTopRows : Opt.FramePadTop;
  const int64_t PadBottom = StreamPads ? Ost.PadBottomRows : Opt.FramePadBottom;
  const int64_t PadLeft = StreamPads ? Ost.PadLeftColumns : Opt.FramePadLeft;
  const int64_t PadRight = StreamPads ? Ost.PadRightColumns : Opt.FramePadRight;

  picture_chain::TAutomaticFilters Plan;
  if (Ist.Stream)
    Plan = picture_chain::PlanFilters(*Ist.Stream, *Enc,
                                      picture_chain::CodesFields(CodecDefaults[AVMEDIA_TYPE_VIDEO].get(), *Enc),
                                      Opt.DoDeinterlace != 0);
  // Pictures tone mapped in bands come to the chain in 8 bits.
  std::unique_ptr<TBandToneMapper> ToneMapper;
  if (Plan.ToneMapInBands()) ToneMapper = std::make_unique<TBandToneMapper>();
  const AVPixelFormat ChainFormat = ToneMapper ? TBandToneMapper::OutputFormat(DecFormat) : DecFormat;

  media::FilterGraphPtr Graph(lib::avfilter_graph_alloc());
  if (!Graph) return -1;
  AVFilterContext* Source = filter_graph::PictureSource(*Graph, SourceArguments(Ist, ChainFormat));
  // The sink accepts the encoder's pixel format only.
  AVFilterContext* Sink = filter_graph::PictureSink(*Graph, Enc->pix_fmt);
  if (!Source || !Sink) return -1;
  AVFilterContext* Last = Source;
  auto Append = [&](const char* Name, const std::string& Arguments) {
    return filter_graph::Append(*Graph, Last, Name, Arguments);
  };

  // Without a chain of the user's, the crop bands are cut here, on the stored picture;
  // then what the source needs: deinterlacing, the upright turn, tone mapping.
  int64_t Width = Dec->width, Height = Dec->height;
  if (Crop) {
    Width -= CropLeft + CropRight;
    Height -= CropTop + CropBottom;
    if (Width <= 0 || Height <= 0 ||
        !Append("crop", Format("%lld:%lld:%lld:%lld", (long long)Width, (long long)Height, (long long)CropLeft,
                               (long long)CropTop)))
      return -1;
  }
  for (const picture_chain::TFilterStep& Step : picture_chain::FilterSteps(Plan))
    if (!Append(Step.Name.c_str(), Step.Arguments)) return -1;
  if (Plan.Rotation == 90 || Plan.Rotation == 270) std::swap(Width, Height);

  // Only the pads stand between the two sizes.
  if (Width + PadLeft + PadRight != Enc->width || Height + PadTop + PadBottom != Enc->height) {
    const std::string Size =
        Format("%d:%d", int(Enc->width - PadLeft - PadRight), int(Enc->height - PadTop - PadBottom));
    if (!Append("scale", Size)) return -1;
  }

  if (!Opt.VFilters.empty()) {
    InOutPtr Outputs = OpenEnd("in", Last), Inputs = OpenEnd("out", Sink);
    if (!Outputs || !Inputs) return -1;
    AVFilterInOut *In = Inputs.release(), *Out = Outputs.release();
    const int Parsed = lib::avfilter_graph_parse_ptr(Graph.get(), Opt.VFilters.c_str(), &In, &Out, nullptr);
    Inputs.reset(In);  // what the parser left unlinked
    Outputs.reset(Out);
    if (Parsed < 0) return -1;
  } else if (lib::avfilter_link(Last, 0, Sink, 0) < 0) {
    return -1;
  }
  if (lib::avfilter_graph_config(Graph.get(), nullptr) < 0) return -1;

  // The picture inside the pads is the encoder's size less the pads (the source's size,
  // or that size rounded to the chroma subsampling).
  const int SinkWidth = lib::av_buffersink_get_w(Sink), SinkHeight = lib::av_buffersink_get_h(Sink);
  if (PadTop + PadBottom + PadLeft + PadRight != 0 &&
      (SinkWidth != Enc->width - PadLeft - PadRight || SinkHeight != Enc->height - PadTop - PadBottom)) {
    LastError_ =
        "Cannot enable pad options and the filters which resize frame at the same time. "
        "(crop, rotate, scale, transpose, etc.)";
    return -1;
  }
  Enc->width = int(SinkWidth + PadLeft + PadRight);
  Enc->height = int(SinkHeight + PadTop + PadBottom);

  // A second output stream of the same input replaces the chain of the first.
  if (!Ist.FilterFrame) Ist.FilterFrame.reset(lib::av_frame_alloc());
  if (!Ist.FilterFrame) return -1;
  Ist.ToneMapper = std::move(ToneMapper);
  Ist.FilterGraph = std::move(Graph);
  Ist.FilterSource = Source;
  Ist.FilterSink = Sink;
  return 0;
}

void TCustomFFmpeg::SetUpVideoFilters(TInputStreamState& Ist, TOutputStreamState& Ost) {
  if (ConfigureVideoFilters(Ist, Ost) == 0) return;
  LastError_ = LastError_.empty() ? std::string("Error opening filters!") : "Error opening filters: " + LastError_;
  throw FFMpegException(LastError_);
}

bool TCustomFFmpeg::SendToVideoFilters(TInputStreamState& Ist, const AVFrame* Picture) {
  // The end of the stream is where the last picture ends, so that a chain that holds
  // pictures back (a rate change) gives up the last one with its full duration.
  if (!Picture)
    return (Ist.NextPts == AV_NOPTS_VALUE ? lib::av_buffersrc_add_frame_flags(Ist.FilterSource, nullptr, 0)
                                          : lib::av_buffersrc_close(Ist.FilterSource, Ist.NextPts, 0)) >= 0;
  media::FramePtr Ref;
  if (Ist.ToneMapper) {
    Ref = Ist.ToneMapper->Convert(*Picture);
    if (!Ref) {
      Log(0, Ist.ToneMapper->Error());
      return false;
    }
  } else {
    Ref.reset(lib::av_frame_alloc());
    if (!Ref) return false;
    if (OwnsItsPlanes(Picture)) {
      if (lib::av_frame_ref(Ref.get(), Picture) < 0) return false;
    } else {
      // Planes that belong to no buffer cannot be shared with filters that keep pictures.
      Ref->format = Picture->format;
      Ref->width = Picture->width;
      Ref->height = Picture->height;
      if (lib::av_frame_get_buffer(Ref.get(), 0) < 0 || lib::av_frame_copy(Ref.get(), Picture) < 0 ||
          lib::av_frame_copy_props(Ref.get(), Picture) < 0)
        return false;
    }
  }
  Ref->pts = Ist.Pts;
  return lib::av_buffersrc_add_frame_flags(Ist.FilterSource, Ref.get(), AV_BUFFERSRC_FLAG_KEEP_REF) >= 0;
}

int TCustomFFmpeg::PullFilteredPicture(TInputStreamState& Ist) {
  AVFrame* Picture = Ist.FilterFrame.get();
  lib::av_frame_unref(Picture);
  if (lib::av_buffersink_get_frame(Ist.FilterSink, Picture) < 0) return -1;
  if (Picture->pts != AV_NOPTS_VALUE)
    Ist.Pts = lib::av_rescale_q(Picture->pts, lib::av_buffersink_get_time_base(Ist.FilterSink), MicroSeconds);
  return 1;
}

void TCustomFFmpeg::OutputFilteredPictures(TStreamTables& T, TInputStreamState& Ist, int IstIndex,
                                           const AVFrame* Decoded) {
  if (!SendToVideoFilters(Ist, Decoded)) {
    RecoverableOutputError(Format("Error while filtering stream #%d.%d", Ist.FileIndex, Ist.StreamIndex));
    return;
  }
  while (PullFilteredPicture(Ist) == 1) {
    OutputFrame(T, Ist, IstIndex, Ist.FilterFrame.get());
    lib::av_frame_unref(Ist.FilterFrame.get());
  }
}
