// Run control of one engine job: exactly one termination however the job ends, the
// held worker, pause and resume, stop in every state, priorities and the destructor.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "engine/DecodeCheck.h"
#include "engine/EngineJob.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Polls Condition every 10 ms for at most Limit.
template <typename F>
bool WaitUntil(F Condition, std::chrono::milliseconds Limit = 10s) {
  // The deadline is fixed once, so Limit counts from the call and not from each poll; a condition
  // already true returns at once without sleeping, and false comes back only after the clock has
  // passed End with the condition still unmet.
  const auto End = Clock::now() + Limit;
  while (!Condition()) {
    if (Clock::now() > End) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Each test gets its own scratch folder; the libraries are loaded once for the whole suite.
class RunControl : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string Error;
    ASSERT_TRUE(LoadLibrariesForTest(Error)) << Error;
  }

  // A job of about two seconds: the input is read at its own pace.
  void Configure(TEngineJob& Job, bool Paced = true, const std::string& Name = "out.mkv") {
    // The paced default, with "re", gives stop and pause tests a window of about two seconds;
    // Paced false passes no input options, so the job runs as fast as it can.
    ASSERT_TRUE(Job.Input(MediaFile("clip.avi"), Paced ? OptionList{{"re", ""}} : OptionList{}));
    ASSERT_TRUE(Job.Output(Dir.File(Name), {{"vcodec", "mpeg4"}, {"acodec", "mp2"}}));
  }

  TScratchDir Dir;
};

TEST_F(RunControl, NormalEndTerminatesOnceAndRefusesASecondStart) {
  TEngineJob Job;
  Configure(Job, false);
  // The threaded start returns a held worker that does nothing until Resume; priority 3 is the one
  // that leaves the worker at nice 0 (see PriorityAppliesToTheWorker).
  auto Worker = Job.E.Start(true, 3);
  ASSERT_TRUE(Worker);
  EXPECT_TRUE(Job.E.IsRunning());
  Worker->Resume();
  ASSERT_TRUE(Worker->WaitFor(20s));
  EXPECT_EQ(Job.Terminations, 1);
  EXPECT_TRUE(Job.E.IsCompleted());
  EXPECT_TRUE(Job.E.IsTerminated());
  EXPECT_FALSE(Job.E.IsRunning());
  EXPECT_FALSE(Job.E.IsExceptionRaised());
  EXPECT_EQ(Job.E.OutputFileCount(), 0);  // files released at the end
  // After termination, neither a threaded nor a caller's-thread start runs the job again.
  EXPECT_EQ(Job.E.Start(true, 3), nullptr);
  EXPECT_EQ(Job.E.Start(false, 3), nullptr);
  // A stop after the end must not bring a second termination; the 50 ms sleep gives a stray
  // handler time to show.
  Job.E.StopJob();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(Job.Terminations, 1);
}

TEST_F(RunControl, NotThreadedRunsOnTheCallersThread) {
  TEngineJob Job;
  Configure(Job, false);
  std::thread::id EndedOn;
  // The handler counts Terminations itself, so the count checks still hold while it records the
  // thread.
  Job.E.TerminateHandler = [&](TCustomFFmpeg&) {
    EndedOn = std::this_thread::get_id();
    ++Job.Terminations;
  };
  // Not threaded, Start runs the whole job before returning and returns no worker even when the
  // job completes.
  EXPECT_EQ(Job.E.Start(false, 3), nullptr);
  EXPECT_EQ(Job.Terminations, 1);
  EXPECT_EQ(EndedOn, std::this_thread::get_id());
  EXPECT_TRUE(Job.E.IsCompleted());
}

