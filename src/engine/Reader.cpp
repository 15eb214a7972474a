// Reading and decoding: one packet from an input, its times corrected, decoded, and what
// comes out handed to the sink.
#include "engine/Reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>
#include <cmath>
#include <thread>

#include "media/Helpers.h"

using media::Format;

namespace {

constexpr AVRational MicroSeconds = {1, 1000000};

// Time of a decoded frame's span, microseconds.
int64_t FrameDuration(const TInputStreamState& Ist, const AVFrame* Frame) {
  const AVCodecContext* Dec = Ist.Decoder;
  if (Dec->codec_type == AVMEDIA_TYPE_AUDIO)
    return Frame->sample_rate > 0 ? int64_t(Frame->nb_samples) * 1000000 / Frame->sample_rate : 0;
  if (Frame->pkt_duration > 0) return lib::av_rescale_q(Frame->pkt_duration, Ist.Stream->time_base, MicroSeconds);
  AVRational Rate = Dec->framerate.num > 0 ? Dec->framerate : Ist.Stream->r_frame_rate;
  if (Rate.num <= 0 || Rate.den <= 0) return 0;
  return int64_t(1000000) * Rate.den / Rate.num;
}

// Time of a packet's span when it is not decoded, microseconds.
int64_t PacketDuration(const TInputStreamState& Ist, const AVPacket& Pkt) {
  if (Pkt.duration > 0) return lib::av_rescale_q(Pkt.duration, Ist.Stream->time_base, MicroSeconds);
  const AVCodecParameters* Par = Ist.Stream->codecpar;
  if (Par->codec_type == AVMEDIA_TYPE_AUDIO && Par->sample_rate > 0)
    return int64_t(1000000) * Par->frame_size / Par->sample_rate;
  const AVRational Rate = Ist.Stream->r_frame_rate;
  if (Par->codec_type == AVMEDIA_TYPE_VIDEO && Rate.num > 0 && Rate.den > 0)
    return int64_t(1000000) * Rate.den / Rate.num;
  return 0;
}

// Frees a decoded subtitle however its output ends.
struct SubtitleGuard {
  AVSubtitle Sub{};
  ~SubtitleGuard() { lib::avsubtitle_free(&Sub); }
};

}  // namespace

TReader::TRead TReader::Read(int FileIndex) {
  if (!Packet) {
    Packet.reset(lib::av_packet_alloc());
    if (!Packet) throw FFMpegException("av_malloc fail");
  }
  AVFormatContext* Ic = E.InputFiles[size_t(FileIndex)].get();
  if (OnlyZerosFollow(FileIndex)) {
    T.InputFiles[size_t(FileIndex)].EofReached = true;
    return rEnded;
  }
  if (const int r = lib::av_read_frame(Ic, Packet.get()); r < 0) return InputEnded(FileIndex, r) ? rEnded : rRetry;
  HandlePacket(FileIndex, *Packet);
  lib::av_packet_unref(Packet.get());
  return rHandled;
}

void TReader::Drain() {
  for (size_t i = 0; i < T.InputStreams.size() && !E.StopRequested; ++i) {
    TInputStreamState& Ist = *T.InputStreams[i];
    if (!Ist.DecodingNeeded) continue;
    // A damaged frame among the last ones counts as one in the middle would.
    if (ProcessPacket(Ist, int(i), nullptr) < 0)
      Sink.DecodeFailed(Format("Error while decoding stream #%d.%d", Ist.FileIndex, Ist.StreamIndex));
  }
}

// Steps after a packet was read: dump, discard, time corrections, decoding, report.
void TReader::HandlePacket(int FileIndex, AVPacket& Pkt) {
  AVFormatContext* Ic = E.InputFiles[size_t(FileIndex)].get();
  const TInputFileState& File = T.InputFiles[size_t(FileIndex)];
  if (E.Opt.DoPktDump && Pkt.stream_index < int(Ic->nb_streams))
    lib::av_pkt_dump_log2(nullptr, AV_LOG_DEBUG, &Pkt, E.Opt.DoHexDump, Ic->streams[Pkt.stream_index]);

  if (Pkt.stream_index < File.StreamCount) {
    const int IstIndex = File.FirstStream + Pkt.stream_index;
    TInputStreamState& Ist = *T.InputStreams[size_t(IstIndex)];
    NoteReadEnd(FileIndex, Ist, Pkt);
    if (!Ist.Discard) {
      ++Ist.PacketsRead;
      CorrectPacketTimes(Ist, Pkt);
      if (ProcessPacket(Ist, IstIndex, &Pkt) < 0)
        // no report after a failed packet
        return Sink.DecodeFailed(Format("Error while decoding stream #%d.%d", Ist.FileIndex, Ist.StreamIndex));
    }
  }
  Sink.PacketDone();
}

