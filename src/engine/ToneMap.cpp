#include "engine/ToneMap.h"

#include <algorithm>

#include "engine/FilterGraph.h"
#include "engine/PictureChain.h"
#include "media/AVFilterHlpr.h"
#include "media/AVUtilHlpr.h"
#include "media/Helpers.h"

namespace {

// Rows of the picture above and below a band that the chroma filters may read; a
// multiple of every chroma subsampling's rows.
constexpr int ContextRows = 8;

// The rows of plane Plane that picture row Row starts.
int PlaneRow(const AVPixFmtDescriptor& Desc, int Plane, int Row) {
  return (Plane == 1 || Plane == 2) ? Row >> Desc.log2_chroma_h : Row;
}

}  // namespace

AVPixelFormat TBandToneMapper::OutputFormat(AVPixelFormat Format) {
  const AVPixFmtDescriptor* Desc = lib::av_pix_fmt_desc_get(Format);
  if (Desc && Desc->log2_chroma_w == 1 && Desc->log2_chroma_h == 1) return AV_PIX_FMT_YUV420P;
  if (Desc && Desc->log2_chroma_w == 1 && Desc->log2_chroma_h == 0) return AV_PIX_FMT_YUV422P;
  return AV_PIX_FMT_YUV444P;
}

bool TBandToneMapper::Configure(const AVFrame& Band) {
  Graph_.reset(lib::avfilter_graph_alloc());
  Source_ = Sink_ = nullptr;
  Width_ = Height_ = 0;
  Format_ = -1;
  if (!Graph_) return false;
  // Each band is a picture of its own to the filters; times stay with the whole picture.
  const std::string Arguments =
      media::Format("video_size=%dx%d:pix_fmt=%d:time_base=1/1:pixel_aspect=1/1", Band.width, Band.height, Band.format);
  Source_ = filter_graph::PictureSource(*Graph_, Arguments);
  Sink_ = filter_graph::PictureSink(*Graph_, OutputFormat(AVPixelFormat(Band.format)));
  if (!Source_ || !Sink_) return false;
  AVFilterContext* Last = Source_;
  for (const picture_chain::TFilterStep& Step : picture_chain::ToneMapSteps())
    if (!filter_graph::Append(*Graph_, Last, Step.Name.c_str(), Step.Arguments)) return false;
  if (lib::avfilter_link(Last, 0, Sink_, 0) < 0 || lib::avfilter_graph_config(Graph_.get(), nullptr) < 0) return false;
  Width_ = Band.width;
  Height_ = Band.height;
  Format_ = Band.format;
  return true;
}

// Tone maps rows Top to Top + Height of Picture into Mapped, a picture of that height.
bool TBandToneMapper::MapBand(const AVFrame& Picture, int Top, int Height, AVFrame& Mapped) {
  const AVPixFmtDescriptor* Desc = lib::av_pix_fmt_desc_get(AVPixelFormat(Picture.format));
  lib::av_frame_unref(Band_.get());
  if (lib::av_frame_ref(Band_.get(), &Picture) < 0) return false;
  // The band shares the picture's buffers: its planes start further down.
  for (int Plane = 0; Plane < AV_NUM_DATA_POINTERS && Band_->data[Plane]; ++Plane)
    Band_->data[Plane] += ptrdiff_t(PlaneRow(*Desc, Plane, Top)) * Band_->linesize[Plane];
  Band_->height = Height;
  if ((Band_->width != Width_ || Band_->height != Height_ || Band_->format != Format_) && !Configure(*Band_))
    return false;
  lib::av_frame_unref(&Mapped);
  return lib::av_buffersrc_add_frame_flags(Source_, Band_.get(), 0) >= 0 &&
         lib::av_buffersink_get_frame(Sink_, &Mapped) >= 0;
}

media::FramePtr TBandToneMapper::Convert(const AVFrame& Picture) {
  Error_.clear();
  const AVPixFmtDescriptor* Desc = lib::av_pix_fmt_desc_get(AVPixelFormat(Picture.format));
  if (!Band_) Band_.reset(lib::av_frame_alloc());
  if (!Mapped_) Mapped_.reset(lib::av_frame_alloc());
  media::FramePtr Out(lib::av_frame_alloc());
  if (!Desc || !Band_ || !Mapped_ || !Out) {
    Error_ = "no memory for tone mapping";
    return nullptr;
  }
  Out->format = OutputFormat(AVPixelFormat(Picture.format));
  Out->width = Picture.width;
  Out->height = Picture.height;
  if (lib::av_frame_get_buffer(Out.get(), 0) < 0 || lib::av_frame_copy_props(Out.get(), &Picture) < 0) {
    Error_ = "no memory for tone mapping";
    return nullptr;
  }
  Out->color_trc = AVCOL_TRC_BT709;
  Out->color_primaries = AVCOL_PRI_BT709;
  Out->colorspace = AVCOL_SPC_BT709;
  Out->color_range = AVCOL_RANGE_MPEG;
  lib::av_frame_remove_side_data(Out.get(), AV_FRAME_DATA_MASTERING_DISPLAY_METADATA);
  lib::av_frame_remove_side_data(Out.get(), AV_FRAME_DATA_CONTENT_LIGHT_LEVEL);

  // Bands of one height (one filter set-up), the last one moved up to end with the
  // picture; a short or odd-sized picture goes whole.
  const int Rows = Picture.height;
  const int Window =
      Rows > BandRows_ + 2 * ContextRows && Rows % (1 << Desc->log2_chroma_h) == 0 ? BandRows_ + 2 * ContextRows : Rows;
  const AVPixFmtDescriptor* OutDesc = lib::av_pix_fmt_desc_get(AVPixelFormat(Out->format));
  for (int Done = 0; Done < Rows;) {
    const int Top = Window == Rows ? 0 : std::clamp(Done - ContextRows, 0, Rows - Window);
    const int End = Top + Window == Rows ? Rows : Top + Window - ContextRows;
    if (!MapBand(Picture, Top, Window, *Mapped_)) {
      Error_ = "the tone mapping filters failed";
      return nullptr;
    }
    uint8_t* To[4] = {};
    const uint8_t* From[4] = {};
    for (int Plane = 0; Plane < 4 && Out->data[Plane]; ++Plane) {
      To[Plane] = Out->data[Plane] + ptrdiff_t(PlaneRow(*OutDesc, Plane, Done)) * Out->linesize[Plane];
      From[Plane] = Mapped_->data[Plane] + ptrdiff_t(PlaneRow(*OutDesc, Plane, Done - Top)) * Mapped_->linesize[Plane];
    }
    lib::av_image_copy(To, Out->linesize, From, Mapped_->linesize, AVPixelFormat(Out->format), Out->width, End - Done);
    Done = End;
  }
  lib::av_frame_unref(Mapped_.get());
  return Out;
}
