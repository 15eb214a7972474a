// Running the task list on real conversions of the generated clip: the order of events
// with one and with two tasks at a time, the caller's-thread mode, stop, pause and
// resume, tasks that cannot start or that fail, and the all-done event after the last end.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <memory>
#include <mutex>
#include <numeric>
#include <set>
#include <thread>

#include "component/ComponentSupport.h"
#include "engine/Bitmap24.h"
#include "media/AVProbe.h"

using namespace component_test;
using namespace std::chrono_literals;

namespace {

// Rate emulation: the 2 s clip takes about 2 s, so a job is still running when the
// test acts on it.
const std::string kRealTime = "re";

// Every task ended once, the all-done event came once and last.
void ExpectOneEndEachThenAllDone(const std::vector<TEvent>& Events, int TaskCount) {
  std::vector<int> ends;
  for (const TEvent& E : Events)
    if (E.Kind == TEvent::End) ends.push_back(E.Index);
  ASSERT_EQ(int(ends.size()), TaskCount + 1) << ::testing::PrintToString(Events);
  EXPECT_EQ(ends.back(), -1);
  std::sort(ends.begin(), ends.end());
  for (int i = 0; i <= TaskCount; ++i) EXPECT_EQ(ends[size_t(i)], i - 1);
  const TEvent& last = Events.back();
  EXPECT_EQ(last.Kind, TEvent::End);
  EXPECT_EQ(last.Index, -1);
  EXPECT_TRUE(last.Finished);
  EXPECT_FALSE(last.Exception);
  EXPECT_EQ(last.Text, "");
}

TEST_F(ComponentTest, OneAtATimeRunsTheTasksInListOrderEachOnItsOwnWorker) {
  for (int i = 0; i < 3; ++i) AddTask("out" + std::to_string(i) + ".avi");
  // Changed after the tasks were added: both apply when each task starts.
  Conv.SetProgressInterval(250);
  Conv.SetLogLevel(llError);
  Rec.Attach(Conv);
  Conv.StartTasks(1);
  ASSERT_TRUE(Rec.WaitAllDone());
  const auto events = Rec.Events();
  ExpectOneEndEachThenAllDone(events, 3);

  // Task i's events all lie after the end of task i-1 and before its own end.
  std::set<uint32_t> threads;
  for (int i = 0; i < 3; ++i) {
    const int first = FirstOf(events, i), end = EndOf(events, i);
    ASSERT_GE(first, 0);
    EXPECT_EQ(events[size_t(end)].Index, i);
    if (i > 0) {
      EXPECT_GT(first, EndOf(events, i - 1)) << "task " << i << " started before task " << i - 1 << " ended";
    }
    EXPECT_TRUE(events[size_t(end)].Finished) << events[size_t(end)];
    EXPECT_FALSE(events[size_t(end)].Exception) << events[size_t(end)];
    bool progress = false;
    for (const TEvent& E : Of(events, i)) {
      EXPECT_NE(E.Thread, media::CurrentThreadId());
      threads.insert(E.Thread);
      progress |= E.Kind == TEvent::Progress;
    }
    EXPECT_TRUE(progress) << "task " << i;
    EXPECT_EQ(Conv.Engines(i).ProgressIntervalUs, 250000);
    EXPECT_EQ(Conv.Engines(i).Options().Verbose, 0);
    EXPECT_GT(media::FileSizeOf(OutFile("out" + std::to_string(i) + ".avi")), 0);
    EXPECT_TRUE(Conv.TaskFiles(i).Completed);
    EXPECT_EQ(Conv.TaskFiles(i).KeptPart, "");
  }
  EXPECT_EQ(threads.size(), 3u);
  EXPECT_EQ(Conv.TasksEnded(), 3);
  EXPECT_EQ(Conv.TasksLeft(), 0);
}

TEST_F(ComponentTest, TwoAtATimeStartTheThirdWhenTheFirstEnds) {
  for (int i = 0; i < 3; ++i) AddTask("out" + std::to_string(i) + ".avi", kRealTime);
  Rec.Attach(Conv);
  Conv.StartTasks(2);
  ASSERT_TRUE(Rec.WaitAllDone());
  const auto events = Rec.Events();
  ExpectOneEndEachThenAllDone(events, 3);
  const int firstEnd = std::min(EndOf(events, 0), EndOf(events, 1));
  EXPECT_LT(FirstOf(events, 0), firstEnd);
  EXPECT_LT(FirstOf(events, 1), firstEnd) << "tasks 0 and 1 run together";
  EXPECT_GT(FirstOf(events, 2), firstEnd) << "task 2 waits for an end";
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(events[size_t(EndOf(events, i))].Finished);
}

TEST_F(ComponentTest, CallersThreadModeRunsEachJobFromTheMessageLoop) {
  for (int i = 0; i < 2; ++i) AddTask("out" + std::to_string(i) + ".avi");
  Rec.Attach(Conv);
  Conv.StartTasks(0);
  EXPECT_EQ(Rec.Count(), 0u) << "the first job waits for the loop";
  ASSERT_TRUE(Conv.DefaultMessageLoop().RunUntil([&] { return Rec.AllDone(); }, 60s));
  const auto events = Rec.Events();
  ExpectOneEndEachThenAllDone(events, 2);
  for (const TEvent& E : events) EXPECT_EQ(E.Thread, media::CurrentThreadId()) << E;
  const auto firstEnd = events[size_t(EndOf(events, 0))].When;
  const auto secondStart = events[size_t(FirstOf(events, 1))].When;
  EXPECT_GE(secondStart - firstEnd, 90ms) << "the next job starts from a 100 ms timer";
  EXPECT_TRUE(events[size_t(EndOf(events, 1))].Finished);
}

TEST_F(ComponentTest, StopWhileRunningEndsEveryTaskOnceWithoutAnError) {
  for (int i = 0; i < 3; ++i) AddTask("out" + std::to_string(i) + ".avi", kRealTime);
  Rec.Attach(Conv);
  Conv.StartTasks(1);
  ASSERT_TRUE(Rec.WaitFor([](const auto& Es) { return FirstOf(Es, 0) >= 0; }, 30s));
  Conv.StopTasks();
  ASSERT_TRUE(Rec.WaitAllDone());
  std::this_thread::sleep_for(200ms);  // nothing may follow the all-done event
  const auto events = Rec.Events();
  ExpectOneEndEachThenAllDone(events, 3);
  for (const TEvent& E : Rec.Ends()) {
    EXPECT_FALSE(E.Exception) << E;
    if (E.Index >= 0) {
      EXPECT_FALSE(E.Finished) << E;
    }
  }
  EXPECT_EQ(FirstOf(events, 1), EndOf(events, 1)) << "task 1 never ran";
  // The stopped output keeps its temporary name, closed with its trailer.
  EXPECT_FALSE(fs::exists(OutFile("out0.avi")));
  const TTaskFiles stopped = Conv.TaskFiles(0);
  EXPECT_FALSE(stopped.Completed);
  EXPECT_TRUE(TFileClaims::IsTemporary(stopped.KeptPart)) << stopped.KeptPart;
  EXPECT_GT(media::FileSizeOf(stopped.KeptPart), 0) << "a stopped job still writes its trailer";
  EXPECT_EQ(Conv.TaskFiles(1).KeptPart, "") << "task 1 never ran";
}

TEST_F(ComponentTest, StopBeforeStartingEndsEachTaskFromAThreadOfItsOwn) {
  for (int i = 0; i < 2; ++i) AddTask("out" + std::to_string(i) + ".avi");
  Rec.Attach(Conv);
  Conv.StopTasks();
  ASSERT_TRUE(Rec.WaitAllDone());
  const auto events = Rec.Events();
  ExpectOneEndEachThenAllDone(events, 2);
  for (const TEvent& E : events) {
    EXPECT_EQ(E.Kind, TEvent::End) << E;
    EXPECT_FALSE(E.Exception) << E;
    if (E.Index >= 0) {
      EXPECT_FALSE(E.Finished);
    }
    EXPECT_NE(E.Thread, media::CurrentThreadId());
  }
}

TEST_F(ComponentTest, PauseHoldsTheJobAndResumeLetsItFinish) {
  AddTask("out.avi", kRealTime);
  Conv.SetProgressInterval(100);
  Rec.Attach(Conv);
  Conv.StartTasks(1);
  ASSERT_TRUE(Rec.WaitFor(
      [](const auto& Es) { return std::any_of(Es.begin(), Es.end(), [](auto& E) { return E.Kind == TEvent::Progress; }); },
      30s));
  Conv.PauseTasks();
  std::this_thread::sleep_for(150ms);  // an event already under way may still arrive
  const size_t held = Rec.Count();
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(Rec.Count(), held) << "a held job raises no events";
  EXPECT_FALSE(Rec.AllDone());
  Conv.ResumeTasks();
  ASSERT_TRUE(Rec.WaitAllDone());
  const auto events = Rec.Events();
  ExpectOneEndEachThenAllDone(events, 1);
  EXPECT_TRUE(events[size_t(EndOf(events, 0))].Finished) << "the job went on to its end";
  EXPECT_GT(Rec.Count(), held);

  // Nothing was lost: the output holds the whole clip.
  TAVProbe Probe;
  ASSERT_TRUE(Probe.LoadFile(OutFile("out.avi"))) << Probe.LastError();
  TFileInfo Info;
  Probe.GetFileInfo(Info);
  EXPECT_NEAR(double(Info.Duration) / 1e6, 2.0, 0.15);
}

TEST_F(ComponentTest, StopWhilePausedReleasesTheHeldJob) {
  AddTask("out.avi", kRealTime);
  Rec.Attach(Conv);
  std::atomic<bool> paused{false};
  Rec.Hook = [&](const TEvent& E) {
    // From inside an event: the job is held once the event has returned.
    if (E.Kind == TEvent::Progress && !paused.exchange(true)) Conv.PauseTasks();
  };
  Conv.StartTasks(1);
  ASSERT_TRUE(Rec.WaitFor(
      [](const auto& Es) { return std::any_of(Es.begin(), Es.end(), [](auto& E) { return E.Kind == TEvent::Progress; }); },
      30s));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(paused);
  EXPECT_FALSE(Rec.AllDone());
  Conv.StopTasks();
  ASSERT_TRUE(Rec.WaitAllDone());
  const auto ends = Rec.Ends();
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_FALSE(ends[0].Finished);
  EXPECT_FALSE(ends[0].Exception) << ends[0];
}

TEST_F(ComponentTest, ATaskThatCannotStartEndsWithTheErrorAndTheNextOneRuns) {
  ASSERT_EQ(Conv.AddInputTask(Media("clip.avi")), 0);  // no output
  AddTask("out1.avi");
  Rec.Attach(Conv);
  Conv.StartTasks(1);
  ASSERT_TRUE(Rec.WaitAllDone());
  const auto events = Rec.Events();
  ExpectOneEndEachThenAllDone(events, 2);
  const auto task0 = Of(events, 0);
  ASSERT_EQ(task0.size(), 2u);
  EXPECT_EQ(task0[0].Kind, TEvent::Log);
  EXPECT_EQ(task0[0].Level, llQuiet);
  EXPECT_EQ(task0[0].Text, "Must supply at least one output file");
  EXPECT_EQ(task0[1].Kind, TEvent::End);
  EXPECT_FALSE(task0[1].Finished);
  EXPECT_TRUE(task0[1].Exception);
  EXPECT_EQ(task0[1].Text, "Must supply at least one output file");
  EXPECT_EQ(task0[1].Thread, media::CurrentThreadId()) << "ended inside StartTasks";
  EXPECT_TRUE(events[size_t(EndOf(events, 1))].Finished);
}

TEST_F(ComponentTest, AJobThatFailsLogsTheErrorQuietlyThenEndsWithTheExceptionFlag) {
  TOutputOptions O = Avi();
  O.AudioBitrate = 12345;  // no mp2 bit rate: the encoder refuses to open
  AddTask("bad.avi", "", O);
  AddTask("good.avi");
  Rec.Attach(Conv);
  Conv.StartTasks(1);
  ASSERT_TRUE(Rec.WaitAllDone());
  const auto events = Rec.Events();
  ExpectOneEndEachThenAllDone(events, 2);
  const auto task0 = Of(events, 0);
  ASSERT_GE(task0.size(), 2u);
  const TEvent& end = task0.back();
  const TEvent& failure = task0[task0.size() - 2];
  EXPECT_FALSE(end.Finished);
  EXPECT_TRUE(end.Exception);
  EXPECT_FALSE(end.Text.empty());
  EXPECT_EQ(failure.Kind, TEvent::Log);
  EXPECT_EQ(failure.Level, llQuiet);
  EXPECT_EQ(failure.Text, end.Text);
  EXPECT_TRUE(events[size_t(EndOf(events, 1))].Finished) << "the list goes on";
}

TEST_F(ComponentTest, TheCustomHookGetsThePicturesOfItsTaskWithTheTasksIndexUntilItStops) {
  AddTask("plain.avi");
  TOutputOptions O = Avi();
  O.CustomHook = true;
  AddTask("hooked.avi", "", O);
  std::mutex M;
  std::vector<std::pair<int, int>> calls;  // index, frame number
  Conv.SetOnCustomHook([&](int I, TBitmap24& Bitmap, int Frame, int64_t, bool& Update, bool& Stop) {
    std::lock_guard Lock(M);
    calls.emplace_back(I, Frame);
    EXPECT_EQ(Bitmap.Width(), 320);
    Update = false;
    Stop = Frame >= 3;
  });
  Rec.Attach(Conv);
  Conv.StartTasks(1);
  ASSERT_TRUE(Rec.WaitAllDone());
  std::lock_guard Lock(M);
  EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{1, 1}, {1, 2}, {1, 3}}));
  const auto events = Rec.Events();
  EXPECT_TRUE(events[size_t(EndOf(events, 1))].Finished);
}