// How far the file's picture and sound were read on its own time line, whether or not
// the job uses them, for the end-of-input check (a subtitle cue's length is no frame's).
void TReader::NoteReadEnd(int FileIndex, TInputStreamState& Ist, const AVPacket& Pkt) {
  const AVMediaType Type = Ist.Stream->codecpar->codec_type;
  if (Type != AVMEDIA_TYPE_AUDIO && (Type != AVMEDIA_TYPE_VIDEO || (Ist.Stream->disposition & AV_DISPOSITION_ATTACHED_PIC)))
    return;
  const int64_t Time = Pkt.pts != AV_NOPTS_VALUE ? Pkt.pts : Pkt.dts;
  if (Time == AV_NOPTS_VALUE) return;
  const int64_t Length = PacketDuration(Ist, Pkt);
  const int64_t End = lib::av_rescale_q(Time, Ist.Stream->time_base, MicroSeconds) + Length;
  Ist.ReadEndUs = std::max(Ist.ReadEndUs, End);
  TInputFile& File = E.InputFiles[size_t(FileIndex)];
  if (End > File.ReadEndUs) {
    File.ReadEndUs = End;
    File.ReadEndFrameUs = Length;
  }
}

// A stream whose first time lies further from where its file starts than the file lasts
// (damage: times centuries ahead of the other streams') starts where the file does;
// its later packets keep the same shift, so the gap never reaches the output.
void TReader::CloseStartGap(TInputStreamState& Ist, AVPacket& Pkt) {
  if (Ist.PacketsRead != 1 || E.Opt.CopyTs) return;
  const int64_t Time = Pkt.dts != AV_NOPTS_VALUE ? Pkt.dts : Pkt.pts;
  if (Time == AV_NOPTS_VALUE) return;
  const AVRational Tb = Ist.Stream->time_base;
  const TInputFile& File = E.InputFiles[size_t(Ist.FileIndex)];
  const int64_t Gap = lib::av_rescale_q(Time, Tb, MicroSeconds) - File.OriginUs;
  if (std::abs(Gap) <= E.LongestGapUs(Ist.FileIndex)) return;
  Ist.TsShift = -Gap;
  if (E.Opt.Verbose >= 0 && E.LogHandler)
    Sink.Log(1, Format("Stream #%d.%d starts %.0f s away from its file: closed as a discontinuity", Ist.FileIndex,
                       Ist.StreamIndex, double(Gap) / 1e6));
}

void TReader::CorrectPacketTimes(TInputStreamState& Ist, AVPacket& Pkt) {
  const AVRational Tb = Ist.Stream->time_base;
  int64_t& Offset = E.InputTsOffsets[size_t(Ist.FileIndex)];
  const int64_t Shift = lib::av_rescale_q(Offset, MicroSeconds, Tb);
  if (Pkt.dts != AV_NOPTS_VALUE) Pkt.dts += Shift;
  if (Pkt.pts != AV_NOPTS_VALUE) Pkt.pts += Shift;
  CloseStartGap(Ist, Pkt);
  if (Ist.TsShift != 0) {
    const int64_t StreamShift = lib::av_rescale_q(Ist.TsShift, MicroSeconds, Tb);
    if (Pkt.dts != AV_NOPTS_VALUE) Pkt.dts += StreamShift;
    if (Pkt.pts != AV_NOPTS_VALUE) Pkt.pts += StreamShift;
  }

  const double Scale =
      Ist.StreamIndex < MAX_STREAMS ? E.InputTsScales[size_t(Ist.FileIndex)][size_t(Ist.StreamIndex)] : 0.0;
  if (Scale != 0.0) {
    if (Pkt.pts != AV_NOPTS_VALUE) Pkt.pts = int64_t(std::nearbyint(double(Pkt.pts) * Scale));
    if (Pkt.dts != AV_NOPTS_VALUE) Pkt.dts = int64_t(std::nearbyint(double(Pkt.dts) * Scale));
  }

  if (Pkt.dts != AV_NOPTS_VALUE && Ist.NextPts != AV_NOPTS_VALUE) {
    const int64_t Dts = lib::av_rescale_q(Pkt.dts, Tb, MicroSeconds);
    const int64_t Delta = Dts - Ist.NextPts;
    // A jump back is measured against the previous packet's decoding time: decoded
    // frames carry presentation times, which may run ahead of the decoding order.
    const bool Backward = Ist.LastDts != AV_NOPTS_VALUE && Dts + 1 < Ist.LastDts;
    if ((std::fabs(double(Delta)) > double(E.Opt.DtsDeltaThreshold) * 1000000.0 || Backward) && !E.Opt.CopyTs) {
      Offset -= Delta;
      if (E.Opt.Verbose > 2 && E.LogHandler)
        Sink.Log(1, Format("timestamp discontinuity %lld, new offset= %lld", (long long)Delta, (long long)Offset));
      const int64_t Back = lib::av_rescale_q(Delta, MicroSeconds, Tb);
      Pkt.dts -= Back;
      if (Pkt.pts != AV_NOPTS_VALUE) Pkt.pts -= Back;
    }
  }
  if (Pkt.dts != AV_NOPTS_VALUE) Ist.LastDts = lib::av_rescale_q(Pkt.dts, Tb, MicroSeconds);
  const int64_t Time = Pkt.pts != AV_NOPTS_VALUE ? Pkt.pts : Pkt.dts;
  if (Time != AV_NOPTS_VALUE) {
    int64_t& ReadTime = T.InputFiles[size_t(Ist.FileIndex)].ReadTime;
    ReadTime = std::max(ReadTime, lib::av_rescale_q(Time, Tb, MicroSeconds));
  }
}

