// Audio output: sync against the input times, conversion of layout, rate and sample
// format in one resampler per output stream, volume, whole encoder frames through a
// sample FIFO, encoding and the end-of-stream flush.
#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/FFmpeg.h"
#include "engine/Runtime.h"
#include "media/Helpers.h"

namespace {

// Silence inserted for sync never makes one call's samples exceed this many bytes of
// 16-bit samples at the input's channel count.
constexpr int64_t MaxAudioPacketBytes = 131072;
// Sync corrections of at most this many samples are timestamp jitter and are ignored.
constexpr double SyncMinSamples = 50;
// Input samples of silence that push the last samples out of a rate converter's filter.
constexpr int kFlushSilence = 1024;

// The stream's layout, or the default layout of its channel count when it names none.
void UsableLayout(AVChannelLayout& Out, const AVChannelLayout& In) {
  if (In.order == AV_CHANNEL_ORDER_UNSPEC)
    lib::av_channel_layout_default(&Out, In.nb_channels);
  else
    lib::av_channel_layout_copy(&Out, &In);
}

struct TLayout {
  AVChannelLayout L{};
  explicit TLayout(const AVChannelLayout& In) { UsableLayout(L, In); }
  ~TLayout() { lib::av_channel_layout_uninit(&L); }
  TLayout(const TLayout&) = delete;
  TLayout& operator=(const TLayout&) = delete;
};

template <typename T, typename Wide>
void ScaleIntegers(T* s, int Count, int Volume, Wide Lo, Wide Hi, Wide Bias = 0) {
  for (int i = 0; i < Count; ++i) {
    const Wide v = ((Wide(s[i]) - Bias) * Volume + 128) >> 8;
    s[i] = T(std::clamp(v, Lo, Hi) + Bias);
  }
}

template <typename T>
void ScaleFloats(T* s, int Count, int Volume) {
  for (int i = 0; i < Count; ++i) s[i] = std::clamp(s[i] * T(Volume) / T(256), T(-1), T(1));
}

}  // namespace

// Option vol on samples in any format: 256 keeps them; integers are scaled with
// rounding and clamped to their range (a 16-bit sample s becomes (s * vol + 128) >> 8),
// floating-point samples are clamped to full scale.
void TCustomFFmpeg::ApplyAudioVolume(uint8_t* const* Data, int Samples, int Channels, AVSampleFormat Format, int Volume) {
  if (Volume == 256 || Samples <= 0) return;
  const bool planar = lib::av_sample_fmt_is_planar(Format);
  const int planes = planar ? Channels : 1;
  const int count = planar ? Samples : Samples * Channels;
  for (int p = 0; p < planes; ++p) {
    switch (Format) {
      case AV_SAMPLE_FMT_U8:
      case AV_SAMPLE_FMT_U8P:
        ScaleIntegers<uint8_t, int>(Data[p], count, Volume, -128, 127, 128);
        break;
      case AV_SAMPLE_FMT_S16:
      case AV_SAMPLE_FMT_S16P:
        ScaleIntegers<int16_t, int>(reinterpret_cast<int16_t*>(Data[p]), count, Volume, INT16_MIN, INT16_MAX);
        break;
      case AV_SAMPLE_FMT_S32:
      case AV_SAMPLE_FMT_S32P:
        ScaleIntegers<int32_t, int64_t>(reinterpret_cast<int32_t*>(Data[p]), count, Volume, INT32_MIN, INT32_MAX);
        break;
      case AV_SAMPLE_FMT_S64:
      case AV_SAMPLE_FMT_S64P:
        ScaleIntegers<int64_t, __int128>(reinterpret_cast<int64_t*>(Data[p]), count, Volume, INT64_MIN, INT64_MAX);
        break;
      case AV_SAMPLE_FMT_FLT:
      case AV_SAMPLE_FMT_FLTP:
        ScaleFloats(reinterpret_cast<float*>(Data[p]), count, Volume);
        break;
      case AV_SAMPLE_FMT_DBL:
      case AV_SAMPLE_FMT_DBLP:
        ScaleFloats(reinterpret_cast<double*>(Data[p]), count, Volume);
        break;
      default:
        return;
    }
  }
}

