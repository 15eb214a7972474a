#pragma once
// The thread that runs one engine job (or delivers the end of a job that never
// started). It is created held: its body starts only after Resume(). It frees itself:
// the thread is detached and keeps the object alive until its body has returned, so
// the owner may drop its reference at any time.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class TEngineWorker : public std::enable_shared_from_this<TEngineWorker> {
 public:
  // Priority 0..3: idle, lowest, below normal, normal.
  static std::shared_ptr<TEngineWorker> Create(std::function<void()> Body, int Priority);

  void Resume();  // lets a held thread start; later calls do nothing
  bool Resumed() const;
  bool Finished() const;
  // Waits until the body has returned; false when Timeout passed first.
  bool WaitFor(std::chrono::milliseconds Timeout) const;
  void Wait() const;
  bool IsCurrentThread() const;  // called from the worker's own body
  pid_t ThreadId() const;        // kernel thread id; 0 until the thread runs
  int Priority() const { return Priority_; }

 private:
  explicit TEngineWorker(int Priority) : Priority_(Priority) {}
  void Run(std::function<void()> Body);

  const int Priority_;
  mutable std::mutex M_;
  mutable std::condition_variable Cv_;
  bool Resumed_ = false;
  bool Finished_ = false;
  pid_t Tid_ = 0;
};

// Applies priority 0..3 to the calling thread (SCHED_IDLE with nice 19, then nice 10, 5, 0);
// a failure (for instance raising the priority without the right) is ignored.
void ApplyThreadPriority(int Priority);
