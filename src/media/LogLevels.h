#pragma once
// The system's log scale (-1 quiet, 0 error, 1 information, 2 debug, 3 everything)
// and its translation to and from the library's AV_LOG_* levels.
#include <atomic>

namespace media {

int ToLibraryLevel(int SystemLevel);
int FromLibraryLevel(int LibraryLevel);

// Process-wide threshold on the system's scale: messages above it are dropped.
std::atomic<int>& LibraryLogThreshold();

// Sets the library's level from the system's scale and makes the threshold follow it.
void SetLibraryLogLevel(int SystemLevel);
// The library's current level on the system's scale.
int GetLibraryLogLevel();

// av_log with a level on the system's scale and no context object.
void LogMessage(int SystemLevel, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

}  // namespace media