int TReader::ProcessPacket(TInputStreamState& Ist, int IstIndex, AVPacket* Pkt) {
  if (Ist.NextPts == AV_NOPTS_VALUE) Ist.NextPts = Ist.Pts;
  if (Pkt && Pkt->dts != AV_NOPTS_VALUE)
    Ist.Pts = Ist.NextPts = lib::av_rescale_q(Pkt->dts, Ist.Stream->time_base, MicroSeconds);
  const bool StartReached = E.Opt.StartTime == 0 || Ist.Pts >= E.Opt.StartTime;

  if (Pkt) {
    Ist.Pts = Ist.NextPts;
    // Copied outputs take the packet as it is, whether or not the stream is decoded,
    // up to the recording time.
    if (StartReached && Ist.Pts - E.Opt.StartTime < E.Opt.RecordingTime) Sink.Copy(IstIndex, *Pkt);
    if (!Ist.DecodingNeeded) {
      Ist.NextPts += PacketDuration(Ist, *Pkt);
      PaceReading(Ist);
      return 0;
    }
  } else if (!Ist.DecodingNeeded) {
    return 0;
  }

  switch (Ist.Decoder->codec_type) {
    case AVMEDIA_TYPE_SUBTITLE:
      return Pkt ? DecodeSubtitle(Ist, IstIndex, *Pkt) : 0;
    case AVMEDIA_TYPE_AUDIO:
    case AVMEDIA_TYPE_VIDEO:
      return DecodeFrames(Ist, IstIndex, Pkt);
    default:
      return -1;
  }
}

int TReader::DecodeSubtitle(TInputStreamState& Ist, int IstIndex, AVPacket& Pkt) {
  SubtitleGuard Decoded;
  int Got = 0;
  if (lib::avcodec_decode_subtitle2(Ist.Decoder, &Decoded.Sub, &Got, &Pkt) < 0) return -1;
  PaceReading(Ist);
  // A cue that starts before the start time may still be shown after it: the output cuts it.
  if (Got) Sink.Subtitle(IstIndex, Decoded.Sub, Pkt.pts);
  return 0;
}

// Sends one packet (none: end of stream) and hands on every frame the decoder gives
// back; at the end of stream the sink flushes what the stream feeds. A frame that fails
// to decode (a damaged one) does not end the receiving: the frames after it, which the
// decoder's threads may already hold, still come out, and the end of stream is always
// flushed, so that the encoders give up what they hold too. -1 when a frame failed.
int TReader::DecodeFrames(TInputStreamState& Ist, int IstIndex, const AVPacket* Pkt) {
  AVCodecContext* Dec = Ist.Decoder;
  const int Sent = lib::avcodec_send_packet(Dec, Pkt);
  int Result = Sent < 0 && Sent != AVERROR_EOF ? -1 : 0;
  AVFrame* Frame = Ist.DecodedFrame.get();
  // More failures in a row than a decoder has frames in flight: it gives nothing more.
  constexpr int MaxFailuresInARow = 64;
  for (int Frames = 0, Failures = 0;;) {
    const int Received = lib::avcodec_receive_frame(Dec, Frame);
    if (Received == AVERROR(EAGAIN) || Received == AVERROR_EOF) break;
    if (Received < 0) {
      Result = -1;
      if (++Failures < MaxFailuresInARow) continue;
      // At the end of the stream what the decoder still held is lost: a short output.
      if (!Pkt)
        throw FFMpegException(Format("Error while decoding stream #%d.%d at its end: the rest of it is lost",
                                     Ist.FileIndex, Ist.StreamIndex));
      break;
    }
    Failures = 0;
    if (Pkt && Frames++ == 1 && E.Opt.Verbose > 0 && E.LogHandler)
      Sink.Log(0, Format("Multiple frames in a packet from stream %d", Pkt->stream_index));
    const int64_t Ts = Frame->best_effort_timestamp;
    Ist.Pts = Ts != AV_NOPTS_VALUE ? lib::av_rescale_q(Ts, Ist.Stream->time_base, MicroSeconds) : Ist.NextPts;
    Ist.NextPts = Ist.Pts + FrameDuration(Ist, Frame);
    PaceReading(Ist);
    Sink.Frame(IstIndex, *Frame, E.Opt.StartTime == 0 || Ist.Pts >= E.Opt.StartTime);
    lib::av_frame_unref(Frame);
  }
  if (!Pkt) Sink.Flush(IstIndex);
  return Result;
}

