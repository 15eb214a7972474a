// The baseline transcoder: one video and one audio stream, decoded and encoded with
// the profile's settings, in the order the demuxer gives the packets.
#include "Baseline.h"

#include <algorithm>
#include <stdexcept>

#include "media/Helpers.h"
#include "media/LibPtr.h"

namespace bench {
namespace {

// Negative codes come from the libraries and get their text added through OpenErrorText; for zero
// or positive codes the message is What alone. Every failure in TBaseline leaves through this
// exception, and only RunBaseline catches it.
[[noreturn]] void Fail(const std::string& What, int Code = 0) {
  throw std::runtime_error(Code < 0 ? media::OpenErrorText(What, Code) : What);
}

// Non-negative results pass straight through, so callers can keep using them (the sample count of
// swr_convert in ConvertToFifo). A negative result throws with What as the operation's name.
int Check(int Result, const char* What) {
  if (Result < 0) Fail(What, Result);
  return Result;
}

// One input stream that is decoded, and the output stream its encoder feeds.
struct TStream {
  // -1 means no stream of this kind has been picked yet. OpenInput takes the first one it finds,
  // and Run routes packets by comparing stream_index with this value.
  int InputIndex = -1;
  AVStream* In = nullptr;
  AVStream* Out = nullptr;
  media::CodecContextPtr Decoder, Encoder;
  // Each video frame adds one and each audio frame adds FrameSize, so output times are counted
  // from zero and do not depend on the input's timestamps.
  int64_t NextPts = 0;  // in the encoder's time base: frames (video) or samples (audio)
};

class TBaseline {
 public:
  // P is kept as a reference, so Profile must outlive the object. RunBaseline builds a temporary
  // and runs it within the same expression.
  TBaseline(const TProfile& Profile, bool Mux, bool DecodeOnly) : P(Profile), Mux(Mux), DecodeOnly(DecodeOnly) {}
  void Run(const std::string& Input, const std::string& Output);

 private:
  void OpenInput(const std::string& Input);
  void OpenDecoder(TStream& S);
  void OpenOutput(const std::string& Output);
  void OpenEncoder(TStream& S, const AVCodec* Codec);
  void Decode(TStream& S, const AVPacket* Pkt);
  void OutputVideo(const AVFrame* Frame);
  void OutputAudio(const AVFrame* Frame);
  void ConvertToFifo(const uint8_t** Data, int Samples);
  void EncodeFifo(bool Flush);
  void Encode(TStream& S, const AVFrame* Frame);

