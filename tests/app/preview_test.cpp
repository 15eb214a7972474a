// The preview of a conversion's picture, and the trim of the options dialog reaching the
// engine, on the generated clips.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTimeEdit>

#include <functional>

#include "AppTestSupport.h"
#include "app/PreviewDialog.h"
#include "app/frm_ConvertOptions.h"
#include "component/Converter.h"
#include "media/AVProbe.h"
#include "media/Helpers.h"
#include "media/MediaLibraries.h"

using namespace app_test;

namespace {

class PreviewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(LoadMediaLibraries(media::LibraryFolder(), true)) << MediaLibraryError(); }

  static TInputOptions Input(const std::string& Name) {
    TInputOptions in;
    in.FileName = Media(Name);
    return in;
  }
};

bool WaitFor(const std::function<bool()>& Done, int Ms = 30000) {
  QElapsedTimer timer;
  timer.start();
  while (!Done() && timer.elapsed() < Ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return Done();
}

TEST_F(PreviewTest, TheConvertedFrameHasTheSizeCropPadAndAspectOfTheSettings) {
  struct Case {
    const char* Name;
    std::function<void(TOutputOptions&)> Set;
    QSize Size, Shown;
    QColor Corner = {};  // the converted frame's top-left pixel, when it is known
  } cases[] = {
      {"as the source", [](TOutputOptions&) {}, {320, 240}, {320, 240}},
      {"size", [](TOutputOptions& O) { O.FrameSize = "176x144"; }, {176, 144}, {176, 144}},
      {"crop",
       [](TOutputOptions& O) { O.CropTop = 20, O.CropBottom = 20, O.CropLeft = 10, O.CropRight = 30; },
       {280, 200},
       {280, 200}},
      {"pad in red",
       [](TOutputOptions& O) {
         O.PadTop = 8, O.PadBottom = 8, O.PadLeft = 16, O.PadRight = 16;
         O.PadColor = 0x0000FF;
       },
       {352, 256},
       {352, 256},
       QColor(255, 0, 0)},
      {"aspect", [](TOutputOptions& O) { O.FrameAspectRatio = "16:9"; }, {320, 240}, {427, 240}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TOutputOptions out;
    c.Set(out);
    const app::TPreviewFrames frames = app::RenderPreviewFrames(Input("clip.avi"), out, 500);
    EXPECT_TRUE(frames.Error.isEmpty()) << frames.Error.toStdString();
    EXPECT_EQ(frames.Source.size(), QSize(320, 240));
    EXPECT_EQ(frames.Converted.size(), c.Size);
    EXPECT_EQ(frames.ConvertedShown, c.Shown);
    EXPECT_NEAR(double(frames.DurationUs), 2e6, 1e5);
    if (c.Corner.isValid() && !frames.Converted.isNull()) {
      const QColor corner = frames.Converted.pixelColor(0, 0);
      EXPECT_NEAR(corner.red(), c.Corner.red(), 12);
      EXPECT_NEAR(corner.green(), c.Corner.green(), 12);
      EXPECT_NEAR(corner.blue(), c.Corner.blue(), 12);
    }
  }
}

TEST_F(PreviewTest, ASourceWithoutPicturesIsSaidNamingIt) {
  const app::TPreviewFrames frames = app::RenderPreviewFrames(Input("audio_only.wav"), {}, 0);
  EXPECT_TRUE(frames.Converted.isNull());
  EXPECT_TRUE(frames.Error.contains(QStringLiteral("audio_only.wav"))) << frames.Error.toStdString();
}

// The dialog asks its worker and returns at once; the pictures come later, and a dialog
// closed while its worker renders goes without waiting for a result.
TEST_F(PreviewTest, TheDialogShowsBothFramesWithoutBlockingAndFollowsItsSlider) {
  TOutputOptions out;
  out.FrameSize = "176x144";
  {
    app::TPreviewDialog dialog(nullptr, Input("clip.avi"), out, 1000);
    EXPECT_TRUE(dialog.Busy());
    EXPECT_TRUE(dialog.Shown().Converted.isNull()) << "made on the window's thread";
    dialog.show();
    ASSERT_TRUE(WaitFor([&] { return !dialog.Busy(); }));
    EXPECT_EQ(dialog.Shown().Converted.size(), QSize(176, 144));
    EXPECT_EQ(dialog.lblConvertedCaption->text(), "Converted: 176 x 144");
    EXPECT_NEAR(dialog.sldTime->maximum(), 2000, 100) << "the slider spans the source";
    EXPECT_EQ(dialog.sldTime->value(), 1000);
    EXPECT_FALSE(dialog.lblConverted->pixmap().isNull());
    EXPECT_FALSE(dialog.lblSource->pixmap().isNull());

    dialog.sldTime->setValue(1800);
    EXPECT_TRUE(WaitFor([&] { return dialog.Busy(); }, 2000)) << "the resting slider asks";
    ASSERT_TRUE(WaitFor([&] { return !dialog.Busy(); }));
    EXPECT_EQ(dialog.sldTime->value(), 1800);
    EXPECT_TRUE(dialog.Shown().Error.isEmpty()) << dialog.Shown().Error.toStdString();
  }
  app::TPreviewDialog closedEarly(nullptr, Input("clip.avi"), out, 0);
}

// A rendering stopped before its jobs start makes no frames and starts none; the dialog
// stops its rendering so when closed or asked again.
TEST_F(PreviewTest, AStoppedRenderingMakesNoFrames) {
  for (const char* size : {"", "176x144"}) {  // one job, and two side by side
    SCOPED_TRACE(size);
    TOutputOptions out;
    out.FrameSize = size;
    app::TPreviewJobs jobs;
    jobs.Stop();
    const app::TPreviewFrames frames = app::RenderPreviewFrames(Input("clip.avi"), out, 500, &jobs);
    EXPECT_TRUE(frames.Source.isNull());
    EXPECT_TRUE(frames.Converted.isNull());
    EXPECT_FALSE(frames.Error.isEmpty());
  }
}

// ---- trim ----

// The mean difference of two pictures' channels, 0 to 255.
double Difference(const QImage& A, const QImage& B) {
  if (A.size() != B.size()) return 255;
  double sum = 0;
  for (int y = 0; y < A.height(); ++y)
    for (int x = 0; x < A.width(); ++x) {
      const QRgb a = A.pixel(x, y), b = B.pixel(x, y);
      sum += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
    }
  return sum / (3.0 * A.width() * A.height());
}

class TrimTest : public PreviewTest {
 protected:
  std::unique_ptr<TfrmConvertOptions> NewDialog(const std::string& Source) {
    auto d = std::make_unique<TfrmConvertOptions>(nullptr, Folder.Q());
    d->ShowMessage = Messages.Recorder();
    d->SetSource({Source, ""});
    d->SetSourceDuration(2000000);
    return d;
  }
  static void SetTrim(TfrmConvertOptions& D, int StartMs, int EndMs) {
    D.chkTrim->setChecked(true);
    D.tedTrimStart->setTime(QTime::fromMSecsSinceStartOfDay(StartMs));
    D.tedTrimEnd->setTime(QTime::fromMSecsSinceStartOfDay(EndMs));
  }

  TProgramFolder Folder;
  TMessages Messages;
};

TEST_F(TrimTest, TheRecordsCarryTheTrimAndTheRowItsLength) {
  auto d = NewDialog(Media("clip.avi"));
  EXPECT_FALSE(d->tedTrimStart->isEnabled());
  EXPECT_EQ(d->tedTrimEnd->time(), QTime(0, 0, 2)) << "an untouched trim ends with the source";
  TInputOptions in;
  TOutputOptions out;
  d->BuildInputOptions(in);
  d->BuildOutputOptions(out);
  EXPECT_EQ(in.StartTime, -1);
  EXPECT_EQ(out.RecordingTime, -1);
  EXPECT_EQ(d->TrimmedLength(2000000), 2000000);

  SetTrim(*d, 500, 1500);
  EXPECT_TRUE(d->tedTrimStart->isEnabled());
  EXPECT_EQ(d->lblTrimLength->text(), "(00:00:01.000 long)");
  d->BuildInputOptions(in);
  d->BuildOutputOptions(out);
  EXPECT_EQ(in.StartTime, 500);
  EXPECT_EQ(out.RecordingTime, 1000);
  EXPECT_EQ(d->TrimmedLength(2000000), 1000000);
  EXPECT_EQ(d->TrimmedLength(1200000), 700000) << "a shorter file of the batch ends first";
  EXPECT_EQ(d->TrimmedLength(400000), 0);
}

// The Preview button shows the first picture the trim keeps, with the dialog's settings.
TEST_F(TrimTest, PreviewOpensAtTheTrimsStartWithTheDialogsSettings) {
  auto d = NewDialog(Media("clip.avi"));
  std::vector<int64_t> asked;
  d->OpenPreview = [&](int64_t AtMs) { asked.push_back(AtMs); };
  d->btnPreview->click();
  SetTrim(*d, 700, 1500);
  d->btnPreview->click();
  EXPECT_EQ(asked, (std::vector<int64_t>{0, 700}));

  d = NewDialog(Media("clip.avi"));
  SetTrim(*d, 700, 1500);
  d->btnPreview->click();
  auto* preview = d->findChild<app::TPreviewDialog*>();
  ASSERT_TRUE(preview);
  EXPECT_TRUE(preview->isVisible());
  EXPECT_EQ(preview->sldTime->value(), 700);
  ASSERT_TRUE(WaitFor([&] { return !preview->Busy(); }));
  EXPECT_TRUE(preview->Shown().Error.isEmpty()) << preview->Shown().Error.toStdString();
  TOutputOptions out;
  d->BuildOutputOptions(out);
  EXPECT_EQ(preview->Shown().Converted.size(),
            app::RenderPreviewFrames({Media("clip.avi")}, out, 700).Converted.size());
}

TEST_F(TrimTest, OkRefusesAnEndBeforeTheStartAndAStartAfterTheSource) {
  auto d = NewDialog("/v/in/clip.avi");
  d->open();
  SetTrim(*d, 1500, 1500);
  d->btnOK->click();
  SetTrim(*d, 2500, 3000);
  d->btnOK->click();
  EXPECT_NE(d->result(), QDialog::Accepted);
  ASSERT_EQ(Messages.All.size(), 2u);
  EXPECT_EQ(Messages.All[0].Text, "The end of the part to convert must come after its start.");
  EXPECT_EQ(Messages.All[1].Text, "The part to convert starts after the end of /v/in/clip.avi (00:00:02.000 long).");
  SetTrim(*d, 0, 1000);
  d->btnOK->click();
  EXPECT_EQ(d->result(), QDialog::Accepted);
}

// As the window adds a file: the input opened before the dialog, the output record from
// it; the engine's start and length are the trim's, and the output lasts the part.
TEST_F(TrimTest, TheTrimReachesTheEngineThroughTheComponent) {
  const std::string source = Folder.Source("clip.avi");
  auto d = NewDialog(source);
  SetTrim(*d, 500, 1500);
  TOutputOptions out;
  d->BuildOutputOptions(out);

  TCustomConverter c;
  ASSERT_TRUE(c.LoadLibraries(media::LibraryFolder(), true));
  std::string error;
  auto task = c.PrepareInputTask(source, nullptr, error);
  ASSERT_TRUE(task) << error;
  d->ApplyTrimToOpenedInput(*task);
  const int index = c.AddPreparedTask(std::move(task));
  ASSERT_TRUE(c.SetTaskOutput(index, out.FileName, &out)) << c.LastError();
  EXPECT_EQ(c.Engines(index).Options().StartTime, 500000);
  EXPECT_EQ(c.Engines(index).Options().RecordingTime, 1000000);
  c.Engines(index).Start(false, 3);
  ASSERT_TRUE(c.Engines(index).IsCompleted()) << c.Engines(index).GetErrorMessage();

  TAVProbe probe;
  ASSERT_TRUE(probe.LoadFile(out.FileName)) << out.FileName;
  TFileInfo info{};
  probe.GetFileInfo(info);
  EXPECT_NEAR(double(info.Duration), 1e6, 1.5e5) << out.FileName;

  // The preview at the trim's start shows the first picture the conversion kept.
  const QImage first = app::RenderPreviewFrames({out.FileName}, {}, 0).Source;
  const QImage atStart = app::RenderPreviewFrames({source}, {}, 500).Source;
  const QImage later = app::RenderPreviewFrames({source}, {}, 1000).Source;
  ASSERT_FALSE(first.isNull());
  ASSERT_FALSE(atStart.isNull());
  EXPECT_LT(Difference(first, atStart), 6.0);
  // Not the picture before or after it: the seek stops at the picture itself.
  for (const int64_t nextTo : {460, 540}) {
    const QImage other = app::RenderPreviewFrames({source}, {}, nextTo).Source;
    EXPECT_GT(Difference(first, other), 3 * Difference(first, atStart)) << nextTo;
  }
  EXPECT_GT(Difference(first, later), 3 * Difference(first, atStart)) << "the clip's pictures change with time";

  // Double-clicking the row opens the preview at the task's start; a released task has none.
  app::OpenTaskPreview(nullptr, c, index);
  app::OpenTaskPreview(nullptr, c, index + 1);
  std::vector<app::TPreviewDialog*> opened;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* p = qobject_cast<app::TPreviewDialog*>(w)) opened.push_back(p);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0]->sldTime->value(), 500);
  ASSERT_TRUE(WaitFor([&] { return !opened[0]->Busy(); }));
  EXPECT_TRUE(opened[0]->Shown().Error.isEmpty());
  opened[0]->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  // A fresh input takes the start from its own record.
  TInputOptions in;
  d->BuildInputOptions(in);
  EXPECT_EQ(in.StartTime, 500);
  task = c.PrepareInputTask(source, &in, error);
  ASSERT_TRUE(task) << error;
  EXPECT_EQ(task->Options().StartTime, 0) << "the input's start went into its seek";
}

}  // namespace

