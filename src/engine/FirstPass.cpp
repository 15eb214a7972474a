// The first of two passes: a whole job of its own (same input, statistics only), run on
// the second pass's thread before it, so that one task does both and one stop ends both.
#include "FFmpeg.h"

bool TCustomFFmpeg::RunFirstPass() {
  if (!FirstPass_) return true;
  TCustomFFmpeg& First = *FirstPass_;
  {
    std::lock_guard Lock(GateMutex);
    if (StopRequested) return false;
    FirstPassRunning_ = true;
    ForwardToFirstPass(false, PauseRequested);
  }
  // Run here, not through Start: a stop forwarded before it began must not be reset.
  First.Running = true;
  First.RunJob();
  {
    std::lock_guard Lock(GateMutex);
    FirstPassRunning_ = false;
  }
  const bool Failed = First.IsExceptionRaised(), Whole = First.IsCompleted();
  const std::string Error = First.GetErrorMessage();
  FirstPass_.reset();  // its statistics are written; its input and codecs are not needed
  if (StopRequested) return false;
  if (Failed) throw FFMpegException("the first pass failed: " + Error);
  if (!Whole) throw FFMpegException("the first pass did not read its input to the end");
  return true;
}

void TCustomFFmpeg::ForwardToFirstPass(bool Stop, bool Pause) {
  if (!FirstPassRunning_ || !FirstPass_) return;
  TCustomFFmpeg& First = *FirstPass_;
  std::lock_guard Lock(First.GateMutex);
  if (Stop) First.StopRequested = true;
  First.PauseRequested = Pause;
  First.GateCv.notify_all();
}
