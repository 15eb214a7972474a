// The staged job: the reader on a thread of its own, the output stages on the job's
// thread, the queue between them.
#include "engine/Pipeline.h"

#include <limits>
#include <system_error>
#include <thread>

#include "engine/CodecThreads.h"
#include "engine/OutputSink.h"
#include "engine/ScaleStage.h"
#include "engine/StageClock.h"
#include "media/LogBridge.h"

TStageItem& TStageItem::operator=(TStageItem&& Other) noexcept {
  if (this == &Other) return *this;
  if (HasSub) lib::avsubtitle_free(&Sub);
  Kind = Other.Kind;
  IstIndex = Other.IstIndex;
  StartReached = Other.StartReached;
  Packet = std::move(Other.Packet);
  Frame = std::move(Other.Frame);
  Sub = Other.Sub;
  HasSub = Other.HasSub;
  Other.Sub = AVSubtitle{};
  Other.HasSub = false;
  SubPts = Other.SubPts;
  Level = Other.Level;
  Text = std::move(Other.Text);
  Error = std::move(Other.Error);
  StreamTimes = std::move(Other.StreamTimes);
  ReadTimes = std::move(Other.ReadTimes);
  return *this;
}

TStageItem::~TStageItem() {
  if (HasSub) lib::avsubtitle_free(&Sub);
}

namespace {

[[noreturn]] void OutOfMemory() { throw FFMpegException("av_malloc fail"); }

TStageItem ItemOf(TStageItem::TKind Kind, int IstIndex = -1) {
  TStageItem Item;
  Item.Kind = Kind;
  Item.IstIndex = IstIndex;
  return Item;
}

}  // namespace

size_t FrameBytes(const AVFrame& Frame) {
  size_t Bytes = 0;
  for (const AVBufferRef* B : Frame.buf)
    if (B) Bytes += B->size;
  for (int i = 0; i < Frame.nb_extended_buf; ++i) Bytes += Frame.extended_buf[i]->size;
  return Bytes;
}

void TQueueSink::Put(TStageItem Item, size_t Bytes) {
  Item.StreamTimes.reserve(R.InputStreams.size());
  for (const auto& Ist : R.InputStreams) Item.StreamTimes.emplace_back(Ist->Pts, Ist->NextPts);
  Item.ReadTimes.reserve(R.InputFiles.size());
  for (const TInputFileState& File : R.InputFiles) Item.ReadTimes.push_back(File.ReadTime);
  Queue.Push(std::move(Item), Bytes + sizeof(TStageItem));  // refused once the output stage has ended
}

void TQueueSink::Copy(int IstIndex, const AVPacket& Pkt) {
  TStageItem Item = ItemOf(TStageItem::IsCopy, IstIndex);
  Item.Packet.reset(lib::av_packet_alloc());
  if (!Item.Packet || lib::av_packet_ref(Item.Packet.get(), &Pkt) < 0) OutOfMemory();
  const size_t Bytes = size_t(Pkt.size);
  Put(std::move(Item), Bytes);
}

void TQueueSink::Subtitle(int IstIndex, AVSubtitle& Sub, int64_t Pts) {
  TStageItem Item = ItemOf(TStageItem::IsSubtitle, IstIndex);
  Item.Sub = Sub;  // the item owns it now
  Sub = AVSubtitle{};
  Item.HasSub = true;
  Item.SubPts = Pts;
  Put(std::move(Item));
}

void TQueueSink::Frame(int IstIndex, AVFrame& Frame, bool StartReached) {
  TStageItem Item = ItemOf(TStageItem::IsFrame, IstIndex);
  Item.StartReached = StartReached;
  Item.Frame.reset(lib::av_frame_alloc());
  if (!Item.Frame) OutOfMemory();
  lib::av_frame_move_ref(Item.Frame.get(), &Frame);
  const size_t Bytes = FrameBytes(*Item.Frame);
  Put(std::move(Item), Bytes);
}

void TQueueSink::Flush(int IstIndex) { Put(ItemOf(TStageItem::IsFlush, IstIndex)); }