TEST_F(ComponentTest, WithoutHandlersTheListStillRunsToItsEndAndThePendingLogIsCleared) {
  AddTask("out0.avi");
  AddTask("out1.avi");
  // A partial library line of this thread, pending until the all-done event clears it.
  lib::av_log(nullptr, AV_LOG_ERROR, "partial ");
  Conv.StartTasks(1);
  {
    std::lock_guard Lock(media::ComponentRegistry().Mutex());
    EXPECT_EQ(media::PendingLog().ItemFor(media::CurrentThreadId()).Pending, "") << "StartTasks clears it";
  }
  lib::av_log(nullptr, AV_LOG_ERROR, "partial ");
  const auto deadline = Clock::now() + 60s;
  while (Conv.TasksEnded() < 2 && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(Conv.TasksEnded(), 2);
  std::this_thread::sleep_for(50ms);  // the all-done step follows the last count
  std::lock_guard Lock(media::ComponentRegistry().Mutex());
  EXPECT_EQ(media::PendingLog().ItemFor(media::CurrentThreadId()).Pending, "");
}

// Sixteen inputs, two at a time, with the library logging everything (codecs log as they
// open, under the engine's codec lock): each ended task is released and the next input
// taken, either inside the end event (AddInputTask on the ending task's thread) or on
// the caller's thread (prepared, listed and joined there, racing the all-done event).
// Every task ends once with its files known, no thread waits for another's lock, and the
// last event is an all-done event. A deadlock fails the test after a generous wait.
TEST_F(ComponentTest, SixteenInputsTwoAtATimeLoggingEverythingAllEndWhicheverThreadTakesTheNext) {
  constexpr int kInputs = 16;
  Conv.SetLogLevel(llAll);
  for (const bool InEndEvent : {true, false}) {
    SCOPED_TRACE(InEndEvent ? "next input taken in the end event" : "next input taken on the caller's thread");
    const std::string prefix = InEndEvent ? "event" : "caller";
    TRecorder Events;
    std::atomic<int> listed{0};
    const auto addNext = [&] {
      const int n = listed.fetch_add(1);
      if (n >= kInputs) return;
      int index;
      if (InEndEvent) {
        index = Conv.AddInputTask(Media("clip.avi"));
      } else {
        std::string error;
        std::unique_ptr<TFFmpeg> Task = Conv.PrepareInputTask(Media("clip.avi"), nullptr, error);
        ASSERT_TRUE(Task) << error;
        index = Conv.AddPreparedTask(std::move(Task));
      }
      ASSERT_GE(index, 0) << Conv.LastError();
      TOutputOptions O = Avi();
      ASSERT_TRUE(Conv.SetTaskOutput(index, OutFile(prefix + std::to_string(n) + ".avi"), &O)) << Conv.LastError();
      Conv.JoinRun();
    };
    Events.Hook = [&](const TEvent& E) {
      if (E.Kind != TEvent::End || E.Index < 0) return;
      const TTaskFiles files = Conv.TaskFiles(E.Index);
      EXPECT_TRUE(files.Completed && E.Finished) << E;
      Conv.ReleaseTask(E.Index);
      EXPECT_FALSE(Conv.Claims().Find(files.OutputPath)) << "a task's claims end with it";
      if (InEndEvent) addNext();
    };
    Events.Attach(Conv);
    addNext();
    addNext();
    Conv.StartTasks(2);
    const auto endsOf = [](const std::vector<TEvent>& Es) {
      return int(std::count_if(Es.begin(), Es.end(), [](const TEvent& E) { return E.Kind == TEvent::End && E.Index >= 0; }));
    };
    for (int seen = 0; !InEndEvent && listed < kInputs;) {
      if (!Events.WaitFor([&](const auto& Es) { return endsOf(Es) > seen; }, 300s)) break;
      ++seen;
      addNext();
    }
    const bool over = Events.WaitFor(
        [&](const auto& Es) { return endsOf(Es) == kInputs && Es.back().Kind == TEvent::End && Es.back().Index == -1; },
        300s);
    if (!over) {
      ADD_FAILURE() << "the list did not end in 5 minutes: a deadlock";
      std::fflush(nullptr);
      _exit(1);  // the threads that wait for each other would hang the test's end too
    }
    std::this_thread::sleep_for(100ms);  // nothing may follow the last all-done event
    const auto events = Events.Events();
    EXPECT_EQ(events.back().Index, -1);
    std::vector<int> ends;
    int allDone = 0;
    for (const TEvent& E : events)
      if (E.Kind == TEvent::End) E.Index < 0 ? void(++allDone) : ends.push_back(E.Index);
    std::sort(ends.begin(), ends.end());
    std::vector<int> each(kInputs);
    std::iota(each.begin(), each.end(), 0);
    EXPECT_EQ(ends, each);
    if (InEndEvent) {
      EXPECT_EQ(allDone, 1);
    }
    for (int i = 0; i < kInputs; ++i) {
      EXPECT_TRUE(Conv.TaskFiles(i).Completed) << i << ": kept after the task was released";
      EXPECT_GT(media::FileSizeOf(OutFile(prefix + std::to_string(i) + ".avi")), 0) << i;
    }
    for (const auto& Entry : fs::directory_iterator(Out))
      EXPECT_FALSE(TFileClaims::IsTemporary(Entry.path().string())) << Entry.path();
    Conv.DetachEvents();
    Conv.ClearTasks();
  }
}

TEST_F(ComponentTest, TheAllDoneHandlerMayClearTheList) {
  AddTask("out0.avi");
  AddTask("out1.avi");
  Rec.Attach(Conv);
  // Owned by the hook, not this test's frame: the last all-done event (from the new
  // task's finisher thread) may still be inside the hook when the test has returned.
  const auto cleared = std::make_shared<std::atomic<bool>>(false);
  Rec.Hook = [this, cleared](const TEvent& E) {
    if (E.Kind == TEvent::End && E.Index == -1 && !cleared->exchange(true)) Conv.ClearTasks();
  };
  Conv.StartTasks(1);
  ASSERT_TRUE(Rec.WaitAllDone());
  const auto deadline = Clock::now() + 10s;
  while (Conv.TaskCount() > 0 && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(Conv.TaskCount(), 0);
  // The list takes new tasks and runs again.
  AddTask("again.avi");
  Conv.StopTasks();
  ASSERT_TRUE(Rec.WaitFor([](const auto& Es) { return std::count_if(Es.begin(), Es.end(), [](auto& E) {
                                                  return E.Kind == TEvent::End && E.Index == -1;
                                                }) == 2; },
                          30s));
  EXPECT_EQ(Rec.Ends().size(), 5u) << "one end for the new task, then one all-done";
}

}  // namespace
