#include "preview/Previewer.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <future>

#include "engine/Bitmap24.h"

namespace preview {

// ---- the window ----

TPreviewWindow::TPreviewWindow() {
  // A tool window above all others, with a close button only.
  setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  setAttribute(Qt::WA_DeleteOnClose);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TPreviewWindow::ShowPicture(const QImage& Picture, const QString& Caption) {
  const bool First = Picture_.isNull();
  Picture_ = Picture;
  setWindowTitle(Caption);
  if (First) {
    setFixedSize(Picture.size());
    if (const QScreen* Screen = QGuiApplication::primaryScreen())
      move(Screen->availableGeometry().center() - rect().center());
    show();
  }
  update();
}

void TPreviewWindow::paintEvent(QPaintEvent*) {
  QPainter Painter(this);
  Painter.drawImage(0, 0, Picture_);
}

void TPreviewWindow::closeEvent(QCloseEvent* Event) {
  emit Closing();
  Event->accept();
}

// Any point of the picture drags the window: by the window system when it can move
// windows itself, else by following the mouse.
void TPreviewWindow::mousePressEvent(QMouseEvent* Event) {
  if (Event->button() != Qt::LeftButton) return QWidget::mousePressEvent(Event);
  Event->accept();
  if (windowHandle() && windowHandle()->startSystemMove()) return;
  Dragging_ = true;
  DragOffset_ = Event->globalPosition().toPoint() - pos();
}

void TPreviewWindow::mouseMoveEvent(QMouseEvent* Event) {
  if (!Dragging_) return QWidget::mouseMoveEvent(Event);
  move(Event->globalPosition().toPoint() - DragOffset_);
  Event->accept();
}

void TPreviewWindow::mouseReleaseEvent(QMouseEvent* Event) {
  if (Event->button() == Qt::LeftButton) Dragging_ = false;
  QWidget::mouseReleaseEvent(Event);
}

// ---- the previewer ----

// Shared by the previewer (job thread) and the work it hands to the user-interface
// thread, which may run after the previewer is gone.
struct TPreviewState {
  QPointer<TPreviewWindow> Window;  // user-interface thread only
  std::atomic<bool> Closed{false};
};

namespace {

bool OnUserInterfaceThread() {
  const QCoreApplication* App = QCoreApplication::instance();
  return App && QThread::currentThread() == App->thread();
}

void UpdateWindow(const std::shared_ptr<TPreviewState>& State, const QImage& Picture, const QString& Caption) {
  if (State->Closed) return;
  if (!State->Window) {
    State->Window = new TPreviewWindow;
    QObject::connect(State->Window, &TPreviewWindow::Closing, [Weak = std::weak_ptr(State)] {
      if (const auto S = Weak.lock()) S->Closed = true;
    });
  }
  State->Window->ShowPicture(Picture, Caption);
}

}  // namespace

TFramePreviewer::TFramePreviewer() : State_(std::make_shared<TPreviewState>()) {}

TFramePreviewer::~TFramePreviewer() {
  QCoreApplication* App = QCoreApplication::instance();
  if (!App) return;
  // Closed without waiting: the window goes when the user-interface thread gets to it.
  auto Close = [State = State_] { delete State->Window.data(); };
  if (OnUserInterfaceThread())
    Close();
  else
    QMetaObject::invokeMethod(App, Close, Qt::QueuedConnection);
}

bool TFramePreviewer::ShowFrame(const TBitmap24& Bitmap, const std::string& Caption,
                                const std::function<bool()>& Abandon) {
  QCoreApplication* App = QCoreApplication::instance();
  if (State_->Closed || !App) return false;
  const QImage Picture =
      QImage(Bitmap.Bits(), Bitmap.Width(), Bitmap.Height(), Bitmap.Stride(), QImage::Format_BGR888).copy();
  const QString Title = QString::fromStdString(Caption);
  if (OnUserInterfaceThread()) {
    UpdateWindow(State_, Picture, Title);
    return !State_->Closed;
  }
  auto Shown = std::make_shared<std::promise<void>>();
  std::future<void> Done = Shown->get_future();
  QMetaObject::invokeMethod(
      App,
      [State = State_, Picture, Title, Shown] {
        UpdateWindow(State, Picture, Title);
        Shown->set_value();
      },
      Qt::QueuedConnection);
  // Work that is dropped unrun (the application ends) breaks the promise, which ends the wait too.
  while (Done.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
    if (Abandon && Abandon()) return false;
  return !State_->Closed;
}

void InstallFramePreviewer() {
  SetFramePreviewerFactory([] { return std::make_unique<TFramePreviewer>(); });
}

void UninstallFramePreviewer() { SetFramePreviewerFactory(nullptr); }

}  // namespace preview
