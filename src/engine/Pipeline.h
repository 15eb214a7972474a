#pragma once
// Decoding beside output: in a staged job the reader (Reader.h) runs on a thread of its
// own while the job's own thread runs the output stages (hooks, filters, scaling,
// encoding, writing, reports); pictures that the encoder takes at another size or
// format are scaled on a third thread between them (ScaleStage.h). While they run, the
// threads hand things over through the queues only. The reader's sink queues, in its
// order, what the single loop's sink would have done at once: an item per decoded frame,
// copied packet, subtitle, log line, end of packet and end of stream, each with the input
// times as they stood then, so that the output stages see the same frames with the same
// times in the same order.
#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "engine/FFmpeg.h"
#include "engine/FrameQueue.h"
#include "engine/Reader.h"
#include "engine/Runtime.h"
#include "media/LibPtr.h"

struct TStageItem {
  enum TKind : uint8_t { IsCopy, IsSubtitle, IsFrame, IsFlush, IsLog, IsDecodeFailed, IsPacketDone, IsEnd, IsFailure };
  TKind Kind = IsPacketDone;
  int IstIndex = -1;
  bool StartReached = false;
  media::PacketPtr Packet;  // Copy
  media::FramePtr Frame;    // Frame
  AVSubtitle Sub{};         // Subtitle: owned by the item until output
  bool HasSub = false;
  int64_t SubPts = 0;
  int Level = 0;            // Log
  std::string Text;         // Log, DecodeFailed
  std::exception_ptr Error; // Failure
  // Every input stream's Pts and NextPts and every input file's ReadTime, as the
  // reading stage had them when it made the item.
  std::vector<std::pair<int64_t, int64_t>> StreamTimes;
  std::vector<int64_t> ReadTimes;

  TStageItem() = default;
  TStageItem(TStageItem&& Other) noexcept { *this = std::move(Other); }
  TStageItem& operator=(TStageItem&& Other) noexcept;
  TStageItem(const TStageItem&) = delete;
  TStageItem& operator=(const TStageItem&) = delete;
  ~TStageItem();
};

// The bytes of the buffers a frame holds: what a queued picture counts against its queue.
size_t FrameBytes(const AVFrame& Frame);

// The queues take up the stages' unevenness (frame threads deliver in bursts, an encoder
// takes a look-ahead): a few pictures (six decoded ones at 720p, one at 2160p), beside the
// small items (audio frames, ends of packets). More would not make the slower stage
// faster, only the memory larger whenever it falls behind.
constexpr size_t StageQueueItems = 512;
constexpr size_t StageQueueBytes = size_t(8) << 20;
// Scaled pictures, between the scaling and the output stage.
constexpr size_t ScaledQueueBytes = size_t(4) << 20;
using TStageQueue = TFrameQueue<TStageItem>;

// The reading stage's sink in a staged job: every call becomes an item in the queue.
class TQueueSink : public TDecodedSink {
 public:
  TQueueSink(TStreamTables& ReaderTables, TStageQueue& Queue) : R(ReaderTables), Queue(Queue) {}

  void Copy(int IstIndex, const AVPacket& Pkt) override;
  void Subtitle(int IstIndex, AVSubtitle& Sub, int64_t Pts) override;
  void Frame(int IstIndex, AVFrame& Frame, bool StartReached) override;
  void Flush(int IstIndex) override;
  void Log(int Level, const std::string& Text) override;
  void DecodeFailed(const std::string& Text) override;
  void PacketDone() override;
  void End();
  void Failed(std::exception_ptr Error);

 private:
  // Queues Item with the reader's times; Bytes: what it holds, for the queue's bound.
  void Put(TStageItem Item, size_t Bytes = 0);
  TStreamTables& R;
  TStageQueue& Queue;
};
