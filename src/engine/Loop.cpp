// The main loop of a job: choose the input to read next, read one packet, correct its
// times and hand it to ProcessInputPacket, which decodes it and dispatches the frames
// (or, for stream copy, the packet) to every output stream it feeds. After the loop:
// flush decoders and encoders, write the trailers, report, close the codecs.
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "engine/FFmpeg.h"
#include "engine/Pipeline.h"
#include "engine/Runtime.h"
#include "media/Helpers.h"

using media::Format;

namespace {

constexpr AVRational MicroSeconds = {1, 1000000};

[[noreturn]] void Fail(const std::string& Text) { throw FFMpegException(Text); }

AVMediaType TypeOf(const TOutputStreamState& Ost) { return Ost.Encoder->codec_type; }

int64_t OutputPosition(AVFormatContext* Oc) {
  if (!Oc->pb) return 0;
  return lib::avio_seek(Oc->pb, 0, SEEK_CUR);
}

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

// Whether the muxer took at least one packet for any stream of the output.
bool AnyPacketWritten(const AVFormatContext* Oc) {
  for (unsigned s = 0; s < Oc->nb_streams; ++s)
    if (Oc->streams[s]->nb_frames > 0) return true;
  return false;
}

// Frees a decoded subtitle however its output ends.
struct SubtitleGuard {
  AVSubtitle Sub{};
  ~SubtitleGuard() { lib::avsubtitle_free(&Sub); }
};

}  // namespace

double TCustomFFmpeg::SyncInputTime(const TOutputStreamState& Ost) const {
  return double(Ost.SyncInput->Pts - Opt.StartTime) / 1000000.0;
}