void TCustomFFmpeg::RecoverableOutputError(const std::string& Text) {
  if (Opt.ExitOnError) throw FFMpegException(Text);
  Log(0, Text);
}

// True when Swr was made for the layout, rate and format of Decoded.
static bool ResamplerFits(SwrContext* Swr, const AVFrame* Decoded, const AVChannelLayout& Layout) {
  int64_t rate = 0;
  AVSampleFormat format = AV_SAMPLE_FMT_NONE;
  AVChannelLayout layout{};
  const bool fits = lib::av_opt_get_int(Swr, "in_sample_rate", 0, &rate) >= 0 && rate == Decoded->sample_rate &&
                    lib::av_opt_get_sample_fmt(Swr, "in_sample_fmt", 0, &format) >= 0 && format == Decoded->format &&
                    lib::av_opt_get_chlayout(Swr, "in_chlayout", 0, &layout) >= 0 &&
                    lib::av_channel_layout_compare(&layout, &Layout) == 0;
  lib::av_channel_layout_uninit(&layout);
  return fits;
}

// One resampler per output stream, made for the input's layout, rate and format; made
// again when the decoder changes them. It does channel, rate and format conversion in
// one step; with option async above 1 it always resamples, so that it can compensate.
void TCustomFFmpeg::SetUpResampler(TOutputStreamState& Ost, const AVFrame* Decoded) {
  AVCodecContext* enc = Ost.Encoder;
  TLayout in(Decoded->ch_layout), out(enc->ch_layout);
  if (Ost.Resampler && ResamplerFits(Ost.Resampler.get(), Decoded, in.L)) return;

  const auto inFormat = AVSampleFormat(Decoded->format);
  Ost.Resampler.reset();
  Ost.AudioResample = Decoded->sample_rate != enc->sample_rate || in.L.nb_channels != out.L.nb_channels ||
                      Opt.AudioSyncMethod > 1;
  SwrContext* swr = nullptr;
  int r = lib::swr_alloc_set_opts2(&swr, &out.L, enc->sample_fmt, enc->sample_rate, &in.L, inFormat,
                                   Decoded->sample_rate, 0, nullptr);
  media::ResamplerPtr owner(swr);
  if (r >= 0 && Opt.AudioSyncMethod > 1) r = lib::av_opt_set_int(swr, "flags", SWR_FLAG_RESAMPLE, 0);
  if (r >= 0) r = lib::swr_init(swr);
  if (r < 0) {
    if (Ost.AudioResample)
      throw FFMpegException(media::Format("Can not resample %d channels @ %d Hz to %d channels @ %d Hz",
                                          in.L.nb_channels, Decoded->sample_rate, out.L.nb_channels,
                                          enc->sample_rate));
    const char* from = lib::av_get_sample_fmt_name(inFormat);
    const char* to = lib::av_get_sample_fmt_name(enc->sample_fmt);
    throw FFMpegException(media::Format("Cannot convert %s sample format to %s sample format", from ? from : "none",
                                        to ? to : "none"));
  }
  Ost.Resampler = std::move(owner);
}

// Output samples queued but not yet encoded: the FIFO and what the resampler holds.
int64_t TCustomFFmpeg::PendingAudioSamples(const TOutputStreamState& Ost) const {
  int64_t n = Ost.SampleFifo ? lib::av_audio_fifo_size(Ost.SampleFifo.get()) : 0;
  if (Ost.Resampler) n += lib::swr_get_delay(Ost.Resampler.get(), Ost.Encoder->sample_rate);
  return n;
}

