/*
 * Wraps one TCustomFFmpeg for a test. The constructor installs handlers that record each log line
 * under a mutex and count terminations, then calls InitContexts. A test then calls Input and
 * Output, each of which applies its options before the open call. It then calls Run and queries
 * the log. TScratchDir supplies a temporary folder that is deleted with its contents on
 * destruction.
 */
#pragma once
// Test helper: one engine job with its log and terminations recorded, and a scratch
// folder for its outputs.
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/EngineWorker.h"
#include "engine/FFmpeg.h"

// The folder comes from the build-defined TESSAVID_TEST_MEDIA_DIR.
inline const std::string kMediaDir = TESSAVID_TEST_MEDIA_DIR;
inline std::string MediaFile(const std::string& Name) { return kMediaDir + "/" + Name; }

using OptionList = std::vector<std::pair<std::string, std::string>>;

// A folder removed with everything in it when the test ends.
class TScratchDir {
 public:
  TScratchDir() {
    // mkdtemp replaces the XXXXXX in place, so Pattern then holds the created path. On failure
    // Path_ stays empty and File gives "/Name".
    std::string Pattern = (std::filesystem::temp_directory_path() / "tessavid-engine-XXXXXX").string();
    Path_ = mkdtemp(Pattern.data()) ? Pattern : std::string();
  }
  ~TScratchDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code Ignored;
    if (!Path_.empty()) std::filesystem::remove_all(Path_, Ignored);
  }
  std::string File(const std::string& Name) const { return Path_ + "/" + Name; }
  const std::string& Path() const { return Path_; }

 private:
  std::string Path_;
};

class TEngineJob {
 public:
  TEngineJob() : TEngineJob(new TCustomFFmpeg) {}
  // Takes ownership of Engine, which the destructor deletes. E is bound to the same object.
  explicit TEngineJob(TCustomFFmpeg* Engine) : Engine_(Engine), E(*Engine) {
    // M_ guards Log_ here and in every reader.
    E.LogHandler = [this](TCustomFFmpeg&, int Level, const std::string& Text) {
      std::lock_guard Lock(M_);
      Log_.emplace_back(Level, Text);
    };
    E.TerminateHandler = [this](TCustomFFmpeg&) { ++Terminations; };
    E.InitContexts();
  }
  ~TEngineJob() { delete Engine_; }

  void Apply(const OptionList& Options) {
    for (const auto& [Name, Value] : Options) E.ApplyOption(Name, Value);
  }
  bool Input(const std::string& Path, const OptionList& Options = {}) {
    Apply(Options);
    return E.OpenInputFile(Path);
  }
  bool Output(const std::string& Path, const OptionList& Options = {}) {
    Apply(Options);
    return E.OpenOutputFile(Path);
  }
  // Runs the job on this thread.
  void Run() { E.Start(false, 3); }

  // Level -2 matches any level. Part is a substring match.
  bool Logged(const std::string& Part, int Level = -2) const {
    std::lock_guard Lock(M_);
    for (const auto& [L, Text] : Log_)
      if ((Level == -2 || L == Level) && Text.find(Part) != std::string::npos) return true;
    return false;
  }
  int CountLogged(const std::string& Part) const {
    std::lock_guard Lock(M_);
    int n = 0;
    // Counts matching lines at every level.
    for (const auto& Line : Log_) n += Line.second.find(Part) != std::string::npos;
    return n;
  }
  std::string LogText() const {
    std::lock_guard Lock(M_);
    std::string All;
    for (const auto& [L, Text] : Log_) All += std::to_string(L) + ": " + Text + "\n";
    return All;
  }
  // Releases the engine early (the destructor of this object then does nothing).
  void Destroy() {
    delete Engine_;
    // Nulling the pointer makes the destructor's delete a no-op.
    Engine_ = nullptr;
  }

  std::atomic<int> Terminations{0};

 private:
  TCustomFFmpeg* Engine_;

 public:
  TCustomFFmpeg& E;

 private:
  mutable std::mutex M_;
  std::vector<std::pair<int, std::string>> Log_;
};