// Seconds of output a stream has produced: frames emitted for encoded video, samples
// handed to the audio output stage for encoded audio, the end of the last packet for
// stream copy. A subtitle stream is sparse: it follows the read position of its input
// file, so that it never holds the job's smallest output time back.
double TCustomFFmpeg::OutputStreamTime(const TStreamTables& T, const TOutputStreamState& Ost) const {
  const AVCodecContext* Enc = Ost.Encoder;
  // A cover is one picture at the start: it follows the read position too.
  if (Enc->codec_type == AVMEDIA_TYPE_SUBTITLE || (Ost.Stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
    const TInputStreamState& Source = *T.InputStreams[Ost.SourceIndex];
    return double(T.InputFiles[Source.FileIndex].ReadTime) / 1000000.0;
  }
  if (!Ost.EncodingNeeded) return double(Ost.CopiedEnd) * av_q2d(Ost.Stream->time_base);
  if (Enc->codec_type == AVMEDIA_TYPE_AUDIO)
    return Enc->sample_rate > 0 ? double(Ost.SyncOpts + PendingAudioSamples(Ost)) / Enc->sample_rate : 0.0;
  return double(Ost.SyncOpts) * av_q2d(Enc->time_base);
}

void TCustomFFmpeg::MainLoop(TStreamTables& T) {
  media::PacketPtr Pkt(lib::av_packet_alloc());
  if (!Pkt) Fail("av_malloc fail");
  Stats.TimerStart = lib::av_gettime();
  LastReportTime = Stats.TimerStart;
  while (!StopRequested) {
    PassPauseGate();
    if (StopRequested) break;

    // Choose the input: the file of the stream whose output (or, with isync, input)
    // time is smallest; a stream at its frame limit ends the loop.
    double InputMin = 1e100, OutputMin = 1e100;
    int FileIndex = -1;
    for (const auto& Ost : T.OutputStreams) {
      const TInputStreamState& Source = *T.InputStreams[Ost->SourceIndex];
      double OutTime = OutputStreamTime(T, *Ost);
      // A stream whose input has passed the recording time has nothing more to give
      // (its frames past the limit are not output), whatever its own count says.
      if (Source.Pts - Opt.StartTime >= Opt.RecordingTime)
        OutTime = std::max(OutTime, double(Opt.RecordingTime) / 1000000.0);
      const double InTime = double(Source.Pts);
      if (!T.InputFiles[Source.FileIndex].EofReached) {
        if (InTime < InputMin) {
          InputMin = InTime;
          if (Opt.InputSync) FileIndex = Source.FileIndex;
        }
        if (OutTime < OutputMin) {
          OutputMin = OutTime;
          if (!Opt.InputSync) FileIndex = Source.FileIndex;
        }
      }
      const int Type = TypeOf(*Ost);
      if (Type >= 0 && Type < 4 && Ost->FrameNumber >= Opt.MaxFrames[Type]) {
        FileIndex = -1;
        break;
      }
    }
    if (FileIndex < 0) break;
    if (OutputMin >= double(Opt.RecordingTime) / 1000000.0) break;
    if (Opt.LimitFileSize != 0 && OutputPosition(OutputFiles[0].get()) > Opt.LimitFileSize) break;

    AVFormatContext* Ic = InputFiles[FileIndex].get();
    if (const int r = lib::av_read_frame(Ic, Pkt.get()); r < 0) {
      if (!InputEnded(T, FileIndex, r)) continue;
      if (Opt.Shortest) break;
      continue;
    }
    HandlePacket(T, FileIndex, *Pkt);
    lib::av_packet_unref(Pkt.get());
  }
  FinishOutputs(T);
}

// Steps after a packet was read: dump, discard, time corrections, decoding, report.
void TCustomFFmpeg::HandlePacket(TStreamTables& T, int FileIndex, AVPacket& Pkt) {
  AVFormatContext* Ic = InputFiles[FileIndex].get();
  const TInputFileState& File = T.InputFiles[FileIndex];
  if (Opt.DoPktDump && Pkt.stream_index < int(Ic->nb_streams))
    lib::av_pkt_dump_log2(nullptr, AV_LOG_DEBUG, &Pkt, Opt.DoHexDump, Ic->streams[Pkt.stream_index]);

  if (Pkt.stream_index < File.StreamCount) {
    const int IstIndex = File.FirstStream + Pkt.stream_index;
    TInputStreamState& Ist = *T.InputStreams[IstIndex];
    if (!Ist.Discard) {
      CorrectPacketTimes(T, Ist, Pkt);
      if (ProcessInputPacket(T, Ist, IstIndex, &Pkt) < 0) {
        const std::string Text = Format("Error while decoding stream #%d.%d", Ist.FileIndex, Ist.StreamIndex);
        if (Stages) return StageItem(T, TStageItem::IsDecodeFailed, [&](TStageItem& I) { I.Text = Text; });
        return DecodeFailed(Text);  // no report after a failed packet
      }
    }
  }
  if (Stages) return StageItem(T, TStageItem::IsPacketDone, [](TStageItem&) {});
  PacketDone(T);
}

void TCustomFFmpeg::DecodeFailed(const std::string& Text) {
  if (Opt.ExitOnError) Fail(Text);
  if (Opt.Verbose >= 0 && LogHandler) LogHandler(*this, 1, Text);
}

void TCustomFFmpeg::PacketDone(TStreamTables& T) {
  const int64_t Now = lib::av_gettime();
  if (Now - LastReportTime > ProgressIntervalUs) {
    LastReportTime = Now;
    PrintReport(T, false);
  }
}

// A line of the reading and decoding steps: in a staged job it is logged by the output
// stage, in its place among the other lines.
void TCustomFFmpeg::LoopLog(TStreamTables& T, int Level, const std::string& Text) {
  if (!LogHandler) return;
  if (Stages)
    return StageItem(T, TStageItem::IsLog, [&](TStageItem& I) {
      I.Level = Level;
      I.Text = Text;
    });
  LogHandler(*this, Level, Text);
}

void TCustomFFmpeg::CorrectPacketTimes(TStreamTables& T, TInputStreamState& Ist, AVPacket& Pkt) {
  const AVRational Tb = Ist.Stream->time_base;
  int64_t& Offset = InputTsOffsets[Ist.FileIndex];
  const int64_t Shift = lib::av_rescale_q(Offset, MicroSeconds, Tb);
  if (Pkt.dts != AV_NOPTS_VALUE) Pkt.dts += Shift;
  if (Pkt.pts != AV_NOPTS_VALUE) Pkt.pts += Shift;

  const double Scale = Ist.StreamIndex < MAX_STREAMS ? InputTsScales[Ist.FileIndex][Ist.StreamIndex] : 0.0;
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
    if ((std::fabs(double(Delta)) > double(Opt.DtsDeltaThreshold) * 1000000.0 || Backward) && !Opt.CopyTs) {
      Offset -= Delta;
      InputTsJumps[Ist.FileIndex] += Delta;
      if (Opt.Verbose > 2 && LogHandler)
        LoopLog(T, 1, Format("timestamp discontinuity %lld, new offset= %lld", (long long)Delta, (long long)Offset));
      const int64_t Back = lib::av_rescale_q(Delta, MicroSeconds, Tb);
      Pkt.dts -= Back;
      if (Pkt.pts != AV_NOPTS_VALUE) Pkt.pts -= Back;
    }
  }
  if (Pkt.dts != AV_NOPTS_VALUE) Ist.LastDts = lib::av_rescale_q(Pkt.dts, Tb, MicroSeconds);
  const int64_t Time = Pkt.pts != AV_NOPTS_VALUE ? Pkt.pts : Pkt.dts;
  if (Time != AV_NOPTS_VALUE) {
    int64_t& ReadTime = T.InputFiles[Ist.FileIndex].ReadTime;
    ReadTime = std::max(ReadTime, lib::av_rescale_q(Time, Tb, MicroSeconds));
  }
}