void TQueueSink::Log(int Level, const std::string& Text) {
  TStageItem Item = ItemOf(TStageItem::IsLog);
  Item.Level = Level;
  Item.Text = Text;
  Put(std::move(Item));
}

void TQueueSink::DecodeFailed(const std::string& Text) {
  TStageItem Item = ItemOf(TStageItem::IsDecodeFailed);
  Item.Text = Text;
  Put(std::move(Item));
}

void TQueueSink::PacketDone() { Put(ItemOf(TStageItem::IsPacketDone)); }

void TQueueSink::End() { Put(ItemOf(TStageItem::IsEnd)); }

void TQueueSink::Failed(std::exception_ptr Error) {
  try {
    TStageItem Item = ItemOf(TStageItem::IsFailure);
    Item.Error = std::move(Error);
    Put(std::move(Item));
  } catch (...) {  // no memory even for the report: the output stage sees the queue cancelled
    Queue.Cancel();
  }
}

// Only a job whose reading does not depend on what was output: one input, read to its
// end (no limit ends it early), every stream encoded.
bool TCustomFFmpeg::CanStage(const TStreamTables& T) const {
  if (Staged == 0 || (Staged < 0 && engine_threads::AvailableCpus() < 2)) return false;
  if (InputFiles.size() != 1 || T.InputFiles.size() != 1) return false;
  if (Opt.RecordingTime != std::numeric_limits<int64_t>::max() || Opt.LimitFileSize != 0 || Opt.Shortest)
    return false;
  for (const int32_t Limit : Opt.MaxFrames)
    if (Limit != INT32_MAX) return false;
  for (const auto& Ost : T.OutputStreams)
    if (!Ost->EncodingNeeded) return false;
  // On two CPUs an encoder that threads itself (x264, x265, VP9, AV1) already fills both:
  // stages beside its threads only compete with them (measured: x264 at 0.62 of the floor
  // staged, 0.56 in one loop with its own threads).
  if (Staged < 0 && engine_threads::AvailableCpus() <= 2)
    for (const auto& Ost : T.OutputStreams)
      if (Ost->Encoder && Ost->Encoder->codec_type == AVMEDIA_TYPE_VIDEO && Ost->Encoder->codec &&
          (Ost->Encoder->codec->capabilities & (AV_CODEC_CAP_OTHER_THREADS | AV_CODEC_CAP_FRAME_THREADS)))
        return false;
  return true;
}

namespace {

// Puts the reading stage's times of an item in the output stage's tables and runs it.
void RunItem(TStreamTables& T, TStageItem& Item, TOutputSink& Out, std::vector<std::pair<int64_t, int64_t>>& Applied) {
  for (size_t f = 0; f < Item.ReadTimes.size() && f < T.InputFiles.size(); ++f)
    T.InputFiles[f].ReadTime = Item.ReadTimes[f];
  // A time the reading stage changed replaces the output stage's; one it left alone
  // keeps what the output stage set (a filtered picture's time).
  for (size_t i = 0; i < Item.StreamTimes.size() && i < T.InputStreams.size(); ++i)
    if (Item.StreamTimes[i] != Applied[i]) {
      Applied[i] = Item.StreamTimes[i];
      T.InputStreams[i]->Pts = Applied[i].first;
      T.InputStreams[i]->NextPts = Applied[i].second;
    }
  switch (Item.Kind) {
    case TStageItem::IsCopy:
      return Out.Copy(Item.IstIndex, *Item.Packet);
    case TStageItem::IsSubtitle:
      return Out.Subtitle(Item.IstIndex, Item.Sub, Item.SubPts);
    case TStageItem::IsFrame:
      return Out.Frame(Item.IstIndex, *Item.Frame, Item.StartReached);
    case TStageItem::IsFlush:
      return Out.Flush(Item.IstIndex);
    case TStageItem::IsLog:
      return Out.Log(Item.Level, Item.Text);
    case TStageItem::IsDecodeFailed:
      return Out.DecodeFailed(Item.Text);
    case TStageItem::IsPacketDone:
      return Out.PacketDone();
    case TStageItem::IsFailure:
      std::rethrow_exception(Item.Error);
    case TStageItem::IsEnd:
      return;
  }
}

}  // namespace

