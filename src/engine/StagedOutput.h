#pragma once
// Where an output's bytes go while its job runs. A regular file on disk (or a name not on
// disk yet) is written as "<name>.part" beside it and renamed over the final name only
// when the job ends normally or is stopped cleanly, so that a failed or killed job never
// leaves a broken file under the final name and never harms a file that was there.
// Devices, pipes and URLs are written directly.
#include <string>

namespace engine_io {

// The local path an output name stands for ("file:" taken off), or empty for a URL.
std::string LocalPath(const std::string& Name);
// The temporary name of a local output path.
std::string PartName(const std::string& Path);
// Whether another process is writing PartName(Path) right now (it holds its lock).
bool BeingWritten(const std::string& Path);

// A plain sentence for a system error while opening, writing or renaming Path (an
// errno value): "<path>: disk full", "<folder>: permission denied" ...
std::string DiskErrorText(const std::string& Path, int Errno);
// The text of a failed library write call on output OutputName: a system error in the
// plain words of DiskErrorText, any other code as the library's open-error text.
std::string WriteErrorText(const std::string& Call, const std::string& OutputName, int AvError);

class TStagedOutput {
 public:
  TStagedOutput() = default;
  ~TStagedOutput() { Discard(); }
  TStagedOutput(TStagedOutput&& Other) noexcept;
  TStagedOutput& operator=(TStagedOutput&& Other) noexcept;
  TStagedOutput(const TStagedOutput&) = delete;
  TStagedOutput& operator=(const TStagedOutput&) = delete;

  // Decides where the bytes of FinalName go and, for a staged output, creates and locks
  // the temporary file. Returns the name to open for writing, or empty with Error set.
  std::string Begin(const std::string& FinalName, std::string& Error);
  bool Staged() const { return Lock_ >= 0; }
  const std::string& TemporaryName() const { return Part_; }
  // The writer has closed the file: its data is made durable and it takes the final
  // name (an empty file is removed instead). Without Replace, a file that took the final
  // name meanwhile stays, and so does the temporary file, which then holds the output.
  // False with Error set; the temporary file is removed unless it was kept.
  bool Commit(bool Replace, std::string& Error);
  // Removes the temporary file, if any; the final name is left as it was.
  void Discard();

 private:
  std::string Final_, Part_;
  int Lock_ = -1;  // an open descriptor of the temporary file, holding its lock
};

}  // namespace engine_io