int TCustomFFmpeg::ProcessInputPacket(TStreamTables& T, TInputStreamState& Ist, int IstIndex, AVPacket* Pkt) {
  if (Ist.NextPts == AV_NOPTS_VALUE) Ist.NextPts = Ist.Pts;
  if (Pkt && Pkt->dts != AV_NOPTS_VALUE)
    Ist.Pts = Ist.NextPts = lib::av_rescale_q(Pkt->dts, Ist.Stream->time_base, MicroSeconds);
  const bool StartReached = Opt.StartTime == 0 || Ist.Pts >= Opt.StartTime;

  if (Pkt) {
    Ist.Pts = Ist.NextPts;
    // Copied outputs take the packet as it is, whether or not the stream is decoded,
    // up to the recording time.
    if (StartReached && Ist.Pts - Opt.StartTime < Opt.RecordingTime) {
      if (Stages)
        StageItem(T, TStageItem::IsCopy, [&](TStageItem& I) {
          I.IstIndex = IstIndex;
          I.Packet.reset(lib::av_packet_alloc());
          if (!I.Packet || lib::av_packet_ref(I.Packet.get(), Pkt) < 0) Fail("av_malloc fail");
        });
      else
        CopyPackets(T, Ist, IstIndex, *Pkt);
    }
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
      return Pkt ? DecodeSubtitle(T, Ist, IstIndex, *Pkt, StartReached) : 0;
    case AVMEDIA_TYPE_AUDIO:
    case AVMEDIA_TYPE_VIDEO:
      return DecodeFrames(T, Ist, IstIndex, Pkt);
    default:
      return -1;
  }
}

int TCustomFFmpeg::DecodeSubtitle(TStreamTables& T, TInputStreamState& Ist, int IstIndex, AVPacket& Pkt,
                                  bool StartReached) {
  SubtitleGuard Decoded;
  int Got = 0;
  if (lib::avcodec_decode_subtitle2(Ist.Decoder, &Decoded.Sub, &Got, &Pkt) < 0) return -1;
  PaceReading(Ist);
  if (!Got || !StartReached) return 0;
  if (Stages) {
    StageItem(T, TStageItem::IsSubtitle, [&](TStageItem& I) {
      I.IstIndex = IstIndex;
      I.Sub = Decoded.Sub;  // the item owns it now
      Decoded.Sub = AVSubtitle{};
      I.HasSub = true;
      I.SubPts = Pkt.pts;
    });
    return 0;
  }
  OutputSubtitles(T, Ist, IstIndex, Decoded.Sub, Pkt.pts);
  return 0;
}

