// Run control of one job: start on the caller's thread or on a worker, the pause gate,
// stop requests, and exactly one termination report however the job ends.
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include "engine/EngineWorker.h"
#include "engine/FFmpeg.h"
#include "engine/Runtime.h"

namespace {

int64_t SteadyMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// ---- the worker thread ----

void ApplyThreadPriority(int Priority) {
  static constexpr int NiceValues[4] = {19, 10, 5, 0};
  Priority = std::clamp(Priority, 0, 3);
  // A new thread inherits its creator's policy and nice value, so both are set every time.
  sched_param Param{};
  pthread_setschedparam(pthread_self(), Priority == 0 ? SCHED_IDLE : SCHED_OTHER, &Param);
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), NiceValues[Priority]);
}

std::shared_ptr<TEngineWorker> TEngineWorker::Create(std::function<void()> Body, int Priority) {
  std::shared_ptr<TEngineWorker> Worker(new TEngineWorker(Priority));
  std::thread([Worker, Body = std::move(Body)]() mutable { Worker->Run(std::move(Body)); }).detach();
  return Worker;
}

void TEngineWorker::Run(std::function<void()> Body) {
  {
    std::unique_lock Lock(M_);
    Tid_ = gettid();
    Cv_.notify_all();
  }
  ApplyThreadPriority(Priority_);
  {
    std::unique_lock Lock(M_);
    Cv_.wait(Lock, [this] { return Resumed_; });
  }
  Body();
  Body = nullptr;  // whatever the body captured goes before the end is announced
  std::lock_guard Lock(M_);
  Finished_ = true;
  Cv_.notify_all();
}

void TEngineWorker::Resume() {
  std::lock_guard Lock(M_);
  Resumed_ = true;
  Cv_.notify_all();
}

bool TEngineWorker::Resumed() const {
  std::lock_guard Lock(M_);
  return Resumed_;
}

bool TEngineWorker::Finished() const {
  std::lock_guard Lock(M_);
  return Finished_;
}

bool TEngineWorker::WaitFor(std::chrono::milliseconds Timeout) const {
  std::unique_lock Lock(M_);
  return Cv_.wait_for(Lock, Timeout, [this] { return Finished_; });
}

void TEngineWorker::Wait() const {
  std::unique_lock Lock(M_);
  Cv_.wait(Lock, [this] { return Finished_; });
}

bool TEngineWorker::IsCurrentThread() const {
  std::lock_guard Lock(M_);
  return Tid_ == gettid();
}

pid_t TEngineWorker::ThreadId() const {
  std::unique_lock Lock(M_);
  Cv_.wait(Lock, [this] { return Tid_ != 0; });
  return Tid_;
}

// ---- the engine's run operations ----

namespace {

void ReportFailure(TCustomFFmpeg& Engine, const TCustomFFmpeg::LogSlot& Handler, const std::string& Text) {
  if (Handler) Handler(Engine, -1, Text);
}

}  // namespace

std::shared_ptr<TEngineWorker> TCustomFFmpeg::Start(bool Threaded, int Priority) {
  if (Running || Terminated) return nullptr;
  StopRequested = false;
  // Claim the job: a finishing thread of StopJob, or another Start, may race with this one.
  if (FinishPending.exchange(true)) return nullptr;
  const char* Failure = OutputFiles.empty()  ? "Must supply at least one output file"
                        : InputFiles.empty() ? "Must supply at least one input file"
                                             : nullptr;
  if (Failure) {
    ReleaseFiles();
    ReportFailure(*this, LogHandler, Failure);
    ExceptionRaised = true;
    ErrorMessage = Failure;
    FinishJob();
    return nullptr;
  }
  Running = true;
  Completed = false;
  if (!Threaded) {
    RunJob();
    return nullptr;
  }
  std::shared_ptr<TEngineWorker> Worker;
  try {
    Worker = TEngineWorker::Create([this] { RunJob(); }, Priority);
  } catch (const std::system_error& E) {  // no thread could be made: the job ends here
    ReleaseFiles();
    ReportFailure(*this, LogHandler, E.what());
    ExceptionRaised = true;
    ErrorMessage = E.what();
    FinishJob();
    return nullptr;
  }
  std::lock_guard Lock(GateMutex);
  WorkerThread = Worker;
  JobThread = Worker;
  return Worker;
}