TEST_F(RunControl, StartWithoutFilesFailsWithOneTermination) {
  {
    TEngineJob Job;
    // With no files, even a threaded start fails at once, with the exception flag set, and is not
    // retried by a second Start.
    EXPECT_EQ(Job.E.Start(true, 3), nullptr);
    EXPECT_TRUE(Job.E.IsExceptionRaised());
    EXPECT_EQ(Job.E.GetErrorMessage(), "Must supply at least one output file");
    EXPECT_TRUE(Job.Logged("Must supply at least one output file", -1));
    EXPECT_EQ(Job.Terminations, 1);
    EXPECT_TRUE(Job.E.IsTerminated());
    EXPECT_EQ(Job.E.Start(true, 3), nullptr);
    EXPECT_EQ(Job.Terminations, 1);
  }
  {
    TEngineJob Job;
    // An output alone fails the same way, and the output it was given is released.
    ASSERT_TRUE(Job.Output(Dir.File("noinput.avi"))) << Job.E.LastError();
    EXPECT_EQ(Job.E.Start(false, 3), nullptr);
    EXPECT_EQ(Job.E.GetErrorMessage(), "Must supply at least one input file");
    EXPECT_EQ(Job.Terminations, 1);
    EXPECT_EQ(Job.E.OutputFileCount(), 0);
  }
}

TEST_F(RunControl, WorkerWaitsForResume) {
  TEngineJob Job;
  Configure(Job, false);
  auto Worker = Job.E.Start(true, 3);
  ASSERT_TRUE(Worker);
  // With the worker held for 200 ms, no "Stream mapping:" line shows that no work started before
  // Resume.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(Job.Logged("Stream mapping:"));
  EXPECT_FALSE(Worker->Finished());
  Worker->Resume();
  ASSERT_TRUE(Worker->WaitFor(20s));
  EXPECT_TRUE(Job.Logged("Stream mapping:"));
  EXPECT_EQ(Job.Terminations, 1);
}

