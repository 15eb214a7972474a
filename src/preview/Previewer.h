#pragma once
// The frame previewer's window (Qt 6 Widgets): the engine's IFramePreviewer. The window
// stays on top of all others, is as large as the picture, carries the picture's time as
// its caption and can be dragged by any point of the picture; closing it ends the
// preview of its job. All window work runs on the user-interface thread; a job's thread
// that shows a picture waits until it is shown.
#include <QImage>
#include <QPoint>
#include <QWidget>
#include <memory>

#include "engine/Previewer.h"

namespace preview {

class TPreviewWindow : public QWidget {
  Q_OBJECT

 public:
  TPreviewWindow();
  // Shows Picture with Caption as the window's title; the window takes the picture's
  // size when it is first shown.
  void ShowPicture(const QImage& Picture, const QString& Caption);
  const QImage& Picture() const { return Picture_; }

 signals:
  void Closing();

 protected:
  void paintEvent(QPaintEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;
  void mousePressEvent(QMouseEvent* Event) override;
  void mouseMoveEvent(QMouseEvent* Event) override;
  void mouseReleaseEvent(QMouseEvent* Event) override;

 private:
  QImage Picture_;
  bool Dragging_ = false;
  QPoint DragOffset_;  // from the window's top-left corner to the grab point
};

struct TPreviewState;

class TFramePreviewer : public IFramePreviewer {
 public:
  TFramePreviewer();
  ~TFramePreviewer() override;
  bool ShowFrame(const TBitmap24& Bitmap, const std::string& Caption, const std::function<bool()>& Abandon) override;

 private:
  std::shared_ptr<TPreviewState> State_;
};

// Makes the window previewer the engine's previewer, and takes it back. Call while the
// application object exists.
void InstallFramePreviewer();
void UninstallFramePreviewer();

}  // namespace preview
