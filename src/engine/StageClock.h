#pragma once
// Where the stages of a job spent their time: working, waiting for room in the queue a
// stage fills, waiting for an item in the queue it empties. The queues add up the waits
// (a clock is read only when a stage has to wait); a stage's working time is its span
// less its waits.
#include <chrono>
#include <cstdint>
#include <string>

struct TStageTimes {
  std::string Name;
  double Working = 0, WaitingFull = 0, WaitingEmpty = 0;  // seconds
};

inline int64_t StageClockNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
