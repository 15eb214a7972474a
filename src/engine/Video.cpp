// Video and subtitle output: frame-rate sync (drop and duplicate), crop, scale and pad
// into the encoder's picture, encoding, subtitles, the end-of-stream flush of the
// encoders, and WritePacket with the bitstream-filter chain.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "engine/FFmpeg.h"
#include "engine/Picture.h"
#include "engine/Runtime.h"
#include "media/Helpers.h"
#include "media/LogBridge.h"

namespace {

constexpr int SubtitleBufferSize = 65536;
constexpr int InterlacedCodingFlags = AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;

picture::TPlanes PlanesOf(const AVFrame* f) {
  picture::TPlanes p;
  for (int i = 0; i < 4; ++i) {
    p.Data[i] = f->data[i];
    p.Linesize[i] = f->linesize[i];
  }
  return p;
}

// True when every plane of F lies in one of its own buffers, so that a reference keeps
// the pixels alive; a picture whose planes were pointed elsewhere is not.
bool OwnsItsPlanes(const AVFrame* F) {
  for (int i = 0; i < 4 && F->data[i]; ++i) {
    bool found = false;
    for (const AVBufferRef* b : F->buf)
      if (b && F->data[i] >= b->data && F->data[i] < b->data + b->size) found = true;
    if (!found) return false;
  }
  return F->data[0] != nullptr;
}

// What the packet's quality statistics say about the picture the encoder coded.
void ReadCodedPicture(TCodedPicture& Coded, const AVPacket* Pkt) {
  Coded.KeyFrame = Pkt->flags & AV_PKT_FLAG_KEY;
  Coded.Pts = Pkt->pts;
  size_t size = 0;
  const uint8_t* sd = lib::av_packet_get_side_data(Pkt, AV_PKT_DATA_QUALITY_STATS, &size);
  if (!sd || size < 6) return;
  uint32_t quality;
  std::memcpy(&quality, sd, 4);  // little-endian on this platform, as the library writes it
  Coded.Quality = int(quality);
  Coded.PictType = AVPictureType(sd[4]);
  const int errors = std::min<int>(sd[5], 4);
  Coded.HasError = errors > 0 && size >= size_t(8 + 8 * errors);
  for (int i = 0; Coded.HasError && i < errors; ++i) std::memcpy(&Coded.Error[i], sd + 8 + 8 * i, 8);
}

}  // namespace

// ---- encoding shared by audio and video ----

void TCustomFFmpeg::SendFrame(TOutputStreamState& Ost, const AVFrame* Frame) {
  const bool video = Ost.Encoder->codec_type == AVMEDIA_TYPE_VIDEO;
  if (lib::avcodec_send_frame(Ost.Encoder, Frame) < 0)
    throw FFMpegException(video ? "Video encoding failed" : "Audio encoding failed");
  int size = 0;
  ReceivePackets(Ost, size, false);
}

// Writes every packet the encoder has ready. FrameSize: the size of the last one (0
// when none). An encoder error fails the job, at the end of a stream (Flushing) too: the
// pictures it still held would be missing from an output that looks complete.
void TCustomFFmpeg::ReceivePackets(TOutputStreamState& Ost, int& FrameSize, bool Flushing) {
  AVCodecContext* enc = Ost.Encoder;
  const bool video = enc->codec_type == AVMEDIA_TYPE_VIDEO;
  if (!OutPacket) OutPacket.reset(lib::av_packet_alloc());
  AVPacket* pkt = OutPacket.get();
  if (!pkt) throw FFMpegException("av_malloc failed");
  for (;;) {
    // A stop does not wait for the rest of a look-ahead to drain.
    if (Flushing && StopRequested) return;
    const int r = lib::avcodec_receive_packet(enc, pkt);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
    if (r < 0) throw FFMpegException(video ? "Video encoding failed" : "Audio encoding failed");
    ReadCodedPicture(Ost.Coded, pkt);
    FrameSize = pkt->size;
    (video ? Stats.VideoSize : Stats.AudioSize) += pkt->size;
    if (Ost.PassLogFile && enc->stats_out) std::fputs(enc->stats_out, Ost.PassLogFile.get());
    lib::av_packet_rescale_ts(pkt, enc->time_base, Ost.Stream->time_base);
    pkt->stream_index = Ost.StreamIndex;
    WritePacket(OutputFiles[size_t(Ost.FileIndex)].get(), pkt,
                enc, StreamBitstreamFilters[size_t(Ost.FileIndex)][size_t(Ost.StreamIndex)]);
  }
}

