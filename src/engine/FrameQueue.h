#pragma once
// A small bounded queue between two stages of a job: the producer waits while it is
// full, the consumer while it is empty; Cancel releases both for good.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

template <typename T>
class TFrameQueue {
 public:
  explicit TFrameQueue(size_t Capacity) : Capacity_(Capacity) {}

  // False when the queue was cancelled (the item is dropped).
  bool Push(T Item) {
    std::unique_lock Lock(M_);
    NotFull_.wait(Lock, [this] { return Cancelled_ || Items_.size() < Capacity_; });
    if (Cancelled_) return false;
    Items_.push_back(std::move(Item));
    NotEmpty_.notify_one();
    return true;
  }

  // Waits for an item; false when cancelled, or when Give_up() turns true (polled every
  // Poll while the queue is empty).
  template <typename F>
  bool Pop(T& Item, F GiveUp, std::chrono::milliseconds Poll = std::chrono::milliseconds(20)) {
    std::unique_lock Lock(M_);
    while (Items_.empty()) {
      if (Cancelled_ || GiveUp()) return false;
      NotEmpty_.wait_for(Lock, Poll);
    }
    Item = std::move(Items_.front());
    Items_.pop_front();
    NotFull_.notify_one();
    return true;
  }

  void Cancel() {
    std::lock_guard Lock(M_);
    Cancelled_ = true;
    Items_.clear();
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

 private:
  const size_t Capacity_;
  mutable std::mutex M_;
  std::condition_variable NotFull_, NotEmpty_;
  std::deque<T> Items_;
  bool Cancelled_ = false;
};