  const TProfile& P;
  const bool Mux;
  const bool DecodeOnly;
  media::InputContextPtr Ic;
  media::OutputContextPtr Oc;
  TStream Video, Audio;
  // Decoded receives every decoder frame and is unreffed after each one. Scaled, Converted and
  // AudioFrame are allocated on first use and then reused.
  media::FramePtr Decoded, Scaled, Converted, AudioFrame;
  media::PacketPtr Packet;
  media::ScalerPtr Scaler;
  media::ResamplerPtr Resampler;
  media::AudioFifoPtr Fifo;
};

void TBaseline::OpenInput(const std::string& Input) {
  AVFormatContext* Raw = nullptr;
  Check(lib::avformat_open_input(&Raw, Input.c_str(), nullptr, nullptr), Input.c_str());
  Ic.reset(Raw);
  Check(lib::avformat_find_stream_info(Ic.get(), nullptr), "avformat_find_stream_info");
  for (unsigned i = 0; i < Ic->nb_streams; ++i) {
    AVStream* St = Ic->streams[i];
    const AVMediaType Type = St->codecpar->codec_type;
    TStream* S = Type == AVMEDIA_TYPE_VIDEO ? &Video : Type == AVMEDIA_TYPE_AUDIO ? &Audio : nullptr;
    // Only the first video stream and the first audio stream are used. Later streams of either
    // kind, and every other kind, get AVDISCARD_ALL. Run also ignores any of their packets by
    // index.
    if (S && S->InputIndex < 0) {
      S->InputIndex = int(i);
      S->In = St;
    } else {
      St->discard = AVDISCARD_ALL;
    }
  }
  // Both streams are required: OpenOutput reads Video.In's frame rate, and Run opens and drains
  // both decoders.
  if (Video.InputIndex < 0 || Audio.InputIndex < 0) Fail("the input needs a video and an audio stream");
}

// As the engine's decoders: the stream's parameters, its time base, one thread.
void TBaseline::OpenDecoder(TStream& S) {
  const AVCodec* Codec = lib::avcodec_find_decoder(S.In->codecpar->codec_id);
  if (!Codec) Fail("no decoder");
  S.Decoder.reset(lib::avcodec_alloc_context3(Codec));
  if (!S.Decoder) Fail("avcodec_alloc_context3");
  Check(lib::avcodec_parameters_to_context(S.Decoder.get(), S.In->codecpar), "avcodec_parameters_to_context");
  // pkt_timebase tells the decoder how to read packet timestamps. A single thread keeps the floor
  // single-threaded.
  S.Decoder->pkt_timebase = S.In->time_base;
  S.Decoder->thread_count = 1;
  Check(lib::avcodec_open2(S.Decoder.get(), Codec, nullptr), "avcodec_open2 (decoder)");
}

// Expects S.Encoder to be allocated and set up by OpenOutput, with Oc already created. The
// global-header flag has to be set before avcodec_open2 so that the codec data goes into the
// container header. codecpar is copied only after opening, once the encoder has settled its
// parameters. The stream gets the encoder's time base, but the muxer may change it when the header
// is written, which is why Encode rescales every packet.
void TBaseline::OpenEncoder(TStream& S, const AVCodec* Codec) {
  AVCodecContext* Enc = S.Encoder.get();
  Enc->thread_count = 1;
  if (Oc->oformat->flags & AVFMT_GLOBALHEADER) Enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  Check(lib::avcodec_open2(Enc, Codec, nullptr), "avcodec_open2 (encoder)");
  S.Out = lib::avformat_new_stream(Oc.get(), nullptr);
  if (!S.Out) Fail("avformat_new_stream");
  Check(lib::avcodec_parameters_from_context(S.Out->codecpar, Enc), "avcodec_parameters_from_context");
  S.Out->time_base = Enc->time_base;
  S.Out->sample_aspect_ratio = Enc->sample_aspect_ratio;
}

void TBaseline::OpenOutput(const std::string& Output) {
  AVFormatContext* Raw = nullptr;
  Check(lib::avformat_alloc_output_context2(&Raw, nullptr, nullptr, Output.c_str()), Output.c_str());
  Oc.reset(Raw);

  const AVCodec* VideoCodec = lib::avcodec_find_encoder_by_name(P.VideoCodec.c_str());
  const AVCodec* AudioCodec = lib::avcodec_find_encoder_by_name(P.AudioCodec.c_str());
  if (!VideoCodec || !AudioCodec) Fail("encoder not found");

  Video.Encoder.reset(lib::avcodec_alloc_context3(VideoCodec));
  AVCodecContext* V = Video.Encoder.get();
  if (!V) Fail("avcodec_alloc_context3");
  V->bit_rate = P.VideoBitRate;
  V->width = P.Width;
  V->height = P.Height;
  // The time base is the inverse of the input's frame rate. For example, 25/1 gives 1/25, so each
  // NextPts step is one frame of 40 ms.
  V->time_base = av_inv_q(Video.In->r_frame_rate);
  V->framerate = Video.In->r_frame_rate;
  V->sample_aspect_ratio = {1, 1};
  // The encoder's first listed pixel format is used, or YUV420P when the encoder lists none.
  V->pix_fmt = VideoCodec->pix_fmts ? VideoCodec->pix_fmts[0] : AV_PIX_FMT_YUV420P;
  // Any tag that is not exactly four characters leaves codec_tag at the encoder's default.
  if (P.VideoTag.size() == 4) V->codec_tag = MKTAG(P.VideoTag[0], P.VideoTag[1], P.VideoTag[2], P.VideoTag[3]);
  OpenEncoder(Video, VideoCodec);

  Audio.Encoder.reset(lib::avcodec_alloc_context3(AudioCodec));
  AVCodecContext* A = Audio.Encoder.get();
  if (!A) Fail("avcodec_alloc_context3");
  A->bit_rate = P.AudioBitRate;
  A->sample_fmt = AudioCodec->sample_fmts ? AudioCodec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
  A->sample_rate = P.SampleRate;
  lib::av_channel_layout_default(&A->ch_layout, P.Channels);
  // Audio pts counts samples. At 44100 Hz, a 1024-sample frame advances pts by 1024, which is
  // about 23.2 ms.
  A->time_base = {1, P.SampleRate};
  OpenEncoder(Audio, AudioCodec);

  // The value is in microseconds, so 0.7 s.
  Oc->max_delay = 700000;  // the engine's default muxing delay
  // Without Mux the streams still exist, so Encode can use their index and time base. No file is
  // opened and no header is written; Encode drops its packets and Run skips the trailer.
  if (!Mux) return;
  // Formats flagged AVFMT_NOFILE do their own I/O, so pb is opened only for the others.
  if (!(Oc->oformat->flags & AVFMT_NOFILE))
    Check(lib::avio_open(&Oc->pb, Output.c_str(), AVIO_FLAG_WRITE), Output.c_str());
  Check(lib::avformat_write_header(Oc.get(), nullptr), "avformat_write_header");
}

// Sends one frame, or null to start draining, then receives packets until the encoder wants more
// input (EAGAIN) or is fully drained (EOF). Packet is reused each time: av_interleaved_write_frame
// takes its reference and leaves it blank, and the unmuxed path unrefs it directly. Run sends null
// only once per encoder, at the very end.
void TBaseline::Encode(TStream& S, const AVFrame* Frame) {
  Check(lib::avcodec_send_frame(S.Encoder.get(), Frame), "avcodec_send_frame");
  for (;;) {
    const int R = lib::avcodec_receive_packet(S.Encoder.get(), Packet.get());
    if (R == AVERROR(EAGAIN) || R == AVERROR_EOF) return;
    Check(R, "avcodec_receive_packet");
    // Converts from the encoder's time base to the stream's. For example, pts 3 at 1/25 becomes
    // 1536 if the stream's time base is 1/12800.
    lib::av_packet_rescale_ts(Packet.get(), S.Encoder->time_base, S.Out->time_base);
    Packet->stream_index = S.Out->index;
    if (!Mux) {
      lib::av_packet_unref(Packet.get());
      continue;
    }
    Check(lib::av_interleaved_write_frame(Oc.get(), Packet.get()), "av_interleaved_write_frame");
  }
}

void TBaseline::OutputVideo(const AVFrame* Frame) {
  AVCodecContext* Enc = Video.Encoder.get();
  // A cached context is returned unchanged while the parameters match; otherwise a new one is
  // built. release() hands the old pointer over so that it is not freed twice.
  Scaler.reset(lib::sws_getCachedContext(Scaler.release(), Frame->width, Frame->height, AVPixelFormat(Frame->format),
                                         Enc->width, Enc->height, Enc->pix_fmt, SWS_BICUBIC, nullptr, nullptr,
                                         nullptr));
  if (!Scaler) Fail("sws_getCachedContext");
  // Scaled is made once, at the encoder's size and format, whatever the size of the input frames.
  if (!Scaled) {
    Scaled.reset(lib::av_frame_alloc());
    if (!Scaled) Fail("av_frame_alloc");
    Scaled->format = Enc->pix_fmt;
    Scaled->width = Enc->width;
    Scaled->height = Enc->height;
    Check(lib::av_frame_get_buffer(Scaled.get(), 0), "av_frame_get_buffer");
  }
  // The encoder may still hold the previous picture.
  Check(lib::av_frame_make_writable(Scaled.get()), "av_frame_make_writable");
  lib::sws_scale(Scaler.get(), Frame->data, Frame->linesize, 0, Frame->height, Scaled->data, Scaled->linesize);
  // The n-th decoded picture gets pts n, whatever its input timestamp was.
  Scaled->pts = Video.NextPts++;
  Encode(Video, Scaled.get());
}

// Converts Samples input samples (none: what the resampler still holds) into the FIFO.
void TBaseline::ConvertToFifo(const uint8_t** Data, int Samples) {
  AVCodecContext* Enc = Audio.Encoder.get();
  const int Capacity = lib::swr_get_out_samples(Resampler.get(), Samples);
  if (Capacity <= 0) return;
  if (!Converted || Converted->nb_samples < Capacity) {
    Converted.reset(lib::av_frame_alloc());
    if (!Converted) Fail("av_frame_alloc");
    Converted->format = Enc->sample_fmt;
    Converted->nb_samples = Capacity;
    Check(lib::av_channel_layout_copy(&Converted->ch_layout, &Enc->ch_layout), "av_channel_layout_copy");
    Check(lib::av_frame_get_buffer(Converted.get(), 0), "av_frame_get_buffer");
  }
  const int Got = Check(lib::swr_convert(Resampler.get(), Converted->extended_data, Capacity, Data, Samples),
                        "swr_convert");
  if (!Fifo) {
    // The FIFO is created on first use, in the encoder's sample format, with room for one encoder
    // frame or 1024 samples. A short write count is treated as a failure.
    Fifo.reset(lib::av_audio_fifo_alloc(Enc->sample_fmt, Enc->ch_layout.nb_channels, std::max(Enc->frame_size, 1024)));
    if (!Fifo) Fail("av_audio_fifo_alloc");
  }
  if (Got > 0 && lib::av_audio_fifo_write(Fifo.get(), reinterpret_cast<void**>(Converted->extended_data), Got) < Got)
    Fail("av_audio_fifo_write");
}

// Whole encoder frames leave the FIFO; at the end the last one is padded with silence.
void TBaseline::EncodeFifo(bool Flush) {
  AVCodecContext* Enc = Audio.Encoder.get();
  const int FrameSize = Enc->frame_size > 0 ? Enc->frame_size : 1024;
  for (;;) {
    const int Available = Fifo ? lib::av_audio_fifo_size(Fifo.get()) : 0;
    const int Take = std::min(Available, FrameSize);
    if (Take <= 0 || (Take < FrameSize && !Flush)) return;
    if (!AudioFrame) {
      AudioFrame.reset(lib::av_frame_alloc());
      if (!AudioFrame) Fail("av_frame_alloc");
      AudioFrame->format = Enc->sample_fmt;
      AudioFrame->nb_samples = FrameSize;
      AudioFrame->sample_rate = Enc->sample_rate;
      Check(lib::av_channel_layout_copy(&AudioFrame->ch_layout, &Enc->ch_layout), "av_channel_layout_copy");
      Check(lib::av_frame_get_buffer(AudioFrame.get(), 0), "av_frame_get_buffer");
    }
    // The encoder may still hold a reference to the previous frame's buffer.
    Check(lib::av_frame_make_writable(AudioFrame.get()), "av_frame_make_writable");
    AVFrame* F = AudioFrame.get();
    if (lib::av_audio_fifo_read(Fifo.get(), reinterpret_cast<void**>(F->extended_data), Take) < Take)
      Fail("av_audio_fifo_read");
    if (Take < FrameSize)
      lib::av_samples_set_silence(F->extended_data, Take, FrameSize - Take, Enc->ch_layout.nb_channels,
                                  Enc->sample_fmt);
    F->pts = Audio.NextPts;
    Audio.NextPts += FrameSize;
    Encode(Audio, F);
  }
}

// The resampler is built once, from the first decoded frame's layout, format and rate, and targets
// the encoder's. Each frame is then converted into the FIFO, and only whole encoder frames are
// encoded here.
void TBaseline::OutputAudio(const AVFrame* Frame) {
  AVCodecContext* Enc = Audio.Encoder.get();
  if (!Resampler) {
    SwrContext* Swr = nullptr;
    // This library version declares the layouts non-const; it only reads them.
    auto* InLayout = const_cast<AVChannelLayout*>(&Frame->ch_layout);
    Check(lib::swr_alloc_set_opts2(&Swr, &Enc->ch_layout, Enc->sample_fmt, Enc->sample_rate, InLayout,
                                   AVSampleFormat(Frame->format), Frame->sample_rate, 0, nullptr),
          "swr_alloc_set_opts2");
    // Ownership is taken before swr_init, so the context is freed even if initialisation throws.
    Resampler.reset(Swr);
    Check(lib::swr_init(Swr), "swr_init");
  }
  ConvertToFifo(const_cast<const uint8_t**>(Frame->extended_data), Frame->nb_samples);
  EncodeFifo(false);
}

// Sends one packet (none: end of stream) and outputs every frame that comes back.
void TBaseline::Decode(TStream& S, const AVPacket* Pkt) {
  const int Sent = lib::avcodec_send_packet(S.Decoder.get(), Pkt);
  if (Sent < 0 && Sent != AVERROR_EOF) return;  // a damaged packet is skipped
  for (;;) {
    const int R = lib::avcodec_receive_frame(S.Decoder.get(), Decoded.get());
    if (R == AVERROR(EAGAIN) || R == AVERROR_EOF) return;
    if (R < 0) return;
    if (DecodeOnly) {
    } else if (&S == &Video) {
      OutputVideo(Decoded.get());
    } else {
      OutputAudio(Decoded.get());
    }
    lib::av_frame_unref(Decoded.get());
  }
}

// OpenOutput needs Video.In, which is set by OpenInput. The end sequence must keep its order.
// First the decoders are drained, which pushes their last frames through the scaler and the FIFO.
// Then the resampler's tail is flushed (only if audio was decoded) and the padded last audio frame
// is encoded. Only then are the encoders drained, because frames sent after a drain would fail.
// The trailer comes last.
void TBaseline::Run(const std::string& Input, const std::string& Output) {
  OpenInput(Input);
  OpenDecoder(Video);
  OpenDecoder(Audio);
  OpenOutput(Output);
  Decoded.reset(lib::av_frame_alloc());
  Packet.reset(lib::av_packet_alloc());
  // Read is kept apart from Packet because Encode reuses Packet for its output while Read still
  // holds the demuxed packet inside Decode.
  media::PacketPtr Read(lib::av_packet_alloc());
  if (!Decoded || !Packet || !Read) Fail("out of memory");

  // End of file and read errors both end the loop, and the drain follows either way.
  while (lib::av_read_frame(Ic.get(), Read.get()) >= 0) {
    if (Read->stream_index == Video.InputIndex)
      Decode(Video, Read.get());
    else if (Read->stream_index == Audio.InputIndex)
      Decode(Audio, Read.get());
    lib::av_packet_unref(Read.get());
  }
  Decode(Video, nullptr);
  Decode(Audio, nullptr);
  // OpenOutput has already opened the encoders and the output context, but nothing is sent to
  // them.
  if (DecodeOnly) return;
  if (Resampler) ConvertToFifo(nullptr, 0);
  EncodeFifo(true);
  Encode(Video, nullptr);
  Encode(Audio, nullptr);
  if (Mux) Check(lib::av_write_trailer(Oc.get()), "av_write_trailer");
}

}  // namespace

// The TBaseline temporary is destroyed before the handler runs, so its members are released on
// both paths. Error is set only on failure.
bool RunBaseline(const std::string& Input, const std::string& Output, const TProfile& Profile, bool Mux,
                 std::string& Error, bool DecodeOnly) {
  try {
    TBaseline(Profile, Mux, DecodeOnly).Run(Input, Output);
    return true;
  } catch (const std::exception& E) {
    Error = E.what();
    return false;
  }
}

}  // namespace bench
