#pragma once
// A private folder for the statistics of a two-pass task (an encoder's log of the first
// pass, read by the second), removed with the files in it when its owner goes. Its owner
// holds a lock on a file in it, so that a folder left by a process that died is known
// for stale and removed by the next one made beside it.
#include <memory>
#include <string>

class TPassLogFolder {
 public:
  // Under the user's cache folder ($XDG_CACHE_HOME or ~/.cache, /tmp when neither can
  // take it): such logs may grow to hundreds of megabytes for a long input. None, with
  // Error set, when no folder could be made.
  static std::unique_ptr<TPassLogFolder> Create(std::string& Error);
  ~TPassLogFolder();
  TPassLogFolder(const TPassLogFolder&) = delete;
  TPassLogFolder& operator=(const TPassLogFolder&) = delete;
  const std::string& Path() const { return Path_; }

 private:
  TPassLogFolder(std::string Path, int Lock) : Path_(std::move(Path)), Lock_(Lock) {}
  std::string Path_;
  int Lock_;  // the held lock file's descriptor
};
