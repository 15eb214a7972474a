#pragma once
// A bounded queue between two stages of a job: the producer waits while it is full (by
// item count or by bytes), the consumer while it is empty; Cancel releases both for
// good. Each side's waiting time is added up for the stage clocks.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

#include "engine/StageClock.h"

template <typename T>
class TFrameQueue {
 public:
  // A queue is never too full for one item, however large.
  TFrameQueue(size_t MaxItems, size_t MaxBytes) : MaxItems_(MaxItems), MaxBytes_(MaxBytes) {}

  // False when the queue was cancelled (the item is dropped).
  bool Push(T Item, size_t Bytes = 0) {
    std::unique_lock Lock(M_);
    if (!HasRoom()) {
      const int64_t From = StageClockNs();
      NotFull_.wait(Lock, [this] { return HasRoom(); });
      FullNs_ += StageClockNs() - From;
    }
    if (Cancelled_) return false;
    Items_.emplace_back(std::move(Item), Bytes);
    Bytes_ += Bytes;
    if (Items_.size() == 1) NotEmpty_.notify_one();
    return true;
  }

  // Waits for an item; false when cancelled, or when GiveUp() turns true (polled every
  // Poll while the queue is empty).
  template <typename F>
  bool Pop(T& Item, F GiveUp, std::chrono::milliseconds Poll = std::chrono::milliseconds(20)) {
    std::unique_lock Lock(M_);
    if (Items_.empty()) {
      const int64_t From = StageClockNs();
      while (Items_.empty() && !Cancelled_ && !GiveUp()) NotEmpty_.wait_for(Lock, Poll);
      EmptyNs_ += StageClockNs() - From;
      if (Items_.empty()) return false;
    }
    if (Cancelled_) return false;
    const bool WasFull = !HasRoom();
    Item = std::move(Items_.front().first);
    Bytes_ -= Items_.front().second;
    Items_.pop_front();
    if (WasFull) NotFull_.notify_one();
    return true;
  }

  void Cancel() {
    std::lock_guard Lock(M_);
    Cancelled_ = true;
    Items_.clear();
    Bytes_ = 0;
    NotFull_.notify_all();
    NotEmpty_.notify_all();
  }
  bool Cancelled() const {
    std::lock_guard Lock(M_);
    return Cancelled_;
  }
  size_t Size() const {
    std::lock_guard Lock(M_);
    return Items_.size();
  }
  // Seconds the producer waited for room, and the consumer for an item.
  double WaitedFull() const {
    std::lock_guard Lock(M_);
    return double(FullNs_) / 1e9;
  }
  double WaitedEmpty() const {
    std::lock_guard Lock(M_);
    return double(EmptyNs_) / 1e9;
  }

 private:
  bool HasRoom() const { return Cancelled_ || Items_.empty() || (Items_.size() < MaxItems_ && Bytes_ < MaxBytes_); }

  const size_t MaxItems_, MaxBytes_;
  mutable std::mutex M_;
  std::condition_variable NotFull_, NotEmpty_;
  std::deque<std::pair<T, size_t>> Items_;
  size_t Bytes_ = 0;
  int64_t FullNs_ = 0, EmptyNs_ = 0;
  bool Cancelled_ = false;
};
