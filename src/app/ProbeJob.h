#pragma once
// Probing off the window's thread: a slow network file must not freeze the window, and
// files that are not regular (pipes, devices) are refused before anything opens them.
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace app {

// What adding a file needs of its probe.
struct TProbedFile {
  QString FileName;
  bool Ok = false;
  QString Error;         // why it cannot be added, when not Ok: "<file>: <reason>"
  int64_t Duration = 0;  // microseconds, 0 or less when unknown
  int64_t Size = 0;      // bytes
  std::string FormatName;
};

// "<file>: is a pipe, not a regular file" and the like for a name that is not a regular
// file (links followed); empty for a regular file or a name not on disk, which the probe
// then reports.
QString NotRegularFileError(const QString& FileName);

// Probes one batch of files at a time on a thread of its own.
class TProbeJob {
 public:
  using TDone = std::function<void(std::vector<TProbedFile> Files)>;
  TProbeJob() = default;
  ~TProbeJob();  // waits for the batch under way; its remaining files are skipped
  TProbeJob(const TProbeJob&) = delete;
  TProbeJob& operator=(const TProbeJob&) = delete;

  bool Busy() const { return Busy_; }
  // Probes Files in order and calls Done with the results on Receiver's thread (not at
  // all when Receiver has gone). False, doing nothing, while a batch is under way.
  bool Start(const QStringList& Files, QObject* Receiver, TDone Done);

 private:
  std::thread Thread_;
  std::atomic<bool> Busy_{false};
  std::shared_ptr<std::atomic<bool>> Cancel_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace app
