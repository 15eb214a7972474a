/*
 * Keeps posted callbacks in one queue under a mutex, each stamped with a due time from the
 * injected clock and a posting sequence number. ProcessMessages takes the due messages out under
 * the lock and runs them after releasing it. RunUntil alternates processing with waiting on the
 * condition variable, which PostDelayed signals.
 */
#include "component/MessageLoop.h"

#include <algorithm>

void TMessageLoop::PostDelayed(int Milliseconds, std::function<void()> Callback) {
  {
    std::lock_guard Lock(Mutex_);
    // A negative delay counts as zero, so the message is due at once.
    Queue_.push_back({Now_() + std::chrono::milliseconds(std::max(Milliseconds, 0)), NextSequence_++,
                      std::move(Callback)});
  }
  Posted_.notify_all();
}

int TMessageLoop::ProcessMessages() {
  std::vector<TMessage> due;
  {
    std::lock_guard Lock(Mutex_);
    const auto now = Now_();
    // The stable partition keeps the due messages in posting order at the front, and later ones
    // stay queued.
    auto firstLater = std::stable_partition(Queue_.begin(), Queue_.end(), [&](const TMessage& M) { return M.Due <= now; });
    std::move(Queue_.begin(), firstLater, std::back_inserter(due));
    Queue_.erase(Queue_.begin(), firstLater);
  }
  std::sort(due.begin(), due.end(),
            [](const TMessage& A, const TMessage& B) { return A.Due != B.Due ? A.Due < B.Due : A.Sequence < B.Sequence; });
  // Run without the lock: a callback may post further messages.
  for (TMessage& M : due) M.Callback();
  return int(due.size());
}

bool TMessageLoop::RunUntil(const std::function<bool()>& Done, std::chrono::milliseconds Timeout) {
  const auto deadline = Now_() + Timeout;
  for (;;) {
    ProcessMessages();
    if (Done()) return true;
    std::unique_lock Lock(Mutex_);
    auto wake = deadline;
    for (const TMessage& M : Queue_) wake = std::min(wake, M.Due);
    // The deadline is checked only after the queue was scanned, still under the lock, so a timeout
    // never waits.
    if (Now_() >= deadline) return false;
    // Done() may turn true on another thread without a post: look again every 10 ms.
    wake = std::min(wake, Now_() + std::chrono::milliseconds(10));
    Posted_.wait_for(Lock, wake - Now_());
  }
}

int TMessageLoop::PendingCount() const {
  std::lock_guard Lock(Mutex_);
  return int(Queue_.size());
}