void TCustomFFmpeg::FlushEncoder(TOutputStreamState& Ost) {
  AVCodecContext* enc = Ost.Encoder;
  if (!Ost.EncodingNeeded || !enc || !lib::avcodec_is_open(enc)) return;
  if (enc->codec_type == AVMEDIA_TYPE_AUDIO) {
    // What the resampler still holds, then the last partial frame.
    // A resampler that fails here has said so; the encoder is flushed all the same.
    if (Ost.Resampler) FlushResampler(Ost);
    EncodeAudioFifo(Ost, true);
  } else if (enc->codec_type != AVMEDIA_TYPE_VIDEO) {
    return;
  }
  // AVERROR_EOF: the encoder was flushed already.
  if (const int r = lib::avcodec_send_frame(enc, nullptr); r < 0) {
    if (r == AVERROR_EOF) return;
    throw FFMpegException(enc->codec_type == AVMEDIA_TYPE_VIDEO ? "Video encoding failed" : "Audio encoding failed");
  }
  int size = 0;
  ReceivePackets(Ost, size, true);
}

// ---- video ----

// How often the picture is emitted (0: dropped), keeping the output's frame rate
// against the input times; counts and logs the drops and duplicates.
int TCustomFFmpeg::VideoFramesToEmit(TOutputStreamState& Ost) {
  const AVRational tb = Ost.Encoder->time_base;
  // The input time in encoder ticks, less the gaps closed before.
  double frames = SyncInputTime(Ost) * tb.den / tb.num - double(Ost.SyncGapClosed);
  // A gap wider than the input lasts is damage, not time to fill with copies of a picture
  // (nor to leave in the output's times): it is closed, the picture following the last.
  const double widest = double(LongestGapUs(Ost.SyncInput->FileIndex)) / 1e6 * tb.den / tb.num;
  if (std::fabs(frames - double(Ost.SyncOpts)) > widest) {
    const int64_t gap = std::llrint(frames - double(Ost.SyncOpts));
    Ost.SyncGapClosed += gap;
    frames -= double(gap);
    Log(1, media::Format("A gap of %.0f s in the picture's times is closed as damage", double(gap) * av_q2d(tb)));
  }
  const int vsync = Opt.VideoSyncMethod;
  if (!(vsync > 0 || (vsync != 0 && av_q2d(tb) > 0.001))) {
    Ost.SyncOpts = std::llrint(frames);
    return 1;
  }
  const double delta = frames - double(Ost.SyncOpts);
  int n = 1;
  if (delta < -1.1)
    n = 0;
  else if (vsync == 2)
    Ost.SyncOpts = std::llrint(frames);
  else if (delta > 1.1)
    n = int(std::min<long long>(std::llrint(delta), INT_MAX));
  if (n == 0) {
    ++Stats.DropFrames;
    if (Opt.Verbose > 2) Log(1, "*** drop!");
  } else if (n > 1) {
    Stats.DupFrames += n - 1;
    if (Opt.Verbose > 2) Log(1, media::Format("*** %d dup!", n - 1));
  }
  return n;
}

// The encoder's own picture (encoder format and size), writable: when the encoder
// still holds the previous one, it gets a buffer of its own first.
AVFrame* TCustomFFmpeg::WritableResamplePicture(TOutputStreamState& Ost) {
  AVCodecContext* enc = Ost.Encoder;
  AVFrame* f = Ost.ResamplePicture.get();
  if (f && f->buf[0] && f->width == enc->width && f->height == enc->height && f->format == enc->pix_fmt) {
    if (lib::av_frame_make_writable(f) < 0) throw FFMpegException("Cannot allocate temp picture, check pix fmt");
    return f;
  }
  if (!f) Ost.ResamplePicture.reset(f = lib::av_frame_alloc());
  if (!f) throw FFMpegException("Cannot allocate temp picture, check pix fmt");
  lib::av_frame_unref(f);
  f->format = enc->pix_fmt;
  f->width = enc->width;
  f->height = enc->height;
  if (lib::av_frame_get_buffer(f, 0) < 0) throw FFMpegException("Cannot allocate temp picture, check pix fmt");
  return f;
}

