/*
 * Probes a batch of media files on a background thread and hands the results to a receiver on the
 * receiver's own thread. Start refuses while a batch is busy and joins the thread of the one
 * before. The thread then checks that each file is a regular file and loads it with TAVProbe for
 * its duration, size and format. When Prepare is given, it builds a task whose input facts are
 * read before the task is closed until its start. A shared cancel flag, set by Stop, ends the loop
 * and drops the queued hand-over.
 */
#include "app/ProbeJob.h"

#include <sys/stat.h>

#include <QFileInfo>
#include <QMetaObject>

#include <cerrno>
#include <cstring>

#include "app/MediaFiles.h"
#include "app/PropertiesDialog.h"
#include "component/TaskChecks.h"
#include "media/AVProbe.h"

namespace app {

QString NotRegularFileError(const QString& FileName) {
  struct stat st {};
  const QByteArray name = QFile::encodeName(FileName);
  // A missing file or path component gives no error here, so the probe that follows reports it;
  // any other stat failure gives the system's message.
  if (stat(name.constData(), &st) != 0)
    return errno == ENOENT || errno == ENOTDIR ? QString() : FileName + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
  if (S_ISREG(st.st_mode)) return {};
  const char* reason = S_ISDIR(st.st_mode)    ? "is a directory"
                       : S_ISFIFO(st.st_mode) ? "is a pipe, not a regular file"
                                              : "not a regular file";
  return FileName + QStringLiteral(": ") + QLatin1String(reason);
}

TInputFacts DescribeAndClose(TFFmpeg& Task) {
  TInputFacts facts;
  facts.Summary = FileSummaryText(Task.InputProbe);
  facts.Rates = SourceRatesOf(Task.InputProbe);
  facts.HasPicture = task_checks::HasPicture(Task);
  Task.CloseUntilStart();
  return facts;
}

namespace {

TProbedFile ProbeOne(const QString& FileName) {
  TProbedFile file;
  file.FileName = FileName;
  file.Error = NotRegularFileError(FileName);
  if (!file.Error.isEmpty()) return file;
  TAVProbe probe;
  if (!probe.LoadFile(FileName.toStdString())) {
    file.Error = QString::fromStdString(probe.LastError());
    return file;
  }
  TFileInfo info;
  probe.GetFileInfo(info);
  file.Ok = true;
  file.Duration = info.Duration;
  file.Size = probe.FileSize();
  file.FormatName = probe.FormatName();
  probe.Close();
  return file;
}

}  // namespace

void TProbeJob::Stop() {
  *Cancel_ = true;
  // The flag is shared with the thread and with the queued hand-over, so a hand-over still waiting
  // after the join finds it set and does nothing.
  if (Thread_.joinable()) Thread_.join();
}

bool TProbeJob::Start(const QStringList& Files, QObject* Receiver, TDone Done, TPrepare Prepare, bool Expand) {
  if (Busy_) return false;
  if (Thread_.joinable()) Thread_.join();  // the last batch has handed over its results
  Busy_ = true;
  Thread_ = std::thread([this, Files, receiver = QPointer<QObject>(Receiver), done = std::move(Done),
                         prepare = std::move(Prepare), Expand, cancel = Cancel_] {
    // Shared, so that the queued call stays copyable although the tasks are not.
    auto results = std::make_shared<std::vector<TProbedFile>>();
    for (const QString& file : Expand ? FilesToAdd(Files) : Files) {
      // The flag is checked before each file, and a cancelled batch queues no results.
      if (*cancel) return;
      TProbedFile probed = ProbeOne(file);
      // Prepare runs only for files that probed; it may fill OpenError and return no task, in
      // which case no facts are taken.
      if (probed.Ok && prepare) probed.Task = prepare(file.toStdString(), probed.OpenError);
      if (probed.Task) probed.Facts = DescribeAndClose(*probed.Task);
      results->push_back(std::move(probed));
    }
    // Busy ends on the receiver's thread, just before the results are used there.
    QMetaObject::invokeMethod(
        receiver.data(),
        [this, receiver, done, results, cancel]() mutable {
          // Results are dropped when Stop came after queueing or the receiver, watched through a
          // QPointer, has been destroyed.
          if (*cancel || !receiver) return;
          Busy_ = false;
          done(std::move(*results));
        },
        Qt::QueuedConnection);
  });
  return true;
}

}  // namespace app
