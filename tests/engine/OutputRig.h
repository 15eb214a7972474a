#pragma once
// Test helper for the output stages: an engine with one output file whose streams have
// opened encoders, one input stream whose time drives them, and synthetic frames, so
// that a test can call the audio, video and subtitle output directly and read back
// what was written.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/FFmpeg.h"
#include "engine/Runtime.h"
#include "media/LibPtr.h"

class TOutputRig : public TCustomFFmpeg {
 public:
  using TCustomFFmpeg::ApplyAudioVolume;
  using TCustomFFmpeg::FlushEncoder;
  using TCustomFFmpeg::InitBitstreamFilters;
  using TCustomFFmpeg::Opt;
  using TCustomFFmpeg::OutputFiles;
  using TCustomFFmpeg::OutputAudio;
  using TCustomFFmpeg::OutputSubtitle;
  using TCustomFFmpeg::OutputVideo;
  using TCustomFFmpeg::Stats;
  using TCustomFFmpeg::StopRequested;
  using TCustomFFmpeg::StreamBitstreamFilters;
  using TCustomFFmpeg::VideoFramesToEmit;
  using TCustomFFmpeg::WritePacket;

  TOutputRig() {
    InitContexts();
    LogHandler = [this](TCustomFFmpeg&, int Level, const std::string& Text) { Log_.emplace_back(Level, Text); };
    InputContext.reset(lib::avformat_alloc_context());
    Ist.Stream = lib::avformat_new_stream(InputContext.get(), nullptr);
    Ist.Stream->time_base = {1, 1000};
  }
  ~TOutputRig() override {
    Streams.clear();
    ReleaseOutputBuffers();
  }

  // The output file: Format is the muxer's name; Io, when given, replaces the file.
  void Open(const std::string& Path, const char* Format, AVIOContext* Io = nullptr) {
    AVFormatContext* oc = nullptr;
    ASSERT_GE(lib::avformat_alloc_output_context2(&oc, nullptr, Format, Path.c_str()), 0) << Path;
    TOutputFile file;
    file.FileName = Path;
    file.Context.reset(oc);
    OutputFiles.push_back(std::move(file));
    if (Io) {
      oc->pb = Io;  // the caller's: Finish hands it back
      CustomIo = true;
    } else if (!(oc->oformat->flags & AVFMT_NOFILE)) {
      ASSERT_GE(lib::avio_open(&oc->pb, Path.c_str(), AVIO_FLAG_WRITE), 0) << Path;
    }
  }

