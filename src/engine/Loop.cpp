// The single loop of a job: choose the input to read next and let the reader (Reader.cpp)
// read, decode and hand on one packet to the output stages here, which dispatch the
// frames (or, for stream copy, the packet) to every output stream they feed. After the
// loop: drain decoders and encoders, write the trailers, report, close the codecs.
#include <cstring>
#include <limits>

#include "engine/FFmpeg.h"
#include "engine/OutputSink.h"
#include "engine/Reader.h"
#include "engine/Runtime.h"
#include "engine/StageClock.h"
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

// Whether options end the job before the inputs end or start it after their beginning.
bool LimitsReading(const TOptionState& Opt) {
  if (Opt.StartTime != 0 || Opt.RecordingTime != std::numeric_limits<int64_t>::max() || Opt.LimitFileSize != 0 ||
      Opt.Shortest)
    return true;
  for (const int32_t Limit : Opt.MaxFrames)
    if (Limit != INT32_MAX) return true;
  return false;
}

// Whether the muxer took at least one packet for any stream of the output.
bool AnyPacketWritten(const AVFormatContext* Oc) {
  for (unsigned s = 0; s < Oc->nb_streams; ++s)
    if (Oc->streams[s]->nb_frames > 0) return true;
  return false;
}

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
  TOutputSink Out(*this, T);
  TReader Reader(*this, T, Out);
  StageTimes_.clear();
  const int64_t From = StageClockNs();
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

    if (Reader.Read(FileIndex) == TReader::rEnded && Opt.Shortest) {
      // The output ends where the shortest input did: what the other decoders still hold
      // (more pictures the more frame threads they have) stops there too, as at option t.
      int64_t End = INT64_MIN;
      for (const auto& Ost : T.OutputStreams)
        if (const TInputStreamState& Source = *T.InputStreams[Ost->SourceIndex];
            Source.FileIndex == FileIndex && Source.NextPts != AV_NOPTS_VALUE)
          End = std::max(End, Source.NextPts - Opt.StartTime);
      if (End != INT64_MIN) Opt.RecordingTime = std::min(Opt.RecordingTime, End);
      break;
    }
  }
  // A stopped job does not drain what the decoders, filters and encoders still hold (an
  // encoder's look-ahead is dozens of pictures): what is encoded is written, the rest
  // dropped.
  if (!StopRequested) Reader.Drain();
  StageTimes_ = {{"loop", double(StageClockNs() - From) / 1e9, 0, 0}};
  FinishOutputs(T);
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

void TCustomFFmpeg::FinishOutputs(TStreamTables& T) {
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
  // Nor is an output whose picture or sound is missing because not one packet of its
  // source stream decoded (a damaged stream, or one the decoder misreads).
  if (!StopRequested && !LimitsReading(Opt))
    for (const auto& Ost : T.OutputStreams) {
      if (!Ost->EncodingNeeded || Ost->Stream->nb_frames > 0) continue;
      const TInputStreamState& Ist = *T.InputStreams[size_t(Ost->SourceIndex)];
      const AVMediaType Type = Ost->Encoder->codec_type;
      if (Ist.PacketsRead > 0 && (Type == AVMEDIA_TYPE_VIDEO || Type == AVMEDIA_TYPE_AUDIO))
        Fail(Format("No frame of input stream #%d.%d could be decoded", Ist.FileIndex, Ist.StreamIndex));
    }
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

std::string TCustomFFmpeg::SystemErrorText(int AvError) {
  const int error = -AvError;
  return error > 0 && error < 4096 ? std::strerror(error) : media::OpenErrorText("error", AvError);
}