// The input picture without the crop bands: a reference whose planes start at the
// inner rectangle; no pixels are copied.
bool TCustomFFmpeg::CropPicture(const TOutputStreamState& Ost, const AVFrame* Picture) {
  if (!CropView) CropView.reset(lib::av_frame_alloc());
  AVFrame* view = CropView.get();
  if (!view) return false;
  lib::av_frame_unref(view);
  // In 64 bits: the bands were checked against the frame size of the options, which
  // need not be this picture's, and each may be as large as an int.
  const int64_t width = int64_t(Picture->width) - Ost.CropOffsetLeft - Opt.FrameRightBand;
  const int64_t height = int64_t(Picture->height) - Ost.CropOffsetTop - Opt.FrameBottomBand;
  if (width <= 0 || height <= 0) return false;
  picture::TPlanes planes;
  if (!picture::Crop(planes, PlanesOf(Picture), AVPixelFormat(Picture->format), Ost.CropOffsetTop, Ost.CropOffsetLeft) ||
      lib::av_frame_ref(view, Picture) < 0)
    return false;
  for (int i = 0; i < 4; ++i) view->data[i] = planes.Data[i];
  view->width = int(width);
  view->height = int(height);
  return true;
}

// Crops, scales and pads Picture into what the encoder takes; none when a picture
// could not be cropped or padded (logged, or raised with option xerror).
const AVFrame* TCustomFFmpeg::FormatPicture(TOutputStreamState& Ost, const AVFrame* Picture) {
  AVCodecContext* enc = Ost.Encoder;
  const bool filters = Opt.UseVideoFilters;
  const AVFrame* formatted = Picture;
  if (!filters && Ost.VideoCrop) {
    if (!CropPicture(Ost, Picture)) {
      RecoverableOutputError("error cropping picture");
      return nullptr;
    }
    formatted = CropView.get();
  }
  const int innerWidth = enc->width - Ost.PadLeftColumns - Ost.PadRightColumns;
  const int innerHeight = enc->height - Ost.PadTopRows - Ost.PadBottomRows;
  // A picture of another size or format than the inner rectangle is always scaled, so
  // that nothing reads or writes beyond a picture, even when the input changes size.
  const bool scale = (!filters && Ost.VideoResample) || formatted->width != innerWidth ||
                     formatted->height != innerHeight || formatted->format != enc->pix_fmt;
  if (!Ost.VideoPad && !scale) return formatted;

  const AVFrame* final = WritableResamplePicture(Ost);
  const picture::TPlanes finalPlanes = PlanesOf(final);
  picture::TPlanes target = finalPlanes;
  if (Ost.VideoPad && scale && !picture::Crop(target, finalPlanes, enc->pix_fmt, Ost.PadTopRows, Ost.PadLeftColumns)) {
    RecoverableOutputError("error padding picture");
    return nullptr;
  }
  if (scale) {
    Ost.ScaleContext.reset(lib::sws_getCachedContext(
        Ost.ScaleContext.release(), formatted->width, formatted->height, AVPixelFormat(formatted->format), innerWidth,
        innerHeight, enc->pix_fmt, Opt.SwsFlags, nullptr, nullptr, nullptr));
    if (!Ost.ScaleContext) throw FFMpegException("Cannot get resampling context");
    lib::sws_scale(Ost.ScaleContext.get(), formatted->data, formatted->linesize, 0, formatted->height, target.Data,
                   target.Linesize);
  }
  if (Ost.VideoPad) {
    const picture::TPlanes source = PlanesOf(formatted);
    if (!picture::Pad(finalPlanes, scale ? nullptr : &source, enc->height, enc->width, enc->pix_fmt, Ost.PadTopRows,
                      Ost.PadBottomRows, Ost.PadLeftColumns, Ost.PadRightColumns, Opt.PaddingColor)) {
      RecoverableOutputError("error padding picture");
      return nullptr;
    }
  }
  return final;
}

