#pragma once
// The frame-hook and preview state of one engine (Hooks.cpp, Preview.cpp): the hook
// libraries of the job, the work copy of the current picture, the per-picture gate,
// the bitmap conversions of the custom hook and of the previewer, and the previewer.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "engine/Bitmap24.h"
#include "engine/FFmpeg.h"
#include "engine/FrameHook.h"
#include "engine/Previewer.h"
#include "media/LibPtr.h"

// One configured hook library; Process is always there.
struct THookEntry {
  FrameHookConfigureFn Configure = nullptr;
  FrameHookProcessFn Process = nullptr;
  FrameHookReleaseFn Release = nullptr;
  void* Context = nullptr;  // the hook's own, set by Configure
};

// A picture converted into a 24-bit bitmap and back. The bitmap is made at the first
// picture and keeps that size; pictures of another size are scaled to it and back.
struct TBitmapConversion {
  std::unique_ptr<TBitmap24> Bitmap;
  media::ScalerPtr ToRgb, FromRgb;
};

struct TFrameHookState {
  std::vector<THookEntry> Hooks;  // in the order of the vhook options
  media::FramePtr WorkFrame;      // the pre-processed copy of the current picture
  media::FramePtr HandOverFrame;  // scratch for handing the copy to the caller's picture
  int FrameCounter = 0;           // pictures pre-processed in this job
  THookAction Action = haContinue;
  std::vector<std::pair<int64_t, int64_t>> Ranges;  // (start, end) in microseconds, by end
  size_t RangeIndex = 0;
  TBitmapConversion Custom;
  TBitmapConversion Preview;
  std::unique_ptr<IFramePreviewer> Previewer;
  int64_t LastPreviewTime = 0;  // microseconds, wall clock
};

// The picture as a bitmap in Record (made at first use); false when no scaler can
// convert it (Picture's format, width and height are its own).
bool PictureToBitmap(TBitmapConversion& Record, const AVFrame& Picture);
// The bitmap of Record back into Picture's planes; false when no scaler can convert it.
bool BitmapToPicture(TBitmapConversion& Record, const AVFrame& Picture);