// Option async: Skip input samples are dropped, or Silence input samples of silence
// are put before them, or the resampler is nudged. False: nothing is left to output.
bool TCustomFFmpeg::SyncAudio(TOutputStreamState& Ost, TInputStreamState& Ist, const AVFrame* Decoded, int& Skip,
                              int& Silence) {
  const int encRate = Ost.Encoder->sample_rate, decRate = Decoded->sample_rate;
  const int samples = Decoded->nb_samples;
  const double delta = SyncInputTime(Ost) * encRate - double(Ost.SyncOpts) - double(PendingAudioSamples(Ost));
  const int64_t idelta = int64_t(delta * decRate / encRate);  // input samples, toward zero
  if (std::fabs(delta) <= SyncMinSamples) return true;

  if (Ist.IsStart || std::fabs(delta) > Opt.AudioDriftThreshold * encRate) {
    if (idelta < 0) {
      Skip = int(std::min<int64_t>(-idelta, samples));
      if (Opt.Verbose > 2) Log(1, media::Format("discarding %" PRId64 " audio samples", int64_t(-delta)));
      if (Skip == samples) return false;
      Ist.IsStart = false;
    } else {
      // The limit counts the samples as 16-bit ones at the input's channel count.
      const int64_t frameBytes = 2 * int64_t(Decoded->ch_layout.nb_channels);
      const int64_t maxSamples = MaxAudioPacketBytes / frameBytes;
      int64_t insert = idelta;
      if (samples + insert <= maxSamples)
        Ist.IsStart = false;
      else
        insert = std::max<int64_t>(maxSamples - samples, 0);
      Silence = int(insert);
      if (Opt.Verbose > 2) Log(1, media::Format("adding %" PRId64 " audio samples of silence", int64_t(delta)));
    }
  } else if (Opt.AudioSyncMethod > 1) {
    const int async = Opt.AudioSyncMethod;
    const int compensation = int(std::clamp(std::trunc(delta), double(-async), double(async)));
    if (Opt.Verbose > 2)
      Log(1, media::Format("compensating audio timestamp drift:%.2f compensation:%d in:%d", delta, compensation,
                           encRate));
    lib::swr_set_compensation(Ost.Resampler.get(), compensation, encRate);
  }
  return true;
}

// Converts Samples input samples (none: what the resampler still holds) into the
// encoder's format, applies option vol and appends at most Keep of them to the FIFO.
bool TCustomFFmpeg::ConvertToFifo(TOutputStreamState& Ost, const uint8_t* const* Data, int Samples, int64_t Keep) {
  AVCodecContext* enc = Ost.Encoder;
  const int channels = enc->ch_layout.nb_channels;
  const int capacity = lib::swr_get_out_samples(Ost.Resampler.get(), Samples);
  if (capacity <= 0) return true;
  const int bytes = lib::av_samples_get_buffer_size(nullptr, channels, capacity, enc->sample_fmt, 0);
  if (bytes < 0) throw FFMpegException("av_malloc failed");
  if (bytes > AudioWorkBufferSize) {
    AudioWorkBuffer.reset(static_cast<uint8_t*>(lib::av_malloc(size_t(bytes))));
    AudioWorkBufferSize = AudioWorkBuffer ? bytes : 0;
    if (!AudioWorkBuffer) throw FFMpegException("av_malloc failed");
  }
  std::vector<uint8_t*> planes(size_t(std::max(channels, 1)));
  int linesize = 0;
  lib::av_samples_fill_arrays(planes.data(), &linesize, AudioWorkBuffer.get(), channels, capacity, enc->sample_fmt, 0);
  const int got = lib::swr_convert(Ost.Resampler.get(), planes.data(), capacity, const_cast<const uint8_t**>(Data),
                                   Data ? Samples : 0);
  if (got < 0) {
    RecoverableOutputError("av_audio_convert() failed");
    return false;
  }
  ApplyAudioVolume(planes.data(), got, channels, enc->sample_fmt, Opt.AudioVolume);
  if (!Ost.SampleFifo) {
    Ost.SampleFifo.reset(lib::av_audio_fifo_alloc(enc->sample_fmt, channels, std::max(enc->frame_size, 1024)));
    if (!Ost.SampleFifo) throw FFMpegException("av_fifo_init fail");
  }
  const int kept = int(std::min<int64_t>(got, std::max<int64_t>(Keep, 0)));
  if (kept > 0 && lib::av_audio_fifo_write(Ost.SampleFifo.get(), reinterpret_cast<void**>(planes.data()), kept) < kept)
    throw FFMpegException("av_fifo_realloc2() failed");
  return true;
}

