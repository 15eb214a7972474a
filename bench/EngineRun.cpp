/*
 * Runs one engine job described by a TEngineJobSpec, either to its end on the caller's thread or
 * on the engine's worker, where the time a stop request takes is measured. TJob wraps the engine:
 * it collects error-level log lines under a mutex and applies options and files in a fixed order.
 * Open must succeed before Start. MeasureStopLatency shares a flag, a timestamp, a mutex and a
 * condition variable with the termination handler to learn when the job ended.
 */
#include "EngineRun.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "Measure.h"
#include "engine/EngineWorker.h"
#include "engine/FFmpeg.h"

namespace bench {
namespace {

// An engine with its error lines kept for the report.
struct TJob {
  TCustomFFmpeg E;
  std::mutex M;
  std::string Errors;

  TJob() {
    // Only lines at level 0 or below are kept. Errors is shared with Failure, so both lock M.
    E.LogHandler = [this](TCustomFFmpeg&, int Level, const std::string& Text) {
      if (Level > 0) return;
      std::lock_guard Lock(M);
      Errors += Text + "\n";
    };
    E.InitContexts();
  }

  // Options and files; false with Error set.
  bool Open(const TEngineJobSpec& Spec, std::string& Error) {
    E.CodecThreads = Spec.CodecThreads;
    E.Staged = Spec.Staged;
    E.ConversionsAtOnce = Spec.ConversionsAtOnce;
    try {
      // Input options go in before the input opens and output options after it, as in the spec.
      // ApplyOption may throw, and that is reported as an option failure.
      for (const auto& [Name, Value] : Spec.InputOptions) E.ApplyOption(Name, Value);
      if (!E.OpenInputFile(Spec.Input)) {
        Error = "input: " + E.LastError();
        return false;
      }
      for (const auto& [Name, Value] : Spec.OutputOptions) E.ApplyOption(Name, Value);
      if (!E.OpenOutputFile(Spec.Output)) {
        Error = "output: " + E.LastError();
        return false;
      }
    } catch (const std::exception& Ex) {
      Error = std::string("option: ") + Ex.what();
      return false;
    }
    return true;
  }

  std::string Failure() {
    std::lock_guard Lock(M);
    return E.GetErrorMessage() + (Errors.empty() ? "" : "\n" + Errors);
  }
};

}  // namespace

bool RunEngine(const TEngineJobSpec& Spec, std::string& Error, std::vector<TStageTimes>* Stages) {
  TJob Job;
  if (!Job.Open(Spec, Error)) return false;
  Job.E.Start(false, 3);
  // Stage times and the completion state are read once Start returns. Success needs the job to
  // have completed without a raised exception.
  if (Stages) *Stages = Job.E.StageTimes();
  if (Job.E.IsCompleted() && !Job.E.IsExceptionRaised()) return true;
  Error = "job did not complete: " + Job.Failure();
  return false;
}

double MeasureStopLatency(const TEngineJobSpec& Spec, double AfterSeconds, std::string& Error) {
  TJob Job;
  std::mutex M;
  std::condition_variable Cv;
  bool Ended = false;
  double EndedAt = 0;
  // The time is taken before locking, so waiting on M does not add to the latency. The handler is
  // set before Start, so no report is missed.
  Job.E.TerminateHandler = [&](TCustomFFmpeg&) {
    const double Now = WallSeconds();
    std::lock_guard Lock(M);
    EndedAt = Now;
    Ended = true;
    Cv.notify_all();
  };
  if (!Job.Open(Spec, Error)) return -1;
  std::shared_ptr<TEngineWorker> Worker = Job.E.Start(true, 3);
  if (!Worker) {
    Error = "the job did not start: " + Job.Failure();
    return -1;
  }
  Worker->Resume();
  std::this_thread::sleep_for(std::chrono::duration<double>(AfterSeconds));
  const double RequestedAt = WallSeconds();
  {
    std::lock_guard Lock(M);
    // If the job has already ended, the figure means nothing; the worker is still waited for so
    // the engine is not released under it.
    if (Ended) {
      Error = "the job ended before the stop request: " + Job.Failure();
      Worker->Wait();
      return -1;
    }
  }
  Job.E.StopJob();
  bool InTime;
  {
    std::unique_lock Lock(M);
    // The predicate also covers a report that arrived before the wait began.
    InTime = Cv.wait_for(Lock, std::chrono::seconds(60), [&] { return Ended; });
  }
  if (!InTime) {
    // The engine cannot be released while its job may still use it.
    if (!Worker->WaitFor(std::chrono::seconds(60))) {
      std::fprintf(stderr, "the stopped job neither ended nor reported its end within 120 s\n");
      // _Exit skips destructors, so Job is never destroyed while its worker may still use it.
      std::_Exit(3);
    }
    Error = "no termination report within 60 s of the stop request";
    return -1;
  }
  Worker->Wait();  // the engine is not released under its job
  if (Job.E.IsExceptionRaised()) {
    Error = "the stopped job failed: " + Job.Failure();
    return -1;
  }
  // For example, a request at 10.000 s and a report at 10.045 s give 0.045 s.
  return EndedAt - RequestedAt;
}

}  // namespace bench