void TCustomFFmpeg::CopyPackets(TStreamTables& T, TInputStreamState& Ist, int IstIndex, const AVPacket& Pkt) {
  for (auto& Ost : T.OutputStreams)
    if (Ost->SourceIndex == IstIndex && !Ost->EncodingNeeded) CopyPacket(*Ost, Ist, Pkt);
}

void TCustomFFmpeg::OutputSubtitles(TStreamTables& T, TInputStreamState& Ist, int IstIndex, const AVSubtitle& Sub,
                                    int64_t Pts) {
  for (auto& Ost : T.OutputStreams)
    if (Ost->SourceIndex == IstIndex && Ost->EncodingNeeded) OutputSubtitle(*Ost, Ist, Sub, Pts);
}

// What follows the decoding of one frame: hooks, then (from the start time on) the
// filter chain or the output streams.
void TCustomFFmpeg::OutputDecodedFrame(TStreamTables& T, TInputStreamState& Ist, int IstIndex, AVFrame* Frame,
                                       bool StartReached) {
  if (Ist.Decoder->codec_type == AVMEDIA_TYPE_VIDEO) PreProcessVideoFrame(Ist, *Frame);
  if (!StartReached) return;
  if (Ist.FilterSource)
    OutputFilteredPictures(T, Ist, IstIndex, Frame);
  else
    OutputFrame(T, Ist, IstIndex, Frame);
}

// The end of an input stream: what the filter chain holds, then the encoders it feeds.
void TCustomFFmpeg::FlushStreamOutputs(TStreamTables& T, TInputStreamState& Ist, int IstIndex) {
  if (Ist.FilterSource) OutputFilteredPictures(T, Ist, IstIndex, nullptr);
  for (auto& Ost : T.OutputStreams)
    if (Ost->SourceIndex == IstIndex && Ost->EncodingNeeded) FlushEncoder(*Ost);
}

// Sends one packet (none: end of stream) and outputs every frame the decoder gives back;
// at the end of stream the filter chain and the encoders fed by this stream are drained.
int TCustomFFmpeg::DecodeFrames(TStreamTables& T, TInputStreamState& Ist, int IstIndex, const AVPacket* Pkt) {
  AVCodecContext* Dec = Ist.Decoder;
  const int Sent = lib::avcodec_send_packet(Dec, Pkt);
  if (Sent < 0 && Sent != AVERROR_EOF) return -1;
  AVFrame* Frame = Ist.DecodedFrame.get();
  for (int Frames = 0;; ++Frames) {
    const int Received = lib::avcodec_receive_frame(Dec, Frame);
    if (Received == AVERROR(EAGAIN) || Received == AVERROR_EOF) break;
    if (Received < 0) return -1;
    if (Pkt && Frames == 1 && Opt.Verbose > 0)
      LoopLog(T, 0, Format("Multiple frames in a packet from stream %d", Pkt->stream_index));
    const int64_t Ts = Frame->best_effort_timestamp;
    Ist.Pts = Ts != AV_NOPTS_VALUE ? lib::av_rescale_q(Ts, Ist.Stream->time_base, MicroSeconds) : Ist.NextPts;
    Ist.NextPts = Ist.Pts + FrameDuration(Ist, Frame);
    PaceReading(Ist);
    const bool StartReached = Opt.StartTime == 0 || Ist.Pts >= Opt.StartTime;
    if (Stages)
      StageItem(T, TStageItem::IsFrame, [&](TStageItem& I) {
        I.IstIndex = IstIndex;
        I.StartReached = StartReached;
        I.Frame.reset(lib::av_frame_alloc());
        if (!I.Frame) Fail("av_malloc fail");
        lib::av_frame_move_ref(I.Frame.get(), Frame);
      });
    else
      OutputDecodedFrame(T, Ist, IstIndex, Frame, StartReached);
    lib::av_frame_unref(Frame);
  }
  if (!Pkt) {
    if (Stages)
      StageItem(T, TStageItem::IsFlush, [&](TStageItem& I) { I.IstIndex = IstIndex; });
    else
      FlushStreamOutputs(T, Ist, IstIndex);
  }
  return 0;
}