// At the end of the stream: what the resampler still holds goes to the FIFO. A rate
// converter gives nothing back on its own when it holds fewer samples than its filter
// spans (a source of a few samples): silence after them pushes them out, and only as
// many samples as it held are kept.
bool TCustomFFmpeg::FlushResampler(TOutputStreamState& Ost) {
  SwrContext* swr = Ost.Resampler.get();
  AVAudioFifo* fifo = Ost.SampleFifo.get();
  const int64_t held = lib::swr_get_delay(swr, Ost.Encoder->sample_rate);
  const int64_t before = fifo ? lib::av_audio_fifo_size(fifo) : 0;
  if (!ConvertToFifo(Ost, nullptr, 0)) return false;
  const int64_t missing = held - ((fifo = Ost.SampleFifo.get()) ? lib::av_audio_fifo_size(fifo) - before : 0);
  if (missing <= 0) return true;
  if (lib::swr_inject_silence(swr, kFlushSilence) < 0) return true;
  return ConvertToFifo(Ost, nullptr, 0, missing);
}

void TCustomFFmpeg::OutputSilence(TOutputStreamState& Ost, TInputStreamState& Ist) {
  AVCodecContext* enc = Ost.Encoder;
  if (!enc || enc->sample_rate <= 0 || Ist.NextPts == AV_NOPTS_VALUE) return;
  const auto at = [&](int64_t Us) { return lib::av_rescale(Us - Opt.StartTime, enc->sample_rate, 1000000); };
  const int64_t samples = at(Ist.NextPts) - at(Ist.Pts);
  if (samples <= 0 || samples > INT_MAX) return;
  if (!Ost.SilenceFrame) Ost.SilenceFrame.reset(lib::av_frame_alloc());
  AVFrame* f = Ost.SilenceFrame.get();
  if (!f) throw FFMpegException("av_malloc failed");
  if (f->nb_samples != samples || !f->buf[0]) {
    lib::av_frame_unref(f);
    f->format = enc->sample_fmt;
    f->sample_rate = enc->sample_rate;
    f->nb_samples = int(samples);
    if (lib::av_channel_layout_copy(&f->ch_layout, &enc->ch_layout) < 0 || lib::av_frame_get_buffer(f, 0) < 0)
      throw FFMpegException("av_malloc failed");
    lib::av_samples_set_silence(f->extended_data, 0, f->nb_samples, enc->ch_layout.nb_channels, enc->sample_fmt);
  }
  OutputAudio(Ost, Ist, f);
}

// Containers whose sound has no start time of its own: it plays from the first picture.
static bool NeedsLeadInSilence(const char* Format) {
  static constexpr const char* kFormats[] = {"dv", "avi"};
  for (const char* f : kFormats)
    if (std::strcmp(Format, f) == 0) return true;
  return false;
}

void TCustomFFmpeg::OutputAudio(TOutputStreamState& Ost, TInputStreamState& Ist, const AVFrame* Decoded) {
  if (!Decoded || Decoded->nb_samples <= 0 || !Ost.Encoder) return;
  AVCodecContext* enc = Ost.Encoder;
  SetUpResampler(Ost, Decoded);

  int skip = 0, silence = 0;
  if (Opt.AudioSyncMethod != 0) {
    if (!SyncAudio(Ost, Ist, Decoded, skip, silence)) return;
  } else {
    Ost.SyncOpts = std::llrint(SyncInputTime(Ost) * enc->sample_rate) - PendingAudioSamples(Ost);
    // Sound from before the start (an input start reads from the key frame before it) is
    // left out, as its pictures are: the part starts at its start time.
    if (Ost.SyncOpts < 0 && Ost.AudioNextPts == INT64_MIN && PendingAudioSamples(Ost) == 0) {
      const int64_t before = lib::av_rescale(-Ost.SyncOpts, Decoded->sample_rate, enc->sample_rate);
      if (before >= Decoded->nb_samples) return;
      skip = int(before);
      Ost.SyncOpts = 0;
    }
    // DV frames and AVI's sound chunks carry their sound from the first picture on: sound
    // that starts later is led in by silence.
    if (Ost.AudioNextPts == INT64_MIN && Ost.SyncOpts > 0 && PendingAudioSamples(Ost) == 0 &&
        NeedsLeadInSilence(OutputFiles[Ost.FileIndex].get()->oformat->name)) {
      silence = int(std::min<int64_t>(Ost.SyncOpts, int64_t(enc->sample_rate) * 60));
      Ost.SyncOpts -= silence;
    }
  }

  // The input planes, advanced past the dropped samples.
  const auto format = AVSampleFormat(Decoded->format);
  const int channels = Decoded->ch_layout.nb_channels;
  const bool planar = lib::av_sample_fmt_is_planar(format);
  const int step = lib::av_get_bytes_per_sample(format) * (planar ? 1 : channels);
  std::vector<const uint8_t*> in(size_t(planar ? channels : 1));
  for (size_t p = 0; p < in.size(); ++p) in[p] = Decoded->extended_data[p] + ptrdiff_t(skip) * step;

  if (silence > 0) lib::swr_inject_silence(Ost.Resampler.get(), silence);
  if (!ConvertToFifo(Ost, in.data(), Decoded->nb_samples - skip)) return;
  EncodeAudioFifo(Ost, false);
}