// Zeros after the end a file declares (a download preallocated and never filled) are no
// media: once every picture and sound stream has given its last packet (its declared
// end, to the millisecond), a file whose next bytes (past what indexes and tags may
// follow the media) turn to zeros ends there, instead of the demuxer searching the zeros
// for its next element.
bool TReader::OnlyZerosFollow(int FileIndex) {
  constexpr int64_t kWindow = 64 * 1024, kSearched = 16 * 1024 * 1024;
  TInputFile& File = E.InputFiles[size_t(FileIndex)];
  AVFormatContext* Ic = File.get();
  if (!Ic->pb || !Ic->url || std::strncmp(Ic->url, "file:", 5) != 0) return false;
  const TInputFileState& State = T.InputFiles[size_t(FileIndex)];
  for (int s = 0; s < State.StreamCount; ++s) {
    const TInputStreamState& Ist = *T.InputStreams[size_t(State.FirstStream + s)];
    const AVMediaType Type = Ist.Stream->codecpar->codec_type;
    const bool Media = Type == AVMEDIA_TYPE_AUDIO ||
                       (Type == AVMEDIA_TYPE_VIDEO && !(Ist.Stream->disposition & AV_DISPOSITION_ATTACHED_PIC));
    if (!Media || Ist.Stream->discard == AVDISCARD_ALL) continue;
    const int64_t Declared = E.DeclaredStreamEndUs(FileIndex, *Ist.Stream);
    if (Declared == INT64_MIN || Ist.ReadEndUs < Declared - 1000) return false;
  }
  const int64_t Position = lib::avio_seek(Ic->pb, 0, SEEK_CUR);
  if (Position < 0 || Position < File.ZerosCheckedTo) return false;
  File.ZerosCheckedTo = Position + kSearched;
  const int Fd = open(Ic->url + 5, O_RDONLY | O_CLOEXEC);
  if (Fd < 0) return false;
  std::vector<char> Bytes(static_cast<size_t>(kWindow));
  bool Zeros = false;
  for (int64_t At = Position; At < Position + kSearched && !Zeros; At += kWindow) {
    // A file that ends within the window reaches its own end at once.
    if (pread(Fd, Bytes.data(), Bytes.size(), At) != kWindow) break;
    Zeros = std::all_of(Bytes.begin(), Bytes.end(), [](char B) { return B == 0; });
  }
  close(Fd);
  return Zeros;
}

// Read-rate emulation: a stream more than 50 ms ahead of the wall clock waits.
void TReader::PaceReading(TInputStreamState& Ist) {
  if (!E.InputFiles[size_t(Ist.FileIndex)].RateEmu) return;
  if (Ist.RateEmuFrames == 0) Ist.RateEmuFirstPts = Ist.Pts;
  const int64_t Due = Ist.Pts - Ist.RateEmuFirstPts;
  const int64_t Elapsed = lib::av_gettime() - Ist.RateEmuStart;
  if (Due - Elapsed > 50000) std::this_thread::sleep_for(std::chrono::milliseconds((Due - Elapsed) / 1000));
  ++Ist.RateEmuFrames;
}

// An input that gives no more packets: its end, or a read that failed (an I/O error, a
// network share gone away), which ends the input too but fails the job. False when the
// read is to be tried again.
bool TReader::InputEnded(int FileIndex, int Result) {
  if (Result == AVERROR(EAGAIN)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return false;
  }
  const AVFormatContext* Ic = E.InputFiles[size_t(FileIndex)].get();
  // Broken data at the end of a file ends it as before (a cut is told by its duration);
  // a failed system call is a failure.
  int Code = 0;
  if (Ic->pb && Ic->pb->error < 0 && Ic->pb->error != AVERROR_EOF)
    Code = Ic->pb->error;
  else if (Result != AVERROR_EOF && Result != AVERROR(EINVAL) && -Result > 0 && -Result < 4096)
    Code = Result;
  // A read that a stop interrupted is no read error.
  if (Code != 0 && E.ReadError_.Code == 0 && !E.StopRequested) E.ReadError_ = {Code, FileIndex, T.InputFiles[size_t(FileIndex)].ReadTime};
  T.InputFiles[size_t(FileIndex)].EofReached = true;
  return true;
}