// Hands the formatted picture to the encoder with the properties of the input picture
// that the encoder uses, and writes what comes out.
void TCustomFFmpeg::EncodeVideoFrame(TOutputStreamState& Ost, const AVFrame* Final, const AVFrame* Input,
                                     int& FrameSize) {
  AVCodecContext* enc = Ost.Encoder;
  if (!EncodeFrame) EncodeFrame.reset(lib::av_frame_alloc());
  AVFrame* f = EncodeFrame.get();
  if (!f) throw FFMpegException("Video encoding failed");
  lib::av_frame_unref(f);
  if (OwnsItsPlanes(Final)) {
    if (lib::av_frame_ref(f, Final) < 0) throw FFMpegException("Video encoding failed");
  } else {
    // The encoder may keep the picture after this call: planes that belong to nobody
    // are copied into a buffer of its own.
    f->format = Final->format;
    f->width = Final->width;
    f->height = Final->height;
    if (lib::av_frame_get_buffer(f, 0) < 0 || lib::av_frame_copy(f, Final) < 0)
      throw FFMpegException("Video encoding failed");
  }
  f->interlaced_frame = Input->interlaced_frame;
  const AVCodecContext* defaults = CodecDefaults[AVMEDIA_TYPE_VIDEO].get();
  if (defaults && (defaults->flags & InterlacedCodingFlags))
    f->top_field_first = Opt.TopFieldFirst == -1 ? Input->top_field_first : Opt.TopFieldFirst;
  f->quality = Opt.SameQuality ? Input->quality : enc->global_quality;
  f->pict_type = Opt.MeThreshold == 0 ? AV_PICTURE_TYPE_NONE : Input->pict_type;
  f->pts = Ost.SyncOpts;

  if (lib::avcodec_send_frame(enc, f) < 0) throw FFMpegException("Video encoding failed");
  ReceivePackets(Ost, FrameSize, false);
  lib::av_frame_unref(f);
}

void TCustomFFmpeg::OutputVideo(TOutputStreamState& Ost, TInputStreamState&, const AVFrame* Picture, int& FrameSize) {
  FrameSize = 0;
  if (!Picture || !Ost.Encoder) return;
  int64_t n = VideoFramesToEmit(Ost);
  n = std::min<int64_t>(n, int64_t(Opt.MaxFrames[AVMEDIA_TYPE_VIDEO]) - Ost.FrameNumber);
  if (n <= 0) return;
  const AVFrame* final = FormatPicture(Ost, Picture);
  if (!final) return;
  for (int64_t i = 0; i < n; ++i) {
    if (StopRequested) return;
    EncodeVideoFrame(Ost, final, Picture, FrameSize);
    PreviewPostHook(*final, *Ost.Encoder, Ost.SyncOpts);
    ++Ost.SyncOpts;
    ++Ost.FrameNumber;
  }
}

// ---- subtitles ----

void TCustomFFmpeg::OutputSubtitle(TOutputStreamState& Ost, TInputStreamState& Ist, const AVSubtitle& Subtitle,
                                   int64_t Pts) {
  if (Pts == AV_NOPTS_VALUE) {
    RecoverableOutputError("Subtitle packets must have a pts");
    return;
  }
  if (SubtitleBuffer.empty()) SubtitleBuffer.resize(SubtitleBufferSize);
  AVCodecContext* enc = Ost.Encoder;
  const AVRational outTb = Ost.Stream->time_base;
  const bool dvb = enc->codec_id == AV_CODEC_ID_DVB_SUBTITLE;

  // The cue is shown from its start to its end on the output's clock, cut to the part
  // converted (from ss for t): a cue across either limit would show past the last picture.
  const int64_t at = lib::av_rescale_q(Pts, Ist.Stream->time_base, AV_TIME_BASE_Q) - Opt.StartTime;
  // No end (shown until the next cue) when the decoder gives none.
  const bool open =
      Subtitle.end_display_time == UINT32_MAX || Subtitle.end_display_time <= Subtitle.start_display_time;
  int64_t start = at + int64_t(Subtitle.start_display_time) * 1000;
  int64_t end = open ? INT64_MAX : at + int64_t(Subtitle.end_display_time) * 1000;
  const int64_t limit = Opt.RecordingTime;
  if (end <= 0 || start >= limit || (open && start < 0)) return;
  start = std::max<int64_t>(start, 0);
  end = std::min(end, limit);
  const bool ends = end != INT64_MAX;

  // The encoders take subtitles that start at their time: the display delay moves into
  // the subtitle's and the packet's time.
  AVSubtitle sub = Subtitle;
  sub.pts = start;
  sub.start_display_time = 0;
  sub.end_display_time = Subtitle.end_display_time == UINT32_MAX ? UINT32_MAX : 0;
  if (ends) sub.end_display_time = uint32_t((end - start) / 1000);

  const int packets = dvb ? 2 : 1;  // DVB: one packet shows the subtitle, one clears it
  for (int i = 0; i < packets; ++i) {
    if (i == 1) {
      if (!ends) break;
      sub.num_rects = 0;
    }
    const int size = lib::avcodec_encode_subtitle(enc, SubtitleBuffer.data(), SubtitleBufferSize, &sub);
    if (size < 0) {
      RecoverableOutputError("Subtitle encoding failed");
      return;
    }
    media::PacketPtr pkt(lib::av_packet_alloc());
    if (!pkt || lib::av_new_packet(pkt.get(), size) < 0) throw FFMpegException("av_malloc failed");
    std::memcpy(pkt->data, SubtitleBuffer.data(), size_t(size));
    pkt->stream_index = Ost.StreamIndex;
    pkt->pts = lib::av_rescale_q(i == 0 ? start : end, AV_TIME_BASE_Q, outTb);
    pkt->dts = pkt->pts;
    if (!dvb && ends && end > start) pkt->duration = lib::av_rescale_q(end - start, AV_TIME_BASE_Q, outTb);
    WritePacket(OutputFiles[size_t(Ost.FileIndex)].get(), pkt.get(), enc,
                StreamBitstreamFilters[size_t(Ost.FileIndex)][size_t(Ost.StreamIndex)]);
  }
}

