// The component's own message loop for callers without one: callbacks run on the thread
// that processes the loop, not before they are due, in order of due time.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "component/MessageLoop.h"

using namespace std::chrono_literals;

namespace {

TEST(MessageLoop, RunsDueCallbacksInOrderOnTheProcessingThread) {
  TMessageLoop Loop;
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
  EXPECT_TRUE(Loop.RunUntil([&] { return ran.size() == 5; }, 2s));
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 4, 5, 3}));
  EXPECT_EQ(Loop.PendingCount(), 0);
}

TEST(MessageLoop, RunUntilGivesUpAfterItsTimeoutAndKeepsLaterCallbacks) {
  TMessageLoop Loop;
  bool ran = false;
  Loop.PostDelayed(10000, [&] { ran = true; });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Loop.RunUntil([] { return false; }, 100ms));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 100ms);
  EXPECT_LT(waited, 2s);
  EXPECT_FALSE(ran);
  EXPECT_EQ(Loop.PendingCount(), 1);
}

}  // namespace
