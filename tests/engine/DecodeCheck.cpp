#include "engine/DecodeCheck.h"

#include <algorithm>
#include <memory>

#include "media/Helpers.h"
#include "media/LibPtr.h"

namespace {

double Seconds(int64_t Ts, AVRational Tb) { return double(Ts) * av_q2d(Tb); }

void Note(TStreamReport& R, const AVFrame* F, AVRational Tb) {
  const int64_t Ts = F->best_effort_timestamp;
  double Duration = 0;
  if (R.Type == AVMEDIA_TYPE_AUDIO) {
    R.Samples += F->nb_samples;
    R.SampleRate = F->sample_rate;
    R.Channels = F->ch_layout.nb_channels;
    Duration = F->sample_rate > 0 ? double(F->nb_samples) / F->sample_rate : 0;
  } else {
    R.Width = F->width;
    R.Height = F->height;
    Duration = Seconds(F->pkt_duration, Tb);
  }
  R.Format = F->format;
  R.Played += Duration;
  if (Ts != AV_NOPTS_VALUE) {
    const double Start = Seconds(Ts, Tb);
    if (R.Frames == 0 || Start < R.First) R.First = Start;
    R.End = std::max(R.End, Start + Duration);
  }
  ++R.Frames;
}

void Drain(TStreamReport& R, AVCodecContext* Dec, AVFrame* F, AVRational Tb) {
  for (;;) {
    const int Ret = lib::avcodec_receive_frame(Dec, F);
    if (Ret == AVERROR(EAGAIN) || Ret == AVERROR_EOF) return;
    if (Ret < 0) {
      ++R.DecodeErrors;
      return;
    }
    Note(R, F, Tb);
    lib::av_frame_unref(F);
  }
}

}  // namespace

const TStreamReport* TFileReport::First(AVMediaType Type) const {
  for (const auto& S : Streams)
    if (S.Type == Type) return &S;
  return nullptr;
}

int TFileReport::Count(AVMediaType Type) const {
  int n = 0;
  for (const auto& S : Streams) n += S.Type == Type;
  return n;
}

int TFileReport::DecodeErrors() const {
  int n = 0;
  for (const auto& S : Streams) n += S.DecodeErrors;
  return n;
}

bool LoadLibrariesForTest(std::string& Error) {
  if (LoadMediaLibraries(media::LibraryFolder(), true)) return true;
  Error = MediaLibraryError();
  return false;
}

TFileReport DecodeFile(const std::string& Path) {
  TFileReport Report;
  AVFormatContext* Raw = nullptr;
  int Ret = lib::avformat_open_input(&Raw, Path.c_str(), nullptr, nullptr);
  if (Ret < 0) {
    Report.Error = media::OpenErrorText(Path, Ret);
    return Report;
  }
  media::InputContextPtr Ic(Raw);
  if (lib::avformat_find_stream_info(Ic.get(), nullptr) < 0) {
    Report.Error = "no stream info";
    return Report;
  }
  Report.Opened = true;
  Report.Format = Ic->iformat->name;
  std::vector<media::CodecContextPtr> Decoders;
  for (unsigned i = 0; i < Ic->nb_streams; ++i) {
    const AVCodecParameters* Par = Ic->streams[i]->codecpar;
    TStreamReport R;
    R.Type = Par->codec_type;
    R.Codec = lib::avcodec_get_name(Par->codec_id);
    Report.Streams.push_back(R);
    const AVCodec* Codec = lib::avcodec_find_decoder(Par->codec_id);
    media::CodecContextPtr Dec(Codec ? lib::avcodec_alloc_context3(Codec) : nullptr);
    if (Dec) {
      lib::avcodec_parameters_to_context(Dec.get(), Par);
      Dec->pkt_timebase = Ic->streams[i]->time_base;
      if (lib::avcodec_open2(Dec.get(), Codec, nullptr) < 0) Dec.reset();
    }
    // Data streams (such as DVD navigation packets) have nothing to decode.
    const bool Decodable =
        R.Type == AVMEDIA_TYPE_VIDEO || R.Type == AVMEDIA_TYPE_AUDIO || R.Type == AVMEDIA_TYPE_SUBTITLE;
    if (!Dec && Decodable) ++Report.Streams.back().DecodeErrors;
    Decoders.push_back(std::move(Dec));
  }
  media::PacketPtr Pkt(lib::av_packet_alloc());
  media::FramePtr Frame(lib::av_frame_alloc());
  while (lib::av_read_frame(Ic.get(), Pkt.get()) >= 0) {
    const int s = Pkt->stream_index;
    TStreamReport& R = Report.Streams[s];
    AVCodecContext* Dec = Decoders[s].get();
    const AVRational Tb = Ic->streams[s]->time_base;
    ++R.Packets;
    if (Dec && R.Type == AVMEDIA_TYPE_SUBTITLE) {
      AVSubtitle Sub{};
      int Got = 0;
      if (lib::avcodec_decode_subtitle2(Dec, &Sub, &Got, Pkt.get()) < 0) ++R.DecodeErrors;
      if (Got) {
        if (Pkt->pts != AV_NOPTS_VALUE) {
          if (R.Frames == 0) R.First = Seconds(Pkt->pts, Tb);
          R.End = std::max(R.End, Seconds(Pkt->pts + Pkt->duration, Tb));
        }
        ++R.Frames;
        lib::avsubtitle_free(&Sub);
      }
    } else if (Dec) {
      if (lib::avcodec_send_packet(Dec, Pkt.get()) < 0) ++R.DecodeErrors;
      Drain(R, Dec, Frame.get(), Tb);
    }
    lib::av_packet_unref(Pkt.get());
  }
  for (size_t s = 0; s < Decoders.size(); ++s) {
    if (!Decoders[s] || Report.Streams[s].Type == AVMEDIA_TYPE_SUBTITLE) continue;
    lib::avcodec_send_packet(Decoders[s].get(), nullptr);
    Drain(Report.Streams[s], Decoders[s].get(), Frame.get(), Ic->streams[s]->time_base);
  }
  return Report;
}