// Text subtitle encoders need a time base and the style header that the input's
// decoder makes when it opens (the job opens its decoders after the encoders): a
// decoder opened on the input stream's parameters lends it.
void TCustomFFmpeg::PrepareSubtitleEncoder(TOutputStreamState& Ost, const TInputStreamState& Ist) {
  AVCodecContext* enc = Ost.Encoder;
  if (enc->time_base.num <= 0 || enc->time_base.den <= 0) enc->time_base = Ist.Stream->time_base;
  if (enc->subtitle_header) return;
  const AVCodec* codec = lib::avcodec_find_decoder(Ist.Stream->codecpar->codec_id);
  media::CodecContextPtr dec(codec ? lib::avcodec_alloc_context3(codec) : nullptr);
  if (!dec || lib::avcodec_parameters_to_context(dec.get(), Ist.Stream->codecpar) < 0) return;
  std::lock_guard lock(CodecLock);
  if (lib::avcodec_open2(dec.get(), codec, nullptr) >= 0 && dec->subtitle_header_size > 0) {
    enc->subtitle_header = static_cast<uint8_t*>(lib::av_mallocz(size_t(dec->subtitle_header_size) + 1));
    if (enc->subtitle_header) {
      std::memcpy(enc->subtitle_header, dec->subtitle_header, size_t(dec->subtitle_header_size));
      enc->subtitle_header_size = dec->subtitle_header_size;
    }
  }
  dec.reset();  // closed while the lock is held
}

// ---- packets to the muxer ----

// Opens every filter of Chain on the parameters that reach it: the stream's for the
// first, the previous filter's output for the others. 0 or the first error; Failed is
// the filter that failed.
static int OpenFilterChain(const AVStream* St, std::vector<media::BitstreamFilterPtr>& Chain, AVBSFContext*& Failed) {
  const AVCodecParameters* par = St->codecpar;
  AVRational tb = St->time_base;
  for (auto& filter : Chain) {
    Failed = filter.get();
    int r = lib::avcodec_parameters_copy(filter->par_in, par);
    filter->time_base_in = tb;
    if (r >= 0) r = lib::av_bsf_init(filter.get());
    if (r < 0) return r;
    par = filter->par_out;
    tb = filter->time_base_out;
  }
  Failed = nullptr;
  return 0;
}

static bool FilterChainOpen(const std::vector<media::BitstreamFilterPtr>& Chain) {
  // A filter's output parameters are filled by its initialisation.
  return Chain.empty() || Chain.front()->par_out->codec_id != AV_CODEC_ID_NONE;
}

static std::string BitstreamFilterErrorText(const AVBSFContext* Filter, int StreamIndex, const char* CodecName,
                                            int Code) {
  return media::OpenErrorText(
      media::Format("%s failed for stream %d, codec %s", Filter->filter->name, StreamIndex, CodecName), Code);
}

void TCustomFFmpeg::InitBitstreamFilters(AVStream* St, BitstreamFilterChain& Chain) {
  AVBSFContext* failed = nullptr;
  const int r = OpenFilterChain(St, Chain, failed);
  if (r < 0)
    throw FFMpegException(
        BitstreamFilterErrorText(failed, St->index, lib::avcodec_get_name(St->codecpar->codec_id), r));
  if (!Chain.empty()) lib::avcodec_parameters_copy(St->codecpar, Chain.back()->par_out);
}

