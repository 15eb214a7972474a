#pragma once
// Decoding beside output: in a staged job one thread reads and decodes the input while
// the job's own thread runs everything that follows (hooks, filters, scaling, encoding,
// writing, reports). The reading stage hands over, in its order, what the single loop
// would have done next: an item per decoded frame, copied packet, subtitle, log line,
// end of packet and end of input, each with the input times as they stood then, so
// that the output stage sees the same frames with the same times in the same order.
#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "engine/FFmpeg.h"
#include "engine/FrameQueue.h"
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

// A few frames between the stages: enough to keep both busy, few enough that memory
// does not grow with the input.
constexpr size_t StageQueueCapacity = 8;

struct TPipeline {
  TFrameQueue<TStageItem> Queue{StageQueueCapacity};
};

template <typename F>
void TCustomFFmpeg::StageItem(TStreamTables& R, int Kind, F Fill) {
  TStageItem Item;
  Item.Kind = TStageItem::TKind(Kind);
  Fill(Item);
  Item.StreamTimes.reserve(R.InputStreams.size());
  for (const auto& Ist : R.InputStreams) Item.StreamTimes.emplace_back(Ist->Pts, Ist->NextPts);
  Item.ReadTimes.reserve(R.InputFiles.size());
  for (const TInputFileState& File : R.InputFiles) Item.ReadTimes.push_back(File.ReadTime);
  Stages->Queue.Push(std::move(Item));  // refused once the output stage has ended
}