// The recording time (option t) is where the output ends: a frame that starts at or
// after it is not output, and an audio frame that crosses it is cut there, so that
// audio and video end together however the encoders' frame sizes fall.
static const AVFrame* LimitToRecordingTime(const TInputStreamState& Ist, const AVFrame* Frame, int64_t StartTime,
                                           int64_t RecordingTime, media::FramePtr& Cut) {
  if (RecordingTime == std::numeric_limits<int64_t>::max()) return Frame;
  const int64_t Start = Ist.Pts - StartTime;
  if (Start >= RecordingTime) return nullptr;
  if (Ist.Decoder->codec_type != AVMEDIA_TYPE_AUDIO || Frame->sample_rate <= 0) return Frame;
  const int64_t Samples = lib::av_rescale(RecordingTime - Start, Frame->sample_rate, 1000000);
  if (Samples >= Frame->nb_samples) return Frame;
  Cut.reset(lib::av_frame_clone(Frame));
  if (!Cut) return Frame;
  Cut->nb_samples = int(Samples);
  return Cut.get();
}

void TCustomFFmpeg::OutputFrame(TStreamTables& T, TInputStreamState& Ist, int IstIndex, const AVFrame* Decoded) {
  media::FramePtr Cut;
  const AVFrame* Frame = LimitToRecordingTime(Ist, Decoded, Opt.StartTime, Opt.RecordingTime, Cut);
  if (!Frame) return;
  for (auto& Ost : T.OutputStreams) {
    if (Ost->SourceIndex != IstIndex || !Ost->EncodingNeeded) continue;
    if (Ost->Silent) {
      OutputSilence(*Ost, Ist);
      continue;
    }
    switch (TypeOf(*Ost)) {
      case AVMEDIA_TYPE_AUDIO:
        OutputAudio(*Ost, Ist, Frame);
        break;
      case AVMEDIA_TYPE_VIDEO: {
        int FrameSize = 0;
        OutputVideo(*Ost, Ist, Frame, FrameSize);
        if (!Opt.VstatsFilename.empty() && FrameSize > 0) WriteVideoStats(*Ost, FrameSize);
        break;
      }
      default:
        Fail("invalid codec_type");
    }
  }
}

// Read-rate emulation: a stream more than 50 ms ahead of the wall clock waits.
void TCustomFFmpeg::PaceReading(TInputStreamState& Ist) {
  if (!InputFiles[Ist.FileIndex].RateEmu) return;
  if (Ist.RateEmuFrames == 0) Ist.RateEmuFirstPts = Ist.Pts;
  const int64_t Due = Ist.Pts - Ist.RateEmuFirstPts;
  const int64_t Elapsed = lib::av_gettime() - Ist.RateEmuStart;
  if (Due - Elapsed > 50000) std::this_thread::sleep_for(std::chrono::milliseconds((Due - Elapsed) / 1000));
  ++Ist.RateEmuFrames;
}

