// Presentation times of copied video packets. Some containers (AVI) store none, and
// others (Matroska) refuse a packet without one. A stream without reordering is shown
// at its decoding times. In a stream with B-frames the demuxer gives each B-frame its
// decoding time and leaves the others open: such a picture is shown at the decoding
// time of the next one that is not a B-frame, so packets wait, in order, until that one
// has come; at the end of the stream the last one is shown after the last packet.
#include <algorithm>
#include <deque>
#include <limits>

#include "engine/FFmpeg.h"
#include "engine/Runtime.h"

namespace {

bool Reorders(const TInputStreamState& Ist) {
  return Ist.Stream->codecpar->video_delay > 0 || (Ist.Decoder && Ist.Decoder->has_b_frames > 0);
}

// One picture's time in the output stream's time base, at least 1.
int64_t FrameStep(const TOutputStreamState& Ost, const TInputStreamState& Ist) {
  AVRational Rate = Ist.Stream->avg_frame_rate;
  if (Rate.num <= 0 || Rate.den <= 0) Rate = Ist.Stream->r_frame_rate;
  if (Rate.num <= 0 || Rate.den <= 0) return 1;
  return std::max<int64_t>(1, lib::av_rescale_q(1, AVRational{Rate.den, Rate.num}, Ost.Stream->time_base));
}

// Held pictures without a decoding time get one before Next (the decoding time of the
// picture after them), a picture's time apart and never after their presentation time,
// so the decoding times rise and each comes no later than its picture is shown.
void FillOpenDecodingTimes(std::deque<media::PacketPtr>& Held, int64_t Next, int64_t Step) {
  for (auto At = Held.rbegin(); At != Held.rend(); ++At) {
    AVPacket& P = **At;
    if (P.dts != AV_NOPTS_VALUE) {
      Next = P.dts;
      continue;
    }
    P.dts = Next - (P.duration > 0 ? P.duration : Step);
    if (P.pts != AV_NOPTS_VALUE && P.pts < P.dts) P.dts = P.pts;
    Next = P.dts;
  }
}

bool HasOpenDecodingTime(const std::deque<media::PacketPtr>& Held) {
  return std::any_of(Held.begin(), Held.end(), [](const media::PacketPtr& P) { return P->dts == AV_NOPTS_VALUE; });
}

}  // namespace

void TCustomFFmpeg::WriteCopiedPacket(TOutputStreamState& Ost, const TInputStreamState& Ist, media::PacketPtr Pkt) {
  const bool video = Ost.Stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
  if (video && Pkt->dts == AV_NOPTS_VALUE) {  // a presentation time only: wait for a decoding time
    Ost.HeldCopies.push_back(std::move(Pkt));
    return;
  }
  if (video && HasOpenDecodingTime(Ost.HeldCopies))
    FillOpenDecodingTimes(Ost.HeldCopies, Pkt->dts, FrameStep(Ost, Ist));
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
  if (End && HasOpenDecodingTime(Ost.HeldCopies)) {
    // No picture with a decoding time came: they end after the last one shown.
    int64_t Last = AV_NOPTS_VALUE;
    for (const media::PacketPtr& Held : Ost.HeldCopies)
      if (Held->pts != AV_NOPTS_VALUE) Last = std::max(Last == AV_NOPTS_VALUE ? Held->pts : Last, Held->pts);
    const int64_t Step = std::max<int64_t>(1, Ost.HeldCopies.back()->duration);
    FillOpenDecodingTimes(Ost.HeldCopies, Last == AV_NOPTS_VALUE ? 0 : Last + Step, Step);
  }
  if (End && !Ost.HeldCopies.empty()) {
    const AVPacket& Last = *Ost.HeldCopies.back();
    const int64_t After = Last.dts + std::max<int64_t>(Last.duration, 1);
    for (media::PacketPtr& Held : Ost.HeldCopies)
      if (Held->pts == AV_NOPTS_VALUE) Held->pts = After;
  }
  while (!Ost.HeldCopies.empty() && Ost.HeldCopies.front()->pts != AV_NOPTS_VALUE &&
         Ost.HeldCopies.front()->dts != AV_NOPTS_VALUE) {
    media::PacketPtr Next = std::move(Ost.HeldCopies.front());
    Ost.HeldCopies.pop_front();
    MuxCopiedPacket(Ost, *Next);
  }
}

// Copied packets are timed from the start time (option ss), as encoded ones are; a
// copied subtitle that runs past the recording time (option t) ends there.
void TCustomFFmpeg::MuxCopiedPacket(TOutputStreamState& Ost, AVPacket& Pkt) {
  const AVRational Tb = Ost.Stream->time_base;
  if (Opt.StartTime != 0 && !(Ost.Stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
    const int64_t Shift = lib::av_rescale_q(Opt.StartTime, AV_TIME_BASE_Q, Tb);
    if (Pkt.pts != AV_NOPTS_VALUE) Pkt.pts -= Shift;
    if (Pkt.dts != AV_NOPTS_VALUE) Pkt.dts -= Shift;
  }
  const int64_t Shown = Pkt.pts != AV_NOPTS_VALUE ? Pkt.pts : Pkt.dts;
  if (Ost.Stream->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE && Pkt.duration > 0 && Shown != AV_NOPTS_VALUE &&
      Opt.RecordingTime != std::numeric_limits<int64_t>::max()) {
    const int64_t Limit = lib::av_rescale_q(Opt.RecordingTime, AV_TIME_BASE_Q, Tb);
    Pkt.duration = std::max<int64_t>(1, std::min(Pkt.duration, Limit - Shown));
  }
  const int64_t End = std::max(Pkt.pts != AV_NOPTS_VALUE ? Pkt.pts : Pkt.dts, Pkt.dts) + Pkt.duration;
  Ost.CopiedEnd = std::max(Ost.CopiedEnd, End);
  WritePacket(OutputFiles[Ost.FileIndex].get(), &Pkt, Ost.Encoder,
              StreamBitstreamFilters[Ost.FileIndex][Ost.StreamIndex]);
}
