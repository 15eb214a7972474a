#pragma once
// Clocks, medians, child processes with their peak memory, and a look at the outputs.
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

double WallSeconds();       // monotonic
double ThreadCpuSeconds();  // CPU time of the calling thread
double ProcessCpuSeconds();  // CPU time of every thread of this process, user and system
double LoadAverage();        // the machine's one-minute load average

double Median(std::vector<double> Values);

// Runs this executable again with Arguments and waits for it: the exit code (-1 when
// it did not exit normally) and its peak resident memory in KiB.
struct TChildResult {
  int ExitCode = -1;
  long MaxRssKiB = 0;
};
TChildResult RunSelf(const std::vector<std::string>& Arguments);

// Packets per stream kind of a media file, for checking that both sides wrote the same.
struct TOutputSummary {
  bool Opened = false;
  int64_t Bytes = 0;
  int VideoPackets = 0, AudioPackets = 0;
  double VideoSeconds = 0, AudioSeconds = 0;  // end of the last packet of each kind
};
TOutputSummary Summarise(const std::string& Path);

// True when both files exist and hold the same bytes.
bool SameContents(const std::string& A, const std::string& B);

// Index of the first stream of the kind (AVMediaType) in a media file, -1 when none.
int FirstStreamOf(const std::string& Path, int MediaType);

// A folder removed with its contents when the object goes.
class TScratchDir {
 public:
  TScratchDir();
  ~TScratchDir();
  TScratchDir(const TScratchDir&) = delete;
  TScratchDir& operator=(const TScratchDir&) = delete;
  std::string File(const std::string& Name) const { return Path_ + "/" + Name; }
  bool Valid() const { return !Path_.empty(); }

 private:
  std::string Path_;
};

}  // namespace bench