namespace {

// The slider's very end lies past the start of the last picture: the preview shows that
// picture, converted too, not the engine's "nothing came out".
TEST_F(PreviewTest, TheSlidersVeryEndShowsTheLastPicture) {
  for (const char* size : {"", "176x144"}) {  // one job, and two side by side
    SCOPED_TRACE(size);
    TOutputOptions out;
    out.FrameSize = size;
    const int64_t endMs = app::RenderPreviewFrames(Input("clip.avi"), out, 0).DurationUs / 1000;
    ASSERT_NEAR(endMs, 2000, 50);
    const app::TPreviewFrames atEnd = app::RenderPreviewFrames(Input("clip.avi"), out, endMs);
    EXPECT_TRUE(atEnd.Error.isEmpty()) << atEnd.Error.toStdString();
    ASSERT_FALSE(atEnd.Source.isNull());
    EXPECT_FALSE(atEnd.Converted.isNull());
    // 25 pictures a second: the last one starts at 1.96 s.
    const QImage last = app::RenderPreviewFrames(Input("clip.avi"), out, 1960).Source;
    const QImage beforeLast = app::RenderPreviewFrames(Input("clip.avi"), out, 1920).Source;
    EXPECT_LT(Difference(atEnd.Source, last), Difference(atEnd.Source, beforeLast));
    EXPECT_LT(Difference(atEnd.Source, last), 1.0);
  }
}

}  // namespace
