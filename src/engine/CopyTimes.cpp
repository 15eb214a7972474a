// Presentation times of copied video packets. Some containers (AVI) store none, and
// others (Matroska) refuse a packet without one. A stream without reordering is shown
// at its decoding times. In a stream with B-frames the demuxer gives each B-frame its
// decoding time and leaves the others open: such a picture is shown at the decoding
// time of the next one that is not a B-frame, so packets wait, in order, until that one
// has come; at the end of the stream the last one is shown after the last packet.
#include <algorithm>

#include "engine/FFmpeg.h"
#include "engine/Runtime.h"

namespace {

bool Reorders(const TInputStreamState& Ist) {
  return Ist.Stream->codecpar->video_delay > 0 || (Ist.Decoder && Ist.Decoder->has_b_frames > 0);
}

}  // namespace

void TCustomFFmpeg::WriteCopiedPacket(TOutputStreamState& Ost, const TInputStreamState& Ist, media::PacketPtr Pkt) {
  const bool video = Ost.Stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
  bool open = false;
  if (video && Pkt->pts == AV_NOPTS_VALUE && Pkt->dts != AV_NOPTS_VALUE) {
    if (Reorders(Ist))
      open = true;
    else
      Pkt->pts = Pkt->dts;
  }
  if (!open && Ost.HeldCopies.empty()) return MuxCopiedPacket(Ost, *Pkt);
  // Not a B-frame: the picture held open before it is shown at its decoding time.
  const bool reference = open || (Pkt->pts != Pkt->dts && Pkt->pts != AV_NOPTS_VALUE);
  if (reference)
    for (media::PacketPtr& Held : Ost.HeldCopies)
      if (Held->pts == AV_NOPTS_VALUE && Held->dts < Pkt->dts) Held->pts = Pkt->dts;
  Ost.HeldCopies.push_back(std::move(Pkt));
  ReleaseHeldCopies(Ost, false);
}

void TCustomFFmpeg::ReleaseHeldCopies(TOutputStreamState& Ost, bool End) {
  if (End && !Ost.HeldCopies.empty()) {
    const AVPacket& Last = *Ost.HeldCopies.back();
    const int64_t After = Last.dts + std::max<int64_t>(Last.duration, 1);
    for (media::PacketPtr& Held : Ost.HeldCopies)
      if (Held->pts == AV_NOPTS_VALUE) Held->pts = After;
  }
  while (!Ost.HeldCopies.empty() && Ost.HeldCopies.front()->pts != AV_NOPTS_VALUE) {
    media::PacketPtr Next = std::move(Ost.HeldCopies.front());
    Ost.HeldCopies.pop_front();
    MuxCopiedPacket(Ost, *Next);
  }
}

void TCustomFFmpeg::MuxCopiedPacket(TOutputStreamState& Ost, AVPacket& Pkt) {
  const int64_t End = std::max(Pkt.pts != AV_NOPTS_VALUE ? Pkt.pts : Pkt.dts, Pkt.dts) + Pkt.duration;
  Ost.CopiedEnd = std::max(Ost.CopiedEnd, End);
  WritePacket(OutputFiles[Ost.FileIndex].get(), &Pkt, Ost.Encoder,
              StreamBitstreamFilters[Ost.FileIndex][Ost.StreamIndex]);
}
