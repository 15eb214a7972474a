// The previewer window: shown, sized and captioned from a job's thread, dragged by its
// picture, closed by the user; and a whole job whose preview window is closed midway.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <atomic>
#include <thread>

#include "engine/Bitmap24.h"
#include "engine/DecodeCheck.h"
#include "engine/EngineJob.h"
#include "engine/EngineWorker.h"
#include "preview/Previewer.h"

namespace {

using preview::TFramePreviewer;
using preview::TPreviewWindow;

// Picks the preview windows out of all top-level widgets; qobject_cast leaves out every other
// kind.
std::vector<TPreviewWindow*> PreviewWindows() {
  std::vector<TPreviewWindow*> Found;
  for (QWidget* W : QApplication::topLevelWidgets())
    if (auto* P = qobject_cast<TPreviewWindow*>(W)) Found.push_back(P);
  return Found;
}

// Runs Work on a thread of its own while this (the user-interface) thread handles events.
template <class TWork>
auto OnJobThread(TWork Work) {
  using TResult = decltype(Work());
  // Written only on the job thread and read after join, which makes the write visible here.
  TResult Result{};
  std::atomic<bool> Done{false};
  std::thread Job([&] {
    Result = Work();
    Done = true;
  });
  QElapsedTimer Timer;
  Timer.start();
  while (!Done && Timer.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  Job.join();
  return Result;
}

void SettleEvents() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  // processEvents leaves deleteLater requests queued; this sends them now, so the windows they
  // release are gone before anything counts them.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class PreviewWindow : public ::testing::Test {
 protected:
  void TearDown() override {
    SettleEvents();
    // Each test must leave no preview window behind, closed or freed.
    EXPECT_TRUE(PreviewWindows().empty()) << "a preview window outlived its previewer";
  }
};

TEST_F(PreviewWindow, ShownFromAJobThreadSizedAndCaptioned) {
  TBitmap24 Bitmap(64, 48);
  Bitmap.Fill(0x0000FF);  // blue
  Bitmap.SetPixel(5, 6, 0xFF0000);
  {
    TFramePreviewer Previewer;
    EXPECT_TRUE(OnJobThread([&] { return Previewer.ShowFrame(Bitmap, "00:00:01.500", nullptr); }));
    auto Windows = PreviewWindows();
    ASSERT_EQ(Windows.size(), 1u);
    TPreviewWindow* W = Windows[0];
    EXPECT_TRUE(W->isVisible());
    EXPECT_EQ(W->windowTitle(), "00:00:01.500");
    // The window takes the bitmap's size exactly, so the picture is drawn one to one.
    EXPECT_EQ(W->size(), QSize(64, 48));
    EXPECT_TRUE(W->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(W->windowFlags() & Qt::WindowType_Mask, Qt::Tool);
    const QImage Drawn = W->grab().toImage();
    EXPECT_EQ(Drawn.pixelColor(0, 0), QColor(0, 0, 255));
    // Checks at (5,6) that x and y come out the right way round and that the picture is not
    // scaled.
    EXPECT_EQ(Drawn.pixelColor(5, 6), QColor(255, 0, 0));

    // The next picture reuses the window; from the user-interface thread it runs directly.
    Bitmap.Fill(0x00FF00);
    // Called from this thread, the call returns only after the window is updated, with no job
    // thread involved.
    EXPECT_TRUE(Previewer.ShowFrame(Bitmap, "00:00:01.600", nullptr));
    SettleEvents();
    ASSERT_EQ(PreviewWindows().size(), 1u);
    EXPECT_EQ(W->windowTitle(), "00:00:01.600");
    EXPECT_EQ(W->grab().toImage().pixelColor(5, 6), QColor(0, 255, 0));
  }
  SettleEvents();
  // The window closes and is released with the previewer at the end of the scope above.
  EXPECT_TRUE(PreviewWindows().empty()) << "freeing the previewer closes its window";
}

TEST_F(PreviewWindow, DraggedByAnyPointOfThePicture) {
  TBitmap24 Bitmap(80, 60);
  TFramePreviewer Previewer;
  ASSERT_TRUE(Previewer.ShowFrame(Bitmap, "N/A", nullptr));
  TPreviewWindow* W = PreviewWindows().at(0);
  const QPoint Start = W->pos();
  // The press point lies inside the picture, not on a frame or title bar, which a tool window may
  // not have offscreen.
  const QPointF Grab(30, 20);
  QMouseEvent Press(QEvent::MouseButtonPress, Grab, W->mapToGlobal(Grab), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(W, &Press);
  const QPointF To = W->mapToGlobal(Grab) + QPointF(25, 15);
  // The local position is worked out before the window moves, from the global point 25,15 past the
  // grab.
  QMouseEvent Move(QEvent::MouseMove, W->mapFromGlobal(To), To, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(W, &Move);
  QMouseEvent Release(QEvent::MouseButtonRelease, W->mapFromGlobal(To), To, Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(W, &Release);
  // sendEvent delivers at once, so the window has already moved by the same 25,15 without settling
  // events.
  EXPECT_EQ(W->pos(), Start + QPoint(25, 15));
}

TEST_F(PreviewWindow, ClosingItEndsThePreview) {
  TBitmap24 Bitmap(32, 32);
  TFramePreviewer Previewer;
  ASSERT_TRUE(Previewer.ShowFrame(Bitmap, "00:00:00.000", nullptr));
  PreviewWindows().at(0)->close();
  SettleEvents();
  EXPECT_TRUE(PreviewWindows().empty());
  // After the user closed it, ShowFrame from a job thread answers false and builds no new window.
  EXPECT_FALSE(OnJobThread([&] { return Previewer.ShowFrame(Bitmap, "00:00:00.100", nullptr); }));
  EXPECT_TRUE(PreviewWindows().empty()) << "no new window after the user closed it";
}

TEST_F(PreviewWindow, AJobGoesOnConvertingAfterItsWindowIsClosed) {
  std::string Error;
  ASSERT_TRUE(LoadLibrariesForTest(Error)) << Error;
  // Puts the window previewer in place for the engine's jobs; it is taken out again only after the
  // job's scope ends.
  preview::InstallFramePreviewer();
  TScratchDir Dir;
  const std::string Output = Dir.File("out.avi");
  {
    TEngineJob Job;
    // Read at the clip's own rate, so that the job runs long enough to close the window.
    ASSERT_TRUE(Job.Input(MediaFile("clip.avi"), {{"re", ""}})) << Job.E.LastError();
    ASSERT_TRUE(Job.Output(Output, {{"an", ""}})) << Job.E.LastError();
    Job.E.SetPreviewSwitch(1);
    auto Worker = Job.E.Start(true, 3);
    ASSERT_TRUE(Worker);
    Worker->Resume();
    int WindowsSeen = 0;
    QString FirstCaption;
    QElapsedTimer Timer;
    Timer.start();
    // Closes each window as soon as it is visible; WindowsSeen stays 1 only if no new window opens
    // after the close.
    while (Job.Terminations == 0 && Timer.elapsed() < 60000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      for (TPreviewWindow* W : PreviewWindows()) {
        if (!W->isVisible()) continue;
        ++WindowsSeen;
        FirstCaption = W->windowTitle();
        W->close();
      }
    }
    Worker->Wait();
    EXPECT_EQ(Job.Terminations, 1);
    EXPECT_TRUE(Job.E.IsCompleted()) << Job.E.GetErrorMessage() << "\n" << Job.LogText();
    EXPECT_EQ(WindowsSeen, 1);
    // The first frame shown is the one at time zero.
    EXPECT_EQ(FirstCaption, "00:00:00.000");
  }
  preview::UninstallFramePreviewer();
  // The output is decoded after the job's scope has ended; 50 video frames show the conversion
  // went on after the window was closed.
  const TFileReport Report = DecodeFile(Output);
  ASSERT_TRUE(Report.First(AVMEDIA_TYPE_VIDEO));
  EXPECT_EQ(Report.First(AVMEDIA_TYPE_VIDEO)->Frames, 50);
}

}  // namespace
