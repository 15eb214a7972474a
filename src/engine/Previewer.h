#pragma once
// The frame previewer as the engine sees it: a window that shows the pictures a job is
// about to encode. The engine owns this interface; a user interface supplies the window
// by installing a factory. Without one, a job that has its preview switched on turns
// the preview off at the first picture.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TBitmap24;

class IFramePreviewer {
 public:
  // Closing the window, if it is still open, is part of destroying the previewer.
  virtual ~IFramePreviewer() = default;
  // Shows Bitmap with Caption as the window's title, building the window at the first
  // call. The pixels are taken before the call returns. It waits until the picture is
  // shown, or until Abandon (when given) says the caller no longer waits. False once
  // the user has closed the window.
  virtual bool ShowFrame(const TBitmap24& Bitmap, const std::string& Caption,
                         const std::function<bool()>& Abandon) = 0;
};

using TFramePreviewerFactory = std::function<std::unique_ptr<IFramePreviewer>()>;

// Process-wide: the factory each job uses for its previewer (none: no previewer).
void SetFramePreviewerFactory(TFramePreviewerFactory Factory);
std::unique_ptr<IFramePreviewer> CreateFramePreviewer();

// "hh:mm:ss.zzz" for a time in microseconds; "N/A" for the library's no-time value.
std::string FormatPreviewTime(int64_t Pts);
