#pragma once
// The preview of a conversion's picture: the source's frame at a time and the same frame
// as the output's settings make it (size, crop, pad, aspect), side by side, with a slider
// over the source's length. The frames are made by the engine, each by a one-picture job
// whose frame previewer hands over the picture it is about to encode; the jobs run on a
// thread of the dialog's own, so that the window never waits for them: a newer request
// or closing the dialog stops the jobs under way.
#include <QDialog>
#include <QImage>
#include <QSize>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "component/TaskOptions.h"

class QLabel;
class QSlider;
class QTimer;
class TCustomConverter;
class TCustomFFmpeg;

namespace app {

struct TPreviewFrames {
  QImage Source, Converted;
  QSize ConvertedShown;    // the converted picture's size on screen: its display aspect
  int64_t DurationUs = 0;  // the source's length; 0 when unknown
  QString Error;           // a plain sentence naming the file; empty when both frames were made
};

// "hh:mm:ss.zzz" for a time in milliseconds (up to a day).
QString PreviewTimeText(int64_t Ms);

// The engine jobs of one rendering, so that another thread can stop them.
class TPreviewJobs {
 public:
  bool Add(TCustomFFmpeg& Job);  // false once stopped: the job is not to start
  void Remove(TCustomFFmpeg& Job);
  // Asks the jobs running to stop and those to come not to start. A job asked just before
  // it starts runs on: ask again until the rendering has returned.
  void Stop();
  bool Stopped() const;

 private:
  mutable std::mutex Mutex_;
  std::vector<TCustomFFmpeg*> Jobs_;
  bool Stopped_ = false;
};

// Makes both frames at AtMs on the calling thread (slow: run it off the window's thread).
// Input names the source; Output gives the picture settings, of which only those that
// shape the picture are used. Jobs, when given, can stop it from another thread.
TPreviewFrames RenderPreviewFrames(const TInputOptions& Input, const TOutputOptions& Output, int64_t AtMs,
                                   TPreviewJobs* Jobs = nullptr);

class TPreviewDialog : public QDialog {
  Q_OBJECT
 public:
  TPreviewDialog(QWidget* Parent, const TInputOptions& Input, const TOutputOptions& Output, int64_t AtMs);
  ~TPreviewDialog() override;

  // Asks for the frames at AtMs; a request not yet started gives way to a newer one.
  void ShowAt(int64_t AtMs);
  // True while frames are asked for and not shown yet.
  bool Busy() const { return Waiting_; }
  const TPreviewFrames& Shown() const { return Shown_; }

  QLabel *lblSource, *lblConverted, *lblSourceCaption, *lblConvertedCaption, *lblTime, *lblMessage;
  QSlider* sldTime;

 signals:
  void FramesShown();

 private:
  void Work();
  void Show(TPreviewFrames Frames, int64_t AtMs, int Asked);
  void ShowPictures();
  void resizeEvent(QResizeEvent* Event) override;

  TInputOptions Input_;
  TOutputOptions Output_;
  TPreviewFrames Shown_;
  QTimer* Settle_;  // the slider asks once it rests
  bool Waiting_ = false;
  int Asked_ = 0;  // requests made; each result carries the number of its own

  std::mutex Mutex_;
  std::condition_variable Wake_;
  std::optional<std::pair<int64_t, int>> Pending_;  // time and request number; guarded by Mutex_
  std::shared_ptr<TPreviewJobs> Rendering_;          // the jobs under way; guarded by Mutex_
  bool Quit_ = false;               // guarded by Mutex_
  bool WorkerEnded_ = false;        // guarded by Mutex_
  std::thread Worker_;
};

// Opens the preview of task Index of the list (a row's double-click) at the task's start;
// nothing for a task whose engine was released or an index outside the list.
void OpenTaskPreview(QWidget* Parent, const TCustomConverter& Converter, int Index);

}  // namespace app
