/*
 * Maps the system's log scale onto the library's AV_LOG_* levels and back, and keeps the process
 * threshold in step with the library's level.
 */
#include "media/LogLevels.h"

#include <cstdarg>

#include "media/AVUtilHlpr.h"
#include "media/Helpers.h"

namespace media {

int ToLibraryLevel(int SystemLevel) {
  if (SystemLevel < 0) return AV_LOG_QUIET;
  switch (SystemLevel) {
    case 0: return AV_LOG_ERROR;
    case 1: return AV_LOG_INFO;
    case 2: return AV_LOG_DEBUG;
    default: return AV_LOG_TRACE;
  }
}

// Each band goes to the less verbose step: AV_LOG_WARNING, which lies between ERROR and INFO, maps
// to 1.
int FromLibraryLevel(int LibraryLevel) {
  if (LibraryLevel <= AV_LOG_QUIET) return -1;
  if (LibraryLevel <= AV_LOG_ERROR) return 0;
  if (LibraryLevel <= AV_LOG_INFO) return 1;
  if (LibraryLevel <= AV_LOG_DEBUG) return 2;
  return 3;
}

std::atomic<int>& LibraryLogThreshold() {
  static std::atomic<int> threshold{1};
  return threshold;
}

void SetLibraryLogLevel(int SystemLevel) {
  lib::av_log_set_level(ToLibraryLevel(SystemLevel));
  // The threshold is read back through the library, so system level 7 gives TRACE and then 3.
  LibraryLogThreshold() = GetLibraryLogLevel();
}

int GetLibraryLogLevel() { return FromLibraryLevel(lib::av_log_get_level()); }

void LogMessage(int SystemLevel, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  // Longer text is cut to 2047 characters.
  char text[2048];
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  lib::av_log(nullptr, ToLibraryLevel(SystemLevel), "%s", text);
}

}  // namespace media
