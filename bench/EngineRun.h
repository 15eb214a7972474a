#pragma once
// The engine's side of the benchmark: one job as the conversion component sets it up
// (input options, input, output options, output), run on the caller's thread or on
// its worker with a stop request.
#include <string>
#include <vector>

#include "Profile.h"
#include "engine/StageClock.h"

namespace bench {

struct TEngineJobSpec {
  std::string Input, Output;
  OptionList InputOptions;   // applied before the input opens
  OptionList OutputOptions;  // applied after the input opened, before the output opens
  int CodecThreads = 0;      // threads per video codec; 0: the engine's own choice
  int Staged = -1;           // decoding on its own thread: 1, 0, or -1 for the engine's choice
  int ConversionsAtOnce = 1;
};

// Runs the job with Start(false, 3); false with Error (the job's failure and its error
// lines) when it did not complete. Stages, when given, receives where each stage of the
// job spent its time.
bool RunEngine(const TEngineJobSpec& Job, std::string& Error, std::vector<TStageTimes>* Stages = nullptr);

// Starts the job threaded, asks it to stop after AfterSeconds and returns the seconds
// from StopJob to the termination report; negative with Error when the job failed,
// ended before the request or did not report its end within a minute.
double MeasureStopLatency(const TEngineJobSpec& Job, double AfterSeconds, std::string& Error);

}  // namespace bench