// Whole encoder frames of frame_size samples leave the FIFO; an encoder without a fixed
// frame size (PCM) takes whatever is there. At the end (Flush) the last partial frame is
// sent as it is when the encoder accepts a smaller last frame, else padded with silence.
void TCustomFFmpeg::EncodeAudioFifo(TOutputStreamState& Ost, bool Flush) {
  AVCodecContext* enc = Ost.Encoder;
  AVAudioFifo* fifo = Ost.SampleFifo.get();
  if (!fifo) return;
  const int frameSize = enc->frame_size > 1 ? enc->frame_size : 0;
  // A stream of a single short frame is padded all the same: after an encoder's priming
  // samples, such a frame alone decodes to nothing in some containers (AAC in MP4).
  const bool smallLast =
      (enc->codec->capabilities & (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE)) &&
      (Ost.FrameNumber > 0 || enc->initial_padding == 0);
  for (;;) {
    const int available = lib::av_audio_fifo_size(fifo);
    int take = frameSize ? std::min(available, frameSize) : available;
    if (take <= 0 || (frameSize && take < frameSize && !Flush)) break;
    const int samples = (frameSize && take < frameSize && !smallLast) ? frameSize : take;

    AVFrame* frame = PrepareAudioFrame(Ost, samples);
    if (lib::av_audio_fifo_read(fifo, reinterpret_cast<void**>(frame->extended_data), take) < take)
      throw FFMpegException("av_fifo_realloc2() failed");
    if (samples > take)
      lib::av_samples_set_silence(frame->extended_data, take, samples - take, enc->ch_layout.nb_channels,
                                  enc->sample_fmt);
    // Times follow the sample counter; they never go back, whatever the input jitter.
    const int64_t at = std::max(Ost.SyncOpts, Ost.AudioNextPts);
    frame->pts = lib::av_rescale_q(at, AVRational{1, enc->sample_rate}, enc->time_base);
    Ost.AudioNextPts = at + samples;
    Ost.SyncOpts += take;
    ++Ost.FrameNumber;  // encoder frames, so that option aframes can end the job
    SendFrame(Ost, frame);
  }
}

// The job's frame for encoder samples: reused while the encoder does not hold it.
AVFrame* TCustomFFmpeg::PrepareAudioFrame(const TOutputStreamState& Ost, int Samples) {
  AVCodecContext* enc = Ost.Encoder;
  if (!AudioFrame) AudioFrame.reset(lib::av_frame_alloc());
  AVFrame* f = AudioFrame.get();
  if (!f) throw FFMpegException("av_malloc failed");
  const bool same = f->buf[0] && f->format == enc->sample_fmt && f->nb_samples == Samples &&
                    f->sample_rate == enc->sample_rate && lib::av_channel_layout_compare(&f->ch_layout, &enc->ch_layout) == 0;
  if (same && lib::av_frame_make_writable(f) >= 0) return f;
  lib::av_frame_unref(f);
  f->format = enc->sample_fmt;
  f->nb_samples = Samples;
  f->sample_rate = enc->sample_rate;
  if (lib::av_channel_layout_copy(&f->ch_layout, &enc->ch_layout) < 0 || lib::av_frame_get_buffer(f, 0) < 0)
    throw FFMpegException("av_malloc failed");
  return f;
}
