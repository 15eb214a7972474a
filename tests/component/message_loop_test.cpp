// The component's own message loop for callers without one: callbacks run on the thread
// that processes the loop, not before they are due, in order of due time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "component/MessageLoop.h"

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// The loops run on clocks of the tests' own: what is due depends on the times the test
// sets, never on how busy the machine is.
Clock::time_point At(int64_t Ms) { return Clock::time_point(std::chrono::milliseconds(Ms)); }

TEST(MessageLoop, RunsDueCallbacksInOrderOnTheProcessingThread) {
  std::atomic<int64_t> now{0};
  TMessageLoop Loop([&] { return At(now); });
  std::vector<int> ran;
  std::thread::id thread;
  Loop.PostDelayed(60, [&] { ran.push_back(3); });
  Loop.PostDelayed(0, [&] { ran.push_back(1); thread = std::this_thread::get_id(); });
  Loop.PostDelayed(0, [&] {
    ran.push_back(2);
    Loop.PostDelayed(0, [&] { ran.push_back(4); });  // posted from a callback: runs in a later batch
  });
  std::thread([&] { Loop.PostDelayed(20, [&] { ran.push_back(5); }); }).join();
  EXPECT_EQ(Loop.ProcessMessages(), 2);
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_EQ(thread, std::this_thread::get_id());
  now = 19;
  EXPECT_EQ(Loop.ProcessMessages(), 1);
  now = 20;
  EXPECT_EQ(Loop.ProcessMessages(), 1);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 4, 5}));
  now = 60;
  EXPECT_TRUE(Loop.RunUntil([&] { return ran.size() == 5; }, 2s));
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 4, 5, 3}));
  EXPECT_EQ(Loop.PendingCount(), 0);
}

TEST(MessageLoop, RunUntilGivesUpAfterItsTimeoutAndKeepsLaterCallbacks) {
  // Every look at this clock finds it 5 ms on.
  std::atomic<int64_t> now{0};
  TMessageLoop Loop([&] { return At(now += 5); });
  bool ran = false;
  Loop.PostDelayed(10000, [&] { ran = true; });
  const int64_t start = now;
  EXPECT_FALSE(Loop.RunUntil([] { return false; }, 100ms));
  EXPECT_GE(now - start, 100);
  EXPECT_LT(now - start, 10000);
  EXPECT_FALSE(ran);
  EXPECT_EQ(Loop.PendingCount(), 1);
}

}  // namespace