// Opens a chain that setup did not open, on the stream as it is now.
void TCustomFFmpeg::OpenBitstreamFilters(AVFormatContext* Oc, int StreamIndex, BitstreamFilterChain& Chain) {
  if (FilterChainOpen(Chain)) return;
  AVBSFContext* failed = nullptr;
  const AVStream* st = Oc->streams[StreamIndex];
  const int r = OpenFilterChain(st, Chain, failed);
  if (r < 0)
    throw FFMpegException(
        BitstreamFilterErrorText(failed, st->index, lib::avcodec_get_name(st->codecpar->codec_id), r));
}

void TCustomFFmpeg::WritePacket(AVFormatContext* Oc, AVPacket* Pkt, AVCodecContext* Encoder,
                                BitstreamFilterChain& Chain) {
  if (!Pkt && Chain.empty()) return;
  const int streamIndex = Pkt ? Pkt->stream_index : ChainStreamIndex(Chain);
  if (streamIndex < 0) return;
  OpenBitstreamFilters(Oc, streamIndex, Chain);
  WriteFiltered(Oc, Pkt, Encoder, Chain, 0, streamIndex);
}

// The output stream a chain of StreamBitstreamFilters belongs to (-1: none).
int TCustomFFmpeg::ChainStreamIndex(const BitstreamFilterChain& Chain) const {
  for (const auto& file : StreamBitstreamFilters)
    for (size_t s = 0; s < file.size(); ++s)
      if (&file[s] == &Chain) return int(s);
  return -1;
}

// Runs Pkt (none: end of stream) through the filters from First on, then to the muxer.
// A failing filter is reported (raised with option xerror) and the packet goes on as
// the filter left it: unchanged when the filter gave nothing back.
void TCustomFFmpeg::WriteFiltered(AVFormatContext* Oc, AVPacket* Pkt, AVCodecContext* Encoder,
                                  BitstreamFilterChain& Chain, size_t First, int StreamIndex) {
  if (First == Chain.size()) {
    if (!Pkt) return;
    media::ForgetLibraryError();
    const int r = lib::av_interleaved_write_frame(Oc, Pkt);
    if (r < 0) {
      // A muxer that refuses a packet says why only in its log (out of step, bad times).
      std::string Text = r == AVERROR(EINVAL) || r == AVERROR_INVALIDDATA
                             ? std::string("av_interleaved_write_frame(): the container refused a packet")
                             : engine_io::WriteErrorText("av_interleaved_write_frame()", OutputNameOf(Oc), r);
      if (const std::string Why = media::LastLibraryError(); !Why.empty()) Text += " (" + Why + ")";
      throw FFMpegException(Text);
    }
    return;
  }
  AVBSFContext* filter = Chain[First].get();
  const auto report = [&](int Code) {
    if (!LogHandler && !Opt.ExitOnError) return;
    const char* codec = Encoder && Encoder->codec ? Encoder->codec->name : "copy";
    RecoverableOutputError(BitstreamFilterErrorText(filter, StreamIndex, codec, Code));
  };
  media::PacketPtr original(lib::av_packet_alloc()), out(lib::av_packet_alloc());
  if (!original || !out || (Pkt && lib::av_packet_ref(original.get(), Pkt) < 0))
    throw FFMpegException("av_malloc failed");
  int r = lib::av_bsf_send_packet(filter, Pkt);
  if (r < 0) {
    report(r);
    WriteFiltered(Oc, Pkt ? original.get() : nullptr, Encoder, Chain, First + 1, StreamIndex);
    if (Pkt) lib::av_packet_unref(Pkt);
    return;
  }
  int produced = 0;
  while ((r = lib::av_bsf_receive_packet(filter, out.get())) >= 0) {
    ++produced;
    out->stream_index = StreamIndex;
    WriteFiltered(Oc, out.get(), Encoder, Chain, First + 1, StreamIndex);
    lib::av_packet_unref(out.get());
  }
  if (r != AVERROR(EAGAIN) && r != AVERROR_EOF) {
    report(r);
    if (Pkt && produced == 0) WriteFiltered(Oc, original.get(), Encoder, Chain, First + 1, StreamIndex);
  }
  if (!Pkt) WriteFiltered(Oc, nullptr, Encoder, Chain, First + 1, StreamIndex);
}

void TCustomFFmpeg::ReleaseOutputBuffers() {
  AudioWorkBuffer.reset();
  AudioWorkBufferSize = 0;
  AudioFrame.reset();
  CropView.reset();
  EncodeFrame.reset();
  OutPacket.reset();
  SubtitleBuffer.clear();
  SubtitleBuffer.shrink_to_fit();
}