// The video streams the scaling stage takes over (ScaleStage.h): each feeds one encoder
// alone, which scales it without filters, crop, pad, hooks or interlaced coding (whose
// field order is read off the decoded picture).
std::vector<TScaleTarget> TCustomFFmpeg::ScaleTargets(const TStreamTables& T) const {
  std::vector<TScaleTarget> Targets(T.InputStreams.size());
  const AVCodecContext* Defaults = CodecDefaults[AVMEDIA_TYPE_VIDEO].get();
  if (Opt.UseVideoFilters || Opt.UsingVhook || Opt.DoDeinterlace || CustomHookHandler ||
      (Defaults && (Defaults->flags & (AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME))))
    return Targets;
  std::vector<int> Feeds(T.InputStreams.size());
  for (const auto& Ost : T.OutputStreams) ++Feeds[size_t(Ost->SourceIndex)];
  for (const auto& Ost : T.OutputStreams) {
    const TInputStreamState& Ist = *T.InputStreams[size_t(Ost->SourceIndex)];
    const AVCodecContext* Enc = Ost->Encoder;
    if (Feeds[size_t(Ost->SourceIndex)] != 1 || !Ost->EncodingNeeded || Ost->Silent || !Enc ||
        Enc->codec_type != AVMEDIA_TYPE_VIDEO || !Ist.DecodingNeeded || Ist.FilterSource || !Ost->VideoResample ||
        Ost->VideoCrop || Ost->VideoPad)
      continue;
    Targets[size_t(Ost->SourceIndex)] = {true, Enc->width, Enc->height, Enc->pix_fmt, Opt.SwsFlags};
  }
  return Targets;
}

// The reading thread: the input to its end (or to a stop), then the decoders drained. A
// failure opens the pause gate, so that a paused output stage reaches it at once.
void TCustomFFmpeg::ReadToEnd(TReader& Reader, TQueueSink& Sink, TStageQueue& Queue) {
  try {
    bool EndReached = false;
    while (!StopRequested && !Queue.Cancelled()) {
      PassPauseGate();
      if (StopRequested) break;
      // A read error is noted before the end item goes: the output stage reads it after.
      if (Reader.Read(0) == TReader::rEnded) {
        EndReached = true;
        break;
      }
    }
    // The end of the input drains the decoders here; the output stage flushes the
    // filters and encoders when it reaches the items.
    if (EndReached && !Queue.Cancelled()) Reader.Drain();
    Sink.End();
  } catch (...) {
    Sink.Failed(std::current_exception());
    ReleasePauseGate(true);
  }
}

