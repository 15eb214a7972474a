// The engine side of the frame previewer: the preview switch, the post-hook that video
// output calls for every picture it encodes, and the previewer factory. The window
// itself lives behind IFramePreviewer (src/preview); the engine never sees the toolkit.
#include <cinttypes>
#include <cstdio>
#include <mutex>

#include "engine/FFmpeg.h"
#include "engine/HookState.h"
#include "engine/Previewer.h"

namespace {

std::mutex& FactoryMutex() {
  static std::mutex M;
  return M;
}

TFramePreviewerFactory& Factory() {
  static TFramePreviewerFactory F;
  return F;
}

}  // namespace

void SetFramePreviewerFactory(TFramePreviewerFactory NewFactory) {
  std::lock_guard Lock(FactoryMutex());
  Factory() = std::move(NewFactory);
}

std::unique_ptr<IFramePreviewer> CreateFramePreviewer() {
  TFramePreviewerFactory Make;
  {
    std::lock_guard Lock(FactoryMutex());
    Make = Factory();
  }
  return Make ? Make() : nullptr;
}

std::string FormatPreviewTime(int64_t Pts) {
  if (Pts == AV_NOPTS_VALUE) return "N/A";
  const int64_t Seconds = Pts / 1000000;
  char Text[64];
  std::snprintf(Text, sizeof Text, "%.2" PRId64 ":%.2" PRId64 ":%.2" PRId64 ".%.3" PRId64, Seconds / 60 / 60,
                (Seconds / 60) % 60, Seconds % 60, (Pts % 1000000) / 1000);
  return Text;
}

void TCustomFFmpeg::SetPreviewSwitch(uint8_t Flags) {
  std::lock_guard Lock(PreviewLock);
  SetPreviewSwitchLocked(Flags);
}

void TCustomFFmpeg::SetPreviewSwitchLocked(uint8_t Flags) {
  const bool On = Flags & 1;
  if (PreviewSwitch && !On && HookState) HookState->Previewer.reset();
  PreviewSwitch = On;
}

void TCustomFFmpeg::PreviewPostHook(const AVFrame& Picture, const AVCodecContext& Encoder, int64_t Pts) {
  // Held throughout, so that the previews of several jobs never run at the same time.
  std::lock_guard Lock(PreviewLock);
  if (!PreviewSwitch || !HookState) return;
  TFrameHookState& H = *HookState;
  const int64_t Now = lib::av_gettime();
  if (Now - H.LastPreviewTime <= PreviewIntervalUs) return;

  bool Ok = PictureToBitmap(H.Preview, Picture);
  if (!Ok) {
    Log(0, "Cannot initialize the toRGB conversion context");
  } else {
    if (!H.Previewer) H.Previewer = CreateFramePreviewer();
    const int64_t Time =
        Pts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : lib::av_rescale_q(Pts, Encoder.time_base, AVRational{1, 1000000});
    // A job asked to stop does not wait for the window any longer.
    Ok = H.Previewer &&
         H.Previewer->ShowFrame(*H.Preview.Bitmap, FormatPreviewTime(Time), [this] { return StopPending(); });
  }
  H.LastPreviewTime = Now;
  if (!Ok) SetPreviewSwitchLocked(0);
}
