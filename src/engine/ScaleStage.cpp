#include "engine/ScaleStage.h"

#include "engine/StageClock.h"

bool TScaleStage::Needed() const {
  for (const TScaleTarget& T : Targets)
    if (T.Scaled) return true;
  return false;
}

void TScaleStage::Scale(TStageItem& Item) {
  const TScaleTarget& T = Targets[size_t(Item.IstIndex)];
  const AVFrame* Picture = Item.Frame.get();
  media::ScalerPtr& Scaler = Scalers[size_t(Item.IstIndex)];
  Scaler.reset(lib::sws_getCachedContext(Scaler.release(), Picture->width, Picture->height,
                                         AVPixelFormat(Picture->format), T.Width, T.Height, T.Format, T.Flags,
                                         nullptr, nullptr, nullptr));
  if (!Scaler) throw FFMpegException("Cannot get resampling context");
  media::FramePtr Scaled(lib::av_frame_alloc());
  if (!Scaled) throw FFMpegException("Cannot allocate temp picture, check pix fmt");
  Scaled->format = T.Format;
  Scaled->width = T.Width;
  Scaled->height = T.Height;
  if (lib::av_frame_get_buffer(Scaled.get(), 0) < 0)
    throw FFMpegException("Cannot allocate temp picture, check pix fmt");
  lib::sws_scale(Scaler.get(), Picture->data, Picture->linesize, 0, Picture->height, Scaled->data, Scaled->linesize);
  // What the output stage reads off the decoded picture besides its pixels.
  Scaled->interlaced_frame = Picture->interlaced_frame;
  Scaled->quality = Picture->quality;
  Scaled->pict_type = Picture->pict_type;
  Scaled->pts = Picture->pts;
  Item.Frame = std::move(Scaled);
}

bool TScaleStage::Run(const std::atomic<bool>& StopRequested) {
  const int64_t From = StageClockNs();
  bool Passed = false;  // the end of the input, or a failure, went on to the output stage
  bool Ended = false;   // the end of the input did
  try {
    for (;;) {
      TStageItem Item;
      if (!In.Pop(Item, [&] { return bool(StopRequested); })) break;
      const TStageItem::TKind Kind = Item.Kind;
      if (Kind == TStageItem::IsFrame && Item.Frame && Item.Frame->data[0] && Targets[size_t(Item.IstIndex)].Scaled)
        Scale(Item);
      const size_t Bytes = sizeof(TStageItem) + (Item.Frame ? FrameBytes(*Item.Frame) : 0);
      if (!Out.Push(std::move(Item), Bytes)) break;
      if (Kind == TStageItem::IsEnd || Kind == TStageItem::IsFailure) {
        Passed = true;
        Ended = Kind == TStageItem::IsEnd;
        break;
      }
    }
  } catch (...) {
    try {
      TStageItem Failure;
      Failure.Kind = TStageItem::IsFailure;
      Failure.Error = std::current_exception();
      Passed = Out.Push(std::move(Failure));
    } catch (...) {
    }
  }
  // Either side may wait on this stage: nothing more is taken from the reader, and an
  // output stage that got neither the end nor a failure (the reader gone without one, a
  // stop) is not left waiting for items that will never come.
  In.Cancel();
  if (!Passed) Out.Cancel();
  SpanSeconds_ = double(StageClockNs() - From) / 1e9;
  return Ended;
}