void TCustomFFmpeg::CopyPacket(TOutputStreamState& Ost, TInputStreamState& Ist, const AVPacket& Pkt) {
  const bool Key = Pkt.flags & AV_PKT_FLAG_KEY;
  if (Ost.FrameNumber == 0 && !Key) return;  // a copy starts at a key frame
  Ost.Coded.KeyFrame = Key;
  if (TypeOf(Ost) == AVMEDIA_TYPE_AUDIO) Stats.AudioSize += Pkt.size;
  if (TypeOf(Ost) == AVMEDIA_TYPE_VIDEO) {
    Stats.VideoSize += Pkt.size;
    ++Ost.SyncOpts;
  }
  media::PacketPtr Out(lib::av_packet_alloc());
  if (!Out || lib::av_packet_ref(Out.get(), &Pkt) < 0) Fail("av_malloc fail");
  const AVRational InTb = Ist.Stream->time_base, OutTb = Ost.Stream->time_base;
  Out->stream_index = Ost.StreamIndex;
  Out->pts = Pkt.pts != AV_NOPTS_VALUE ? lib::av_rescale_q(Pkt.pts, InTb, OutTb) : AV_NOPTS_VALUE;
  // A picture with a presentation time but no decoding time (the first ones of a stream
  // with B-frames, out of Matroska) gets one from the pictures after it (CopyTimes.cpp).
  const bool OpenDts = TypeOf(Ost) == AVMEDIA_TYPE_VIDEO && Pkt.pts != AV_NOPTS_VALUE;
  Out->dts = Pkt.dts != AV_NOPTS_VALUE ? lib::av_rescale_q(Pkt.dts, InTb, OutTb)
             : OpenDts                 ? AV_NOPTS_VALUE
                                       : lib::av_rescale_q(Ist.Pts, MicroSeconds, OutTb);
  Out->duration = lib::av_rescale_q(Pkt.duration, InTb, OutTb);
  Out->flags = Pkt.flags;
  WriteCopiedPacket(Ost, Ist, std::move(Out));
  ++Ost.FrameNumber;
}

// Every output gets its trailer; a write that failed on the way (a full disk) fails
// the job then, rather than leaving a broken file that looks complete.
void TCustomFFmpeg::WriteTrailers() {
  int Failure = 0;
  std::string FailedName;
  for (TOutputFile& Out : OutputFiles) {
    int Result = lib::av_write_trailer(Out.get());
    if (Result >= 0 && Out.get()->pb && Out.get()->pb->error < 0) Result = Out.get()->pb->error;
    if (Result < 0 && Failure == 0) {
      Failure = Result;
      FailedName = Out.FileName;
    }
  }
  if (Failure < 0) Fail(engine_io::WriteErrorText("av_write_trailer()", FailedName, Failure));
}

// Only a job that reads whole inputs can tell; a duration guessed from the bit rate is
// no promise, and a shortfall within a second or 3 % is ordinary container slack.
void TCustomFFmpeg::NoteShortInputs(const TStreamTables& T) {
  ShortInput_ = {};
  if (Opt.StartTime != 0 || Opt.RecordingTime != std::numeric_limits<int64_t>::max() || Opt.LimitFileSize != 0 ||
      Opt.Shortest)
    return;
  for (const int32_t Limit : Opt.MaxFrames)
    if (Limit != INT32_MAX) return;
  for (size_t f = 0; f < InputFiles.size() && f < T.InputFiles.size(); ++f) {
    const AVFormatContext* Ic = InputFiles[f].get();
    if (Ic->duration <= 0 || Ic->duration == AV_NOPTS_VALUE ||
        Ic->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE)
      continue;
    const int64_t Reached = T.InputFiles[f].ReadTime + std::max<int64_t>(0, InputTsJumps[f]);
    if (Reached >= Ic->duration - std::max<int64_t>(1000000, Ic->duration * 3 / 100)) continue;
    ShortInput_ = {Reached, Ic->duration};
    Log(1, Format("Input #%d ended early at %.1f s of %.1f s", int(f), double(Reached) / 1e6,
                  double(Ic->duration) / 1e6));
    return;
  }
}

