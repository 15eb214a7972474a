// The component's message loop on Qt's: callbacks posted from any thread run later on
// the loop's thread, and none runs once the loop is gone.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>

#include <thread>

#include "AppTestSupport.h"
#include "app/QtMessageLoop.h"

using namespace app_test;
using namespace std::chrono_literals;

TEST(QtMessageLoop, CallbacksFromAWorkerRunOnTheLoopsThreadAfterTheirDelay) {
  TQtMessageLoop loop;
  std::vector<int> order;
  QThread* ranOn = nullptr;
  QElapsedTimer clock;
  clock.start();
  qint64 firstAt = -1;
  std::thread worker([&] {
    loop.PostDelayed(100, [&] {
      order.push_back(1);
      ranOn = QThread::currentThread();
      firstAt = clock.elapsed();
    });
    loop.PostDelayed(0, [&] { order.push_back(0); });
  });
  worker.join();
  ASSERT_TRUE(WaitUntil([&] { return order.size() == 2; }, 5s));
  EXPECT_EQ(order, (std::vector<int>{0, 1}));
  EXPECT_EQ(ranOn, QThread::currentThread());
  EXPECT_GE(firstAt, 95);
}

TEST(QtMessageLoop, PendingCallbacksAreDroppedWithTheLoop) {
  bool ran = false;
  {
    TQtMessageLoop loop;
    loop.PostDelayed(10, [&] { ran = true; });
    Pump(5ms);  // the timer is started, not yet due
  }
  Pump(100ms);
  EXPECT_FALSE(ran);
}
