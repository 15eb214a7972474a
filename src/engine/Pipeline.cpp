// The staged job: the reading stage (read, time corrections, decoding) on a thread of
// its own, the output stage on the job's thread, a few items between them.
#include "engine/Pipeline.h"

#include <limits>
#include <system_error>
#include <thread>

#include "engine/CodecThreads.h"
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
  return true;
}

void TCustomFFmpeg::ReadAhead(TStreamTables& R) {
  try {
    media::PacketPtr Pkt(lib::av_packet_alloc());
    if (!Pkt) throw FFMpegException("av_malloc fail");
    AVFormatContext* Ic = InputFiles[0].get();
    while (!StopRequested && !Stages->Queue.Cancelled()) {
      PassPauseGate();
      if (StopRequested) break;
      if (const int r = lib::av_read_frame(Ic, Pkt.get()); r < 0) {
        // A read error is noted before the end item goes: the output stage reads it after.
        if (!InputEnded(R, 0, r)) continue;
        break;
      }
      HandlePacket(R, 0, *Pkt);
      lib::av_packet_unref(Pkt.get());
    }
    // The end of the input drains the decoders here; the output stage flushes the
    // filters and encoders when it reaches the items.
    if (R.InputFiles[0].EofReached)
      for (size_t i = 0; i < R.InputStreams.size() && !StopRequested && !Stages->Queue.Cancelled(); ++i)
        if (R.InputStreams[i]->DecodingNeeded) ProcessInputPacket(R, *R.InputStreams[i], int(i), nullptr);
    StageItem(R, TStageItem::IsEnd, [](TStageItem&) {});
  } catch (...) {
    try {
      StageItem(R, TStageItem::IsFailure, [](TStageItem& I) { I.Error = std::current_exception(); });
    } catch (...) {  // no memory even for the report: the output stage sees the queue cancelled
      Stages->Queue.Cancel();
    }
  }
}

void TCustomFFmpeg::RunStageItem(TStreamTables& T, TStageItem& Item,
                                 std::vector<std::pair<int64_t, int64_t>>& Applied) {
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
  TInputStreamState* Ist = Item.IstIndex >= 0 ? T.InputStreams[size_t(Item.IstIndex)].get() : nullptr;
  switch (Item.Kind) {
    case TStageItem::IsCopy:
      CopyPackets(T, *Ist, Item.IstIndex, *Item.Packet);
      break;
    case TStageItem::IsSubtitle:
      OutputSubtitles(T, *Ist, Item.IstIndex, Item.Sub, Item.SubPts);
      break;
    case TStageItem::IsFrame:
      OutputDecodedFrame(T, *Ist, Item.IstIndex, Item.Frame.get(), Item.StartReached);
      break;
    case TStageItem::IsFlush:
      FlushStreamOutputs(T, *Ist, Item.IstIndex);
      break;
    case TStageItem::IsLog:
      if (LogHandler) LogHandler(*this, Item.Level, Item.Text);
      break;
    case TStageItem::IsDecodeFailed:
      DecodeFailed(Item.Text);
      break;
    case TStageItem::IsPacketDone:
      PacketDone(T);
      break;
    case TStageItem::IsFailure:
      std::rethrow_exception(Item.Error);
    case TStageItem::IsEnd:
      break;
  }
}

void TCustomFFmpeg::StagedMainLoop(TStreamTables& T) {
  // The reading stage's own records: the same streams and decoders, its own times.
  TStreamTables Reader;
  Reader.InputFiles = T.InputFiles;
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
    Reader.InputStreams.push_back(std::move(R));
  }

  TPipeline Pipe;
  Stages = &Pipe;
  std::thread ReaderThread;
  try {
    // The reading thread's own lines are the job's.
    ReaderThread = std::thread([this, &Reader, Owner = media::CurrentThreadId()] {
      media::AliasThread(media::CurrentThreadId(), Owner);
      ReadAhead(Reader);
      media::UnaliasThread(media::CurrentThreadId());
    });
  } catch (const std::system_error&) {  // no second thread to be had: one loop does it all
    Stages = nullptr;
    MainLoop(T);
    return;
  }
  RanStaged_ = true;
  auto EndReading = [&] {
    Pipe.Queue.Cancel();
    ReaderThread.join();
    Stages = nullptr;
  };

  Stats.TimerStart = lib::av_gettime();
  LastReportTime = Stats.TimerStart;
  bool Ended = false;
  try {
    while (!StopRequested) {
      PassPauseGate();
      if (StopRequested) break;
      TStageItem Item;
      if (!Pipe.Queue.Pop(Item, [this] { return bool(StopRequested); })) break;
      if (Item.Kind == TStageItem::IsEnd) {
        RunStageItem(T, Item, Applied);
        for (TInputFileState& File : T.InputFiles) File.EofReached = true;
        Ended = true;
        break;
      }
      RunStageItem(T, Item, Applied);
    }
  } catch (...) {
    EndReading();
    throw;
  }
  EndReading();
  // The queue cancelled without an end or a stop: the reading stage could not even
  // report its failure. That is no end of the input.
  if (!Ended && !StopRequested) throw FFMpegException("The input could not be read to its end (out of memory)");
  FinishOutputs(T, Ended);
}
