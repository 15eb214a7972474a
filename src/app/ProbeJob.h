#pragma once
// Probing off the window's thread: a slow network file must not freeze the window, and
// files that are not regular (pipes, devices) are refused before anything opens them.
// The same thread opens and checks each readable file as a task's input, so that adding
// a file does no file I/O on the window's thread.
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

#include "app/ListStatus.h"
#include "component/Converter.h"

namespace app {

// What a row shows of its input, taken while the task's input is open.
struct TInputFacts {
  QString Summary;  // container, duration, picture size and codecs
  TSourceRates Rates;
  bool HasPicture = true;
};

// Takes Task's facts and closes its input until it starts (TFFmpeg::CloseUntilStart): a
// list of a thousand files then holds no file open and little memory per row.
TInputFacts DescribeAndClose(TFFmpeg& Task);

// What adding a file needs of its probe.
struct TProbedFile {
  QString FileName;
  bool Ok = false;
  QString Error;         // why it cannot be added, when not Ok: "<file>: <reason>"
  int64_t Duration = 0;  // microseconds, 0 or less when unknown
  int64_t Size = 0;      // bytes
  std::string FormatName;
  // The task opened on the probing thread, ready to be listed; none when the file could
  // not be probed or OpenError says why it cannot be an input.
  std::unique_ptr<TFFmpeg> Task;  // closed until it starts
  std::string OpenError;
  TInputFacts Facts;
};

// "<file>: is a pipe, not a regular file" and the like for a name that is not a regular
// file (links followed); empty for a regular file or a name not on disk, which the probe
// then reports.
QString NotRegularFileError(const QString& FileName);

// Probes one batch of files at a time on a thread of its own.
class TProbeJob {
 public:
  using TDone = std::function<void(std::vector<TProbedFile> Files)>;
  // Opens FileName as a task's input on the probing thread; none with Error set.
  using TPrepare = std::function<std::unique_ptr<TFFmpeg>(const std::string& FileName, std::string& Error)>;
  TProbeJob() = default;
  ~TProbeJob() { Stop(); }
  TProbeJob(const TProbeJob&) = delete;
  TProbeJob& operator=(const TProbeJob&) = delete;

  bool Busy() const { return Busy_; }
  // Probes Files in order, prepares each readable one with Prepare (when set), takes its
  // facts and closes it until it starts (DescribeAndClose), and calls
  // Done with the results on Receiver's thread (not at all when Receiver has gone).
  // Expand: Files are the paths of a drop, whose folders give the media files in them
  // (FilesToAdd), searched on the probing thread too. False, doing nothing, while a
  // batch is under way.
  bool Start(const QStringList& Files, QObject* Receiver, TDone Done, TPrepare Prepare = {}, bool Expand = false);
  // For good: waits for the batch under way, whose remaining files are skipped.
  void Stop();

 private:
  std::thread Thread_;
  std::atomic<bool> Busy_{false};
  std::shared_ptr<std::atomic<bool>> Cancel_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace app
