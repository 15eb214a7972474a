/*
 * Decodes the first video stream of a file and returns each frame's first plane, copied row by row
 * into a TLumaPicture with its time in microseconds, sorted by that time. Any failure while
 * opening returns the pictures gathered so far, which is none.
 */
#include "engine/PictureReader.h"

#include <algorithm>
#include <cstring>

#include "media/LibPtr.h"

namespace {

void Keep(std::vector<TLumaPicture>& Out, const AVFrame* F, AVRational Tb) {
  TLumaPicture P;
  P.Width = F->width;
  P.Height = F->height;
  P.Format = F->format;
  const int64_t Ts = F->best_effort_timestamp;
  // A missing timestamp becomes 0; otherwise, for example, 90000 ticks of 1/90000 become 1000000
  // us.
  P.PtsUs = Ts == AV_NOPTS_VALUE ? 0 : lib::av_rescale_q(Ts, Tb, AVRational{1, 1000000});
  // Copies Width bytes per row because linesize can exceed the width by padding.
  P.Y.resize(size_t(P.Width) * size_t(P.Height));
  for (int y = 0; y < P.Height; ++y)
    std::memcpy(&P.Y[size_t(y) * size_t(P.Width)], F->data[0] + ptrdiff_t(y) * F->linesize[0], size_t(P.Width));
  Out.push_back(std::move(P));
}

void Drain(std::vector<TLumaPicture>& Out, AVCodecContext* Dec, AVFrame* F, AVRational Tb) {
  // Stops at the first negative result, when the decoder needs more input or has ended.
  while (lib::avcodec_receive_frame(Dec, F) >= 0) {
    Keep(Out, F, Tb);
    lib::av_frame_unref(F);
  }
}

}  // namespace

std::vector<TLumaPicture> ReadLumaPictures(const std::string& Path) {
  std::vector<TLumaPicture> Out;
  AVFormatContext* Raw = nullptr;
  if (lib::avformat_open_input(&Raw, Path.c_str(), nullptr, nullptr) < 0) return Out;
  media::InputContextPtr Ic(Raw);
  if (lib::avformat_find_stream_info(Ic.get(), nullptr) < 0) return Out;
  int Index = -1;
  for (unsigned i = 0; i < Ic->nb_streams && Index < 0; ++i)
    if (Ic->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) Index = int(i);
  if (Index < 0) return Out;
  const AVStream* St = Ic->streams[Index];
  const AVCodec* Codec = lib::avcodec_find_decoder(St->codecpar->codec_id);
  media::CodecContextPtr Dec(Codec ? lib::avcodec_alloc_context3(Codec) : nullptr);
  if (!Dec || lib::avcodec_parameters_to_context(Dec.get(), St->codecpar) < 0) return Out;
  Dec->pkt_timebase = St->time_base;
  if (lib::avcodec_open2(Dec.get(), Codec, nullptr) < 0) return Out;
  media::PacketPtr Pkt(lib::av_packet_alloc());
  media::FramePtr Frame(lib::av_frame_alloc());
  while (lib::av_read_frame(Ic.get(), Pkt.get()) >= 0) {
    if (Pkt->stream_index == Index && lib::avcodec_send_packet(Dec.get(), Pkt.get()) >= 0)
      Drain(Out, Dec.get(), Frame.get(), St->time_base);
    lib::av_packet_unref(Pkt.get());
  }
  // A null packet starts the flush, so the final Drain collects the frames the decoder still
  // holds.
  lib::avcodec_send_packet(Dec.get(), nullptr);
  Drain(Out, Dec.get(), Frame.get(), St->time_base);
  // Stable, so pictures with equal times, such as several at 0, keep their decode order.
  std::stable_sort(Out.begin(), Out.end(),
                   [](const TLumaPicture& A, const TLumaPicture& B) { return A.PtsUs < B.PtsUs; });
  return Out;
}