void TCustomFFmpeg::FinishOutputs(TStreamTables& T, bool Drained) {
  // A stopped job does not drain what the decoders, filters and encoders still hold (an
  // encoder's look-ahead is dozens of pictures): what is encoded is written, the rest
  // dropped. In a staged job the reading stage has drained them already.
  for (size_t i = 0; i < T.InputStreams.size() && !StopRequested && !Drained; ++i)
    if (T.InputStreams[i]->DecodingNeeded) ProcessInputPacket(T, *T.InputStreams[i], int(i), nullptr);
  for (auto& Ost : T.OutputStreams)
    if (!Ost->EncodingNeeded) ReleaseHeldCopies(*Ost, true);
  for (auto& Ost : T.OutputStreams) {
    BitstreamFilterChain& Chain = StreamBitstreamFilters[Ost->FileIndex][Ost->StreamIndex];
    if (!Chain.empty()) WritePacket(OutputFiles[Ost->FileIndex].get(), nullptr, Ost->Encoder, Chain);
  }
  WriteTrailers();
  // An output that got no packet at all in a job that was not stopped holds nothing of
  // the input (at most a header that no reader opens): a failure, not a completion.
  for (size_t f = 0; f < OutputFiles.size() && !StopRequested; ++f)
    if (!AnyPacketWritten(OutputFiles[f].get())) Fail(Format("No frame was written to output file #%d", int(f)));
  PrintReport(T, true);
  if (!StopRequested && !ReadError_.Code) NoteShortInputs(T);
  // Only a job that read its inputs to their ends (or to its limit) is complete; what a
  // stopped or cut job wrote stays under the temporary name, never under the final one.
  const bool Whole = !StopRequested && !ReadError_.Code && ShortInput_.DeclaredUs < 0;
  if (Whole)
    CommitOutputs();
  else
    KeepOutputs();
  for (auto& Ost : T.OutputStreams)
    if (Ost->EncodingNeeded) CloseCodec(Ost->Encoder);
  for (auto& Ist : T.InputStreams)
    if (Ist->DecodingNeeded) CloseCodec(Ist->Decoder);
  const std::string Kept = KeptPart_.empty() ? std::string() : "; the part converted is kept as " + KeptPart_;
  if (ReadError_.Code) {
    const AVFormatContext* Ic = InputFiles[size_t(ReadError_.File)].get();
    const double Declared = Ic->duration > 0 ? double(Ic->duration) / 1e6 : -1;
    Fail(Format("Could not read input #%d: %s at %.1f s", ReadError_.File, SystemErrorText(ReadError_.Code).c_str(),
                double(ReadError_.AtUs) / 1e6) +
         (Declared > 0 ? Format(" of %.1f s", Declared) : std::string()) + Kept);
  }
  if (ShortInput_.DeclaredUs > 0)
    Fail(Format("Input ended early at %.1f s of %.1f s", double(ShortInput_.ReachedUs) / 1e6,
                double(ShortInput_.DeclaredUs) / 1e6) +
         Kept);
  Completed = Whole;
}

// An input that gives no more packets: its end, or a read that failed (an I/O error, a
// network share gone away), which ends the input too but fails the job. False when the
// read is to be tried again.
bool TCustomFFmpeg::InputEnded(TStreamTables& T, int FileIndex, int Result) {
  if (Result == AVERROR(EAGAIN)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return false;
  }
  const AVFormatContext* Ic = InputFiles[size_t(FileIndex)].get();
  // Broken data at the end of a file ends it as before (a cut is told by its duration);
  // a failed system call is a failure.
  int Code = 0;
  if (Ic->pb && Ic->pb->error < 0 && Ic->pb->error != AVERROR_EOF)
    Code = Ic->pb->error;
  else if (Result != AVERROR_EOF && Result != AVERROR(EINVAL) && -Result > 0 && -Result < 4096)
    Code = Result;
  if (Code != 0 && ReadError_.Code == 0) ReadError_ = {Code, FileIndex, T.InputFiles[size_t(FileIndex)].ReadTime};
  T.InputFiles[size_t(FileIndex)].EofReached = true;
  return true;
}

std::string TCustomFFmpeg::SystemErrorText(int AvError) {
  const int error = -AvError;
  return error > 0 && error < 4096 ? std::strerror(error) : media::OpenErrorText("error", AvError);
}