void TCustomFFmpeg::RunJob() {
  Completed = false;
  ShortInput_ = {};
  ReadError_ = {};
  KeptPart_.clear();
  try {
    if (RunFirstPass()) Transcode();
  } catch (const std::exception& E) {
    ReportFailure(*this, LogHandler, E.what());
    ExceptionRaised = true;
    ErrorMessage = E.what();
  }
  CloseOpenCodecs();
  VstatsFile.reset();
  ReleaseFiles();
  FinishJob();
  // Nothing below this line may touch the engine: the termination handler may have
  // destroyed it.
}

void TCustomFFmpeg::FinishJob() {
  Running = false;
  if (Terminated.exchange(true)) return;  // one termination per job
  {
    std::lock_guard Lock(GateMutex);
    WorkerThread.reset();
  }
  // A copy: the handler may destroy the engine, and with it TerminateHandler.
  const TerminateSlot Handler = TerminateHandler;
  if (Handler) Handler(*this);
}

void TCustomFFmpeg::RequestStop() {
  std::shared_ptr<TEngineWorker> Worker;
  {
    std::lock_guard Lock(GateMutex);
    StopRequested = true;
    ForwardToFirstPass(true, PauseRequested);
    Worker = WorkerThread;
    GateCv.notify_all();  // a paused job sees the request at once
  }
  if (Worker) Worker->Resume();  // a worker still held since Start must run to see it
}

void TCustomFFmpeg::StopJob() {
  if (Running) {
    RequestStop();
    return;
  }
  if (Terminated) return;
  if (FinishPending.exchange(true)) {  // a Start is under way: it must see the request
    RequestStop();
    return;
  }
  // A job that never started still reports its end exactly once, from a thread of its own.
  std::shared_ptr<TEngineWorker> Finisher;
  try {
    Finisher = TEngineWorker::Create([this] { FinishJob(); }, 0);
  } catch (const std::system_error&) {  // no thread to be had: the end is reported here
    FinishJob();
    return;
  }
  {
    std::lock_guard Lock(GateMutex);
    JobThread = Finisher;
  }
  Finisher->Resume();
}

void TCustomFFmpeg::PauseJob() {
  std::lock_guard Lock(GateMutex);
  if (!WorkerThread) return;
  PauseRequested = true;
  ForwardToFirstPass(false, true);
}

void TCustomFFmpeg::ResumeJob() {
  std::shared_ptr<TEngineWorker> Worker;
  {
    std::lock_guard Lock(GateMutex);
    Worker = WorkerThread;
    if (!Worker) return;
    PauseRequested = false;
    ForwardToFirstPass(false, false);
    GateCv.notify_all();
  }
  Worker->Resume();
}

void TCustomFFmpeg::PassPauseGate() {
  std::unique_lock Lock(GateMutex);
  GateCv.wait(Lock, [this] { return !PauseRequested || StopRequested || GateReleased_; });
}

void TCustomFFmpeg::ReleasePauseGate(bool Released) {
  std::lock_guard Lock(GateMutex);
  GateReleased_ = Released;
  GateCv.notify_all();
}

int TCustomFFmpeg::InputInterrupted(void* Opaque) {
  return static_cast<const TCustomFFmpeg*>(Opaque)->StopRequested ? 1 : 0;
}

int TCustomFFmpeg::OutputInterrupted(void* Opaque) {
  // A flowing output takes far less to write its end; one that waits this long after the
  // stop was first seen here is stalled.
  constexpr int64_t GraceUs = 300000;
  auto* E = static_cast<TCustomFFmpeg*>(Opaque);
  if (!E->StopRequested) {
    E->StopSeenAtUs_ = 0;
    return 0;
  }
  const int64_t Now = SteadyMicroseconds();
  int64_t Seen = 0;
  if (E->StopSeenAtUs_.compare_exchange_strong(Seen, Now)) return 0;
  return Now - Seen > GraceUs ? 1 : 0;
}

void TCustomFFmpeg::StopAndWaitForJob() {
  RequestStop();
  std::shared_ptr<TEngineWorker> Job;
  {
    std::lock_guard Lock(GateMutex);
    Job = JobThread;
  }
  // Called from the job's own termination handler: the job touches nothing after it.
  if (!Job || Job->IsCurrentThread()) return;
  for (int i = 0; i < 10; ++i)
    if (Job->WaitFor(std::chrono::milliseconds(100))) return;
  // The job saw the stop request but is still finishing (flush, trailer, a slow
  // handler): its files and contexts stay in use until it ends, so wait for that.
  Job->Wait();
}