  // A stream encoded by Encoder; Setup fills the encoder's parameters before it opens.
  TOutputStreamState& AddStream(const char* Encoder, const std::function<void(AVCodecContext*)>& Setup) {
    const AVCodec* codec = lib::avcodec_find_encoder_by_name(Encoder);
    EXPECT_TRUE(codec) << Encoder;
    TOutputFile& file = OutputFiles.at(0);
    AVStream* st = lib::avformat_new_stream(file.get(), nullptr);
    media::CodecContextPtr enc(lib::avcodec_alloc_context3(codec));
    Setup(enc.get());
    if (file.get()->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    EXPECT_GE(lib::avcodec_open2(enc.get(), codec, nullptr), 0) << Encoder;
    lib::avcodec_parameters_from_context(st->codecpar, enc.get());
    st->time_base = enc->time_base;
    auto ost = std::make_unique<TOutputStreamState>();
    ost->FileIndex = 0;
    ost->StreamIndex = st->index;
    ost->Stream = st;
    ost->Encoder = enc.get();
    ost->EncodingNeeded = true;
    ost->SyncInput = &Ist;
    file.Codecs.push_back(std::move(enc));
    Streams.push_back(std::move(ost));
    return *Streams.back();
  }

  void WriteHeader() {
    for (auto& ost : Streams) {
      auto& chain = StreamBitstreamFilters[0][size_t(ost->StreamIndex)];
      if (!chain.empty()) InitBitstreamFilters(ost->Stream, chain);
    }
    ASSERT_GE(lib::avformat_write_header(OutputFiles.at(0).get(), nullptr), 0);
  }

  // Flushes the encoders and the filters, writes the trailer and closes the file.
  void Finish() {
    for (auto& ost : Streams) FlushEncoder(*ost);
    for (auto& ost : Streams) {
      auto& chain = StreamBitstreamFilters[0][size_t(ost->StreamIndex)];
      WritePacket(OutputFiles.at(0).get(), nullptr, ost->Encoder, chain);
    }
    AVFormatContext* oc = OutputFiles.at(0).get();
    lib::av_write_trailer(oc);
    if (CustomIo)
      oc->pb = nullptr;
    else if (!(oc->oformat->flags & AVFMT_NOFILE))
      lib::avio_closep(&oc->pb);
  }

  // Appends a bitstream filter to the stream's chain.
  void AddFilter(const TOutputStreamState& Ost, const char* Name) {
    AVBSFContext* bsf = nullptr;
    ASSERT_GE(lib::av_bsf_alloc(lib::av_bsf_get_by_name(Name), &bsf), 0) << Name;
    StreamBitstreamFilters[0][size_t(Ost.StreamIndex)].emplace_back(bsf);
  }

  void SetInputTime(int64_t Microseconds) { Ist.Pts = Microseconds; }

  bool Logged(const std::string& Text, int Level = -2) const {
    for (const auto& [l, t] : Log_)
      if (t == Text && (Level == -2 || l == Level)) return true;
    return false;
  }
  std::string LogText() const {
    std::string all;
    for (const auto& [l, t] : Log_) all += std::to_string(l) + ": " + t + "\n";
    return all;
  }
  void ClearLog() { Log_.clear(); }

  TInputStreamState Ist;
  std::vector<std::unique_ptr<TOutputStreamState>> Streams;

 private:
  struct FormatFree {
    void operator()(AVFormatContext* p) const { lib::avformat_free_context(p); }
  };
  std::unique_ptr<AVFormatContext, FormatFree> InputContext;
  bool CustomIo = false;
  std::vector<std::pair<int, std::string>> Log_;
};

// Synthetic audio: Samples samples of Format at Rate with Channels channels; every
// sample of channel c at position i has the value Value(c, i) (full scale 1.0).
inline media::FramePtr MakeAudio(AVSampleFormat Format, int Rate, int Channels, int Samples,
                                 const std::function<double(int, int)>& Value = [](int, int) { return 0.25; }) {
  media::FramePtr f(lib::av_frame_alloc());
  f->format = Format;
  f->sample_rate = Rate;
  f->nb_samples = Samples;
  lib::av_channel_layout_default(&f->ch_layout, Channels);
  EXPECT_GE(lib::av_frame_get_buffer(f.get(), 0), 0);
  const bool planar = lib::av_sample_fmt_is_planar(Format);
  for (int c = 0; c < Channels; ++c)
    for (int i = 0; i < Samples; ++i) {
      const double v = Value(c, i);
      const int index = planar ? i : i * Channels + c;
      uint8_t* plane = f->extended_data[planar ? c : 0];
      switch (Format) {
        case AV_SAMPLE_FMT_S16:
        case AV_SAMPLE_FMT_S16P:
          reinterpret_cast<int16_t*>(plane)[index] = int16_t(v * 32767);
          break;
        case AV_SAMPLE_FMT_FLT:
        case AV_SAMPLE_FMT_FLTP:
          reinterpret_cast<float*>(plane)[index] = float(v);
          break;
        default:
          ADD_FAILURE() << "sample format not made by the test";
      }
    }
  return f;
}

// Synthetic picture: Width x Height of Format, every sample of plane p at (x, y) set by
// Value(p, x, y) (8-bit formats).
inline media::FramePtr MakePicture(AVPixelFormat Format, int Width, int Height,
                                   const std::function<int(int, int, int)>& Value) {
  media::FramePtr f(lib::av_frame_alloc());
  f->format = Format;
  f->width = Width;
  f->height = Height;
  EXPECT_GE(lib::av_frame_get_buffer(f.get(), 0), 0);
  const AVPixFmtDescriptor* d = lib::av_pix_fmt_desc_get(Format);
  for (int p = 0; p < 4 && f->data[p]; ++p) {
    const int w = p == 0 || p == 3 ? Width : -((-Width) >> d->log2_chroma_w);
    const int h = p == 0 || p == 3 ? Height : -((-Height) >> d->log2_chroma_h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) f->data[p][y * f->linesize[p] + x] = uint8_t(Value(p, x, y));
  }
  return f;
}

// One packet as the demuxer reads it back.
struct TReadPacket {
  int Stream = 0;
  int64_t Pts = 0, Dts = 0, Duration = 0;
  int Size = 0;
  bool Key = false;
  AVRational TimeBase{0, 1};
};

inline std::vector<TReadPacket> ReadPackets(const std::string& Path, const char* Format = nullptr) {
  std::vector<TReadPacket> out;
  AVFormatContext* raw = nullptr;
  const AVInputFormat* format = Format ? lib::av_find_input_format(Format) : nullptr;
  if (lib::avformat_open_input(&raw, Path.c_str(), format, nullptr) < 0) {
    ADD_FAILURE() << "cannot open " << Path;
    return out;
  }
  media::InputContextPtr ic(raw);
  media::PacketPtr pkt(lib::av_packet_alloc());
  while (lib::av_read_frame(ic.get(), pkt.get()) >= 0) {
    out.push_back({pkt->stream_index, pkt->pts, pkt->dts, pkt->duration, pkt->size,
                   bool(pkt->flags & AV_PKT_FLAG_KEY), ic->streams[pkt->stream_index]->time_base});
    lib::av_packet_unref(pkt.get());
  }
  return out;
}