void TCustomFFmpeg::StagedMainLoop(TStreamTables& T) {
  StageTimes_.clear();
  // The reading stage's own records: the same streams and decoders, its own times.
  TStreamTables ReaderTables;
  ReaderTables.InputFiles = T.InputFiles;
  std::vector<std::pair<int64_t, int64_t>> Applied;
  for (const auto& Ist : T.InputStreams) {
    auto R = std::make_unique<TInputStreamState>();
    R->FileIndex = Ist->FileIndex;
    R->StreamIndex = Ist->StreamIndex;
    R->Stream = Ist->Stream;
    R->Decoder = Ist->Decoder;
    R->Discard = Ist->Discard;
    R->DecodingNeeded = Ist->DecodingNeeded;
    R->RateEmuStart = Ist->RateEmuStart;
    R->RateEmuFrames = Ist->RateEmuFrames;
    R->RateEmuFirstPts = Ist->RateEmuFirstPts;
    R->LastDts = Ist->LastDts;
    R->NextPts = Ist->NextPts;
    R->Pts = Ist->Pts;
    R->DecodedFrame.reset(lib::av_frame_alloc());
    if (!R->DecodedFrame) throw FFMpegException("av_malloc fail");
    Applied.emplace_back(Ist->Pts, Ist->NextPts);
    ReaderTables.InputStreams.push_back(std::move(R));
  }

  // Decoded items; scaled ones when the scaling stage runs.
  TStageQueue Decoded(StageQueueItems, StageQueueBytes), Scaled(StageQueueItems, ScaledQueueBytes);
  TQueueSink QueueSink(ReaderTables, Decoded);
  TReader Reader(*this, ReaderTables, QueueSink);
  std::vector<TScaleTarget> Targets = ScaleTargets(T);
  TScaleStage Scaler(Targets, Decoded, Scaled);
  int64_t ReadingNs = 0;
  std::thread ReaderThread, ScaleThread;
  // Whichever way the output stage leaves, the stages before it are woken wherever they
  // wait (a full queue, the pause gate) and end.
  ReleasePauseGate(false);
  auto EndReading = [&] {
    Scaled.Cancel();
    Decoded.Cancel();
    ReleasePauseGate(true);
    if (ScaleThread.joinable()) ScaleThread.join();
    if (ReaderThread.joinable()) ReaderThread.join();
    ReleasePauseGate(false);
  };
  // The other threads' own lines are the job's. Without a thread for the scaling the
  // output stage scales; without one for the reader one loop does it all.
  const uint32_t Owner = media::CurrentThreadId();
  try {
    if (Scaler.Needed())
      ScaleThread = std::thread([&] {
        media::AliasThread(media::CurrentThreadId(), Owner);
        // A scaling stage that fails lets a paused output stage reach the failure.
        if (!Scaler.Run(StopRequested) && !StopRequested) ReleasePauseGate(true);
        media::UnaliasThread(media::CurrentThreadId());
      });
  } catch (const std::system_error&) {
  }
  try {
    ReaderThread = std::thread([&] {
      media::AliasThread(media::CurrentThreadId(), Owner);
      const int64_t From = StageClockNs();
      ReadToEnd(Reader, QueueSink, Decoded);
      ReadingNs = StageClockNs() - From;
      media::UnaliasThread(media::CurrentThreadId());
    });
  } catch (const std::system_error&) {
    EndReading();
    MainLoop(T);
    return;
  }
  RanStaged_ = true;
  TStageQueue& Queue = ScaleThread.joinable() ? Scaled : Decoded;
  // The scaling stage has taken the scaling of its streams over.
  if (ScaleThread.joinable())
    for (auto& Ost : T.OutputStreams)
      if (Ost->EncodingNeeded && Targets[size_t(Ost->SourceIndex)].Scaled) Ost->VideoResample = false;

  TOutputSink Out(*this, T);
  Stats.TimerStart = lib::av_gettime();
  LastReportTime = Stats.TimerStart;
  const int64_t From = StageClockNs();
  bool Ended = false;
  try {
    while (!StopRequested) {
      PassPauseGate();
      if (StopRequested) break;
      TStageItem Item;
      if (!Queue.Pop(Item, [this] { return bool(StopRequested); })) break;
      RunItem(T, Item, Out, Applied);
      if (Item.Kind == TStageItem::IsEnd) {
        for (TInputFileState& File : T.InputFiles) File.EofReached = true;
        Ended = true;
        break;
      }
    }
  } catch (...) {
    EndReading();
    throw;
  }
  const double OutputSeconds = double(StageClockNs() - From) / 1e9;
  EndReading();
  StageTimes_ = {{"read+decode", double(ReadingNs) / 1e9 - Decoded.WaitedFull(), Decoded.WaitedFull(), 0}};
  if (&Queue == &Scaled) {
    const double Waits = Scaled.WaitedFull() + Decoded.WaitedEmpty();
    StageTimes_.push_back({"scale", Scaler.SpanSeconds() - Waits, Scaled.WaitedFull(), Decoded.WaitedEmpty()});
  }
  StageTimes_.push_back({"output", OutputSeconds - Queue.WaitedEmpty(), 0, Queue.WaitedEmpty()});
  // The queue cancelled without an end or a stop: the reading stage could not even
  // report its failure. That is no end of the input.
  if (!Ended && !StopRequested) throw FFMpegException("The input could not be read to its end (out of memory)");
  // The reading stage counted the packets in its own records.
  for (size_t i = 0; i < T.InputStreams.size(); ++i)
    T.InputStreams[i]->PacketsRead = ReaderTables.InputStreams[i]->PacketsRead;
  FinishOutputs(T);
}
