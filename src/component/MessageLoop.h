#pragma once
// The caller's message loop, as far as the component needs one: a one-shot callback
// after a delay, on the caller's thread. In the caller's-thread mode the component
// starts each task this way, so that the caller's loop runs between two jobs.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

class IMessageLoop {
 public:
  virtual ~IMessageLoop() = default;
  // Calls Callback once, on the loop's thread, about Milliseconds from now. May be
  // called from any thread.
  virtual void PostDelayed(int Milliseconds, std::function<void()> Callback) = 0;
};

// A small loop for callers that have none of their own: callbacks wait in a queue
// until the owner's thread processes them.
class TMessageLoop : public IMessageLoop {
  using Clock = std::chrono::steady_clock;

 public:
  // Now: the loop's clock (a test's own clock makes due times independent of load).
  explicit TMessageLoop(std::function<Clock::time_point()> Now = Clock::now) : Now_(std::move(Now)) {}
  void PostDelayed(int Milliseconds, std::function<void()> Callback) override;

  // Runs every callback that is due, in order of due time, on the calling thread;
  // callbacks posted meanwhile wait for their own time. Returns how many ran.
  int ProcessMessages();
  // Processes messages until Done() holds (checked after every batch) or Timeout has
  // passed; true when Done() held.
  bool RunUntil(const std::function<bool()>& Done, std::chrono::milliseconds Timeout);
  int PendingCount() const;

 private:
  struct TMessage {
    Clock::time_point Due;
    uint64_t Sequence;  // keeps messages with the same due time in posting order
    std::function<void()> Callback;
  };

  const std::function<Clock::time_point()> Now_;
  mutable std::mutex Mutex_;
  std::condition_variable Posted_;
  std::vector<TMessage> Queue_;
  uint64_t NextSequence_ = 0;
};