TEST_F(RunControl, StopBeforeStartDeliversOneTerminationFromItsOwnThread) {
  TEngineJob Job;
  Configure(Job);
  std::atomic<bool> OtherThread{false};
  const auto Caller = std::this_thread::get_id();
  Job.E.TerminateHandler = [&](TCustomFFmpeg&) {
    // Records whether the termination came from a thread other than the test's.
    OtherThread = std::this_thread::get_id() != Caller;
    ++Job.Terminations;
  };
  // A stop before any Start, given twice, still ends the job exactly once.
  Job.E.StopJob();
  Job.E.StopJob();
  // The termination arrives asynchronously, so poll for it, then wait 100 ms more to catch a
  // second.
  ASSERT_TRUE(WaitUntil([&] { return Job.Terminations > 0; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(Job.Terminations, 1);
  EXPECT_TRUE(OtherThread);
  EXPECT_TRUE(Job.E.IsTerminated());
  EXPECT_FALSE(Job.E.IsCompleted());
  EXPECT_FALSE(Job.E.IsExceptionRaised());
  EXPECT_EQ(Job.E.OutputFileCount(), 1);  // kept until the engine goes
  EXPECT_EQ(Job.E.Start(true, 3), nullptr);
  Job.E.StopJob();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(Job.Terminations, 1);
}

TEST_F(RunControl, StopMidRunEndsWithTrailerAndNotCompleted) {
  TEngineJob Job;
  Configure(Job);
  auto Worker = Job.E.Start(true, 3);
  Worker->Resume();
  std::this_thread::sleep_for(500ms);
  // Timed from the stop request: the paced worker must answer within a second.
  const auto Asked = Clock::now();
  Job.E.StopJob();
  ASSERT_TRUE(Worker->WaitFor(5s));
  EXPECT_LT(Clock::now() - Asked, 1s);
  EXPECT_EQ(Job.Terminations, 1);
  EXPECT_FALSE(Job.E.IsCompleted());
  EXPECT_FALSE(Job.E.IsExceptionRaised());
  // A stopped job leaves nothing under the final name; its part, from KeptPart, must still open
  // and decode without errors.
  EXPECT_FALSE(std::filesystem::exists(Dir.File("out.mkv")));
  const TFileReport Out = DecodeFile(Job.E.KeptPart());
  EXPECT_TRUE(Out.Opened);
  EXPECT_EQ(Out.DecodeErrors(), 0);
}

// x264 holds dozens of pictures in its look-ahead; a stop drops them instead of
// encoding them, so fewer pictures are written than went into the encoder.
TEST_F(RunControl, StopDropsTheEncodersLookAhead) {
  TEngineJob Job;
  ASSERT_TRUE(Job.Input(MediaFile("clip.mp4"), {{"re", ""}}));
  // Sound is dropped so only the video encoder's held pictures matter; a look-ahead of 10 keeps
  // that hold measurable.
  ASSERT_TRUE(Job.Output(Dir.File("stopped.mp4"), {{"vcodec", "libx264"}, {"rc-lookahead", "10"}, {"an", "1"}}));
  Job.E.CodecThreads = 2;
  // An interval of 0 reports progress at every chance, so Frames follows the latest count.
  Job.E.ProgressIntervalUs = 0;
  std::atomic<int> Frames{0};
  Job.E.ProgressHandler = [&](TCustomFFmpeg&, int Frame, int, int, float, float, int64_t, int) { Frames = Frame; };
  auto Worker = Job.E.Start(true, 3);
  Worker->Resume();
  // 35 pictures in, the look-ahead is full before the stop is asked for.
  ASSERT_TRUE(WaitUntil([&] { return Frames >= 35; }));
  const auto Asked = Clock::now();
  Job.E.StopJob();
  ASSERT_TRUE(Worker->WaitFor(5s));
  EXPECT_LT(Clock::now() - Asked, 1s);
  EXPECT_FALSE(Job.E.IsCompleted());
  EXPECT_FALSE(Job.E.IsExceptionRaised()) << Job.E.GetErrorMessage();
  const TFileReport Out = DecodeFile(Job.E.KeptPart());
  ASSERT_TRUE(Out.Opened) << Out.Error;
  EXPECT_EQ(Out.DecodeErrors(), 0);
  const TStreamReport* V = Out.First(AVMEDIA_TYPE_VIDEO);
  ASSERT_TRUE(V) << "what was encoded before the stop is written";
  EXPECT_GT(V->Frames, 0);
  // At least 5 fewer pictures written than reported means held pictures were dropped, not flushed.
  EXPECT_LT(V->Frames + 5, Frames.load()) << "the look-ahead was drained";
}

TEST_F(RunControl, PauseHoldsProgressAndResumeContinues) {
  TEngineJob Job;
  Configure(Job);
  std::atomic<int> Reports{0};
  Job.E.ProgressIntervalUs = 0;
  Job.E.ProgressHandler = [&](TCustomFFmpeg&, int, int, int, float, float, int64_t, int) { ++Reports; };
  auto Worker = Job.E.Start(true, 3);
  Worker->Resume();
  ASSERT_TRUE(WaitUntil([&] { return Reports > 5; }));
  // After the pause, 200 ms lets the packet in hand finish; from then the report count must not
  // move for 500 ms.
  Job.E.PauseJob();
  std::this_thread::sleep_for(200ms);  // the packet in hand is finished
  const int Held = Reports;
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(Reports, Held);
  EXPECT_FALSE(Worker->Finished());
  Job.E.ResumeJob();
  ASSERT_TRUE(Worker->WaitFor(10s));
  EXPECT_GT(Reports, Held);
  EXPECT_TRUE(Job.E.IsCompleted());
  EXPECT_EQ(Job.Terminations, 1);
  // The whole 50-picture clip is expected after pause and resume, within one picture.
  EXPECT_NEAR(DecodeFile(Dir.File("out.mkv")).First(AVMEDIA_TYPE_VIDEO)->Frames, 50, 1);
}

TEST_F(RunControl, StopWhilePausedReleasesTheJob) {
  TEngineJob Job;
  Configure(Job);
  auto Worker = Job.E.Start(true, 3);
  Worker->Resume();
  std::this_thread::sleep_for(300ms);
  Job.E.PauseJob();
  std::this_thread::sleep_for(200ms);
  // The stop reaches a paused worker, which must wake and end, with one termination.
  Job.E.StopJob();
  ASSERT_TRUE(Worker->WaitFor(5s));
  EXPECT_EQ(Job.Terminations, 1);
  EXPECT_FALSE(Job.E.IsCompleted());
  EXPECT_EQ(DecodeFile(Dir.File("out.mkv")).DecodeErrors(), 0);
}

TEST_F(RunControl, PriorityAppliesToTheWorker) {
  struct Case {
    int Priority;
    int Policy;
    int Nice;
  } Cases[] = {{0, SCHED_IDLE, 19}, {1, SCHED_OTHER, 10}, {2, SCHED_OTHER, 5}, {3, SCHED_OTHER, 0}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Priority);
    TEngineJob Job;
    Configure(Job, false, "prio" + std::to_string(C.Priority) + ".mkv");
    int Policy = -1, Nice = -100;
    Job.E.TerminateHandler = [&](TCustomFFmpeg&) {
      // Read inside the handler because it runs on the worker thread; pid 0 and the thread's own
      // id query that thread, not the process.
      Policy = sched_getscheduler(0);
      Nice = getpriority(PRIO_PROCESS, id_t(gettid()));
    };
    auto Worker = Job.E.Start(true, C.Priority);
    Worker->Resume();
    ASSERT_TRUE(Worker->WaitFor(20s));
    EXPECT_EQ(Policy, C.Policy);
    EXPECT_EQ(Nice, C.Nice);
  }
}

TEST_F(RunControl, DestructorStopsARunningJob) {
  TEngineJob Job;
  Configure(Job);
  auto Worker = Job.E.Start(true, 3);
  Worker->Resume();
  std::this_thread::sleep_for(300ms);
  const auto Begin = Clock::now();
  // Destroying a running job stops it and waits for the worker, all within a second.
  Job.Destroy();
  EXPECT_LT(Clock::now() - Begin, 1s);
  EXPECT_TRUE(Worker->Finished());
  EXPECT_EQ(Job.Terminations, 1);
  EXPECT_EQ(DecodeFile(Dir.File("out.mkv")).DecodeErrors(), 0);
}

TEST_F(RunControl, DestructorWaitsForAJobThatOutlastsTheSecond) {
  TEngineJob Job;
  Configure(Job, false);
  std::atomic<bool> Entered{false}, Left{false};
  Job.E.TerminateHandler = [&](TCustomFFmpeg&) {
    Entered = true;
    // The handler outlasts a second, so Destroy must wait for it: more than 900 ms, with Left
    // already set.
    std::this_thread::sleep_for(1500ms);
    Left = true;
  };
  auto Worker = Job.E.Start(true, 3);
  Worker->Resume();
  ASSERT_TRUE(WaitUntil([&] { return Entered.load(); }, 20s));
  const auto Begin = Clock::now();
  Job.Destroy();
  EXPECT_GT(Clock::now() - Begin, 900ms);
  EXPECT_TRUE(Left);  // the engine outlived its job
  EXPECT_TRUE(Worker->WaitFor(1s));
}

TEST_F(RunControl, EngineMayBeDestroyedByItsOwnTerminationHandler) {
  // The engine is made with new and handed to Job, so Destroy inside the handler deletes the
  // engine whose handler is running; E is not used after that.
  auto* Engine = new TCustomFFmpeg;
  TEngineJob Job(Engine);
  Configure(Job, false);
  std::atomic<bool> Deleted{false};
  Job.E.TerminateHandler = [&](TCustomFFmpeg& E) {
    Job.Destroy();  // deletes E
    (void)E;
    Deleted = true;
  };
  auto Worker = Job.E.Start(true, 3);
  Worker->Resume();
  ASSERT_TRUE(Worker->WaitFor(20s));
  EXPECT_TRUE(Deleted);
}

}  // namespace
