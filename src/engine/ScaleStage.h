#pragma once
// The scaling stage of a staged job: between the reader and the output stages, on a
// thread of its own, the pictures of a video stream that feeds one encoder without
// filters, crop, pad or hooks are scaled to the encoder's size and picture format, so
// that the output stage only encodes them. The scaler is the one the output stage
// would have used (same sizes, formats and flags), into a bare picture of the encoder's
// format as the output stage's own, so that the encoder gets the same pixels.
#include <atomic>
#include <vector>

#include "engine/Pipeline.h"

struct TScaleTarget {
  bool Scaled = false;  // false: the stream's items pass as they are
  int Width = 0, Height = 0;
  AVPixelFormat Format = AV_PIX_FMT_NONE;
  int Flags = 0;
};

class TScaleStage {
 public:
  // Targets: one per input stream of the job.
  TScaleStage(std::vector<TScaleTarget> Targets, TStageQueue& In, TStageQueue& Out)
      : Targets(std::move(Targets)), Scalers(this->Targets.size()), In(In), Out(Out) {}
  // Whether any stream is scaled here (otherwise the stage is not run at all).
  bool Needed() const;
  // The thread's body: items from In to Out until the end of the input, a failure, a
  // stop or a cancelled queue. Leaving, it cancels In, and Out too unless the end or a
  // failure went there. True when the end of the input went on.
  bool Run(const std::atomic<bool>& StopRequested);
  double SpanSeconds() const { return SpanSeconds_; }

 private:
  void Scale(TStageItem& Item);
  std::vector<TScaleTarget> Targets;
  std::vector<media::ScalerPtr> Scalers;
  TStageQueue& In;
  TStageQueue& Out;
  double SpanSeconds_ = 0;
};
