#include "app/PreviewDialog.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QSlider>
#include <QTemporaryDir>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <mutex>

#include "app/AppText.h"
#include "component/Converter.h"
#include "component/PlainReason.h"
#include "engine/Bitmap24.h"
#include "engine/Previewer.h"
#include "media/AVProbe.h"

namespace app {

namespace {

QString Q(const std::string& S) { return QString::fromStdString(S); }

// The picture a preview job is about to encode lands here; one slot per rendering thread,
// so that previews on several threads, and conversions that preview nothing, never mix.
thread_local QImage* CaptureSlot = nullptr;

class TCapturePreviewer : public IFramePreviewer {
 public:
  bool ShowFrame(const TBitmap24& Bitmap, const std::string&, const std::function<bool()>&) override {
    if (CaptureSlot && CaptureSlot->isNull())
      *CaptureSlot =
          QImage(Bitmap.Bits(), Bitmap.Width(), Bitmap.Height(), Bitmap.Stride(), QImage::Format_BGR888).copy();
    return false;  // one picture is all a preview job shows
  }
};

// The engine's previewer factory, for the threads that capture; the window itself shows
// no other previewer.
void InstallCapture() {
  static std::once_flag Once;
  std::call_once(Once, [] {
    SetFramePreviewerFactory([]() -> std::unique_ptr<IFramePreviewer> {
      if (!CaptureSlot) return nullptr;
      return std::make_unique<TCapturePreviewer>();
    });
  });
}

// The fields of an output record that shape the picture; the rest (codecs, rates,
// container) would only slow the one-picture job down.
TOutputOptions PictureShape(const TOutputOptions& O) {
  TOutputOptions shape;
  shape.FrameSize = O.FrameSize;
  shape.FrameAspectRatio = O.FrameAspectRatio;
  shape.CropTop = O.CropTop, shape.CropBottom = O.CropBottom;
  shape.CropLeft = O.CropLeft, shape.CropRight = O.CropRight;
  shape.PadTop = O.PadTop, shape.PadBottom = O.PadBottom, shape.PadLeft = O.PadLeft, shape.PadRight = O.PadRight;
  shape.PadColor = O.PadColor < 0 ? 0 : O.PadColor;  // system colours are the window's business: black here
  shape.VideoFilters = O.VideoFilters;
  return shape;
}

// One picture through the engine: the source at AtMs, shaped by Shape when given.
QImage RenderOne(const TInputOptions& Input, const TOutputOptions* Shape, int64_t AtMs, const QString& Scratch,
                 int64_t* DurationUs, std::string& Error, TPreviewJobs* Jobs) {
  QImage picture;
  CaptureSlot = &picture;
  struct TRelease {
    ~TRelease() { CaptureSlot = nullptr; }
  } release;
  try {
    TFFmpeg T;
    std::string lastError;
    T.LogHandler = [&lastError](TCustomFFmpeg&, int Level, const std::string& Text) {
      if (Level <= 0) lastError = Text;
    };
    T.InitContexts();
    T.SetPreviewFrames(true);
    if (!Input.FileFormat.empty()) T.ApplySetting({TSettingKind::InputFormat, "f", Input.FileFormat});
    // The input's start seeks to the key picture before it and counts time from itself;
    // the output side then drops the pictures before it. The seek stops a millisecond
    // short, so that a picture right at the time is kept.
    const int64_t seekUs = std::max<int64_t>(AtMs - 1, 0) * 1000;
    if (seekUs > 0) T.ApplySetting({TSettingKind::Integer, "ss", {}, seekUs});
    if (!T.OpenInputFile(Input.FileName)) {
      Error = T.LastError();
      return {};
    }
    if (DurationUs) {
      T.AttachInputProbe();
      TFileInfo info{};
      T.InputProbe.GetFileInfo(info);
      *DurationUs = std::max<int64_t>(info.Duration, 0);
    }
    if (AtMs > 0) T.ApplySetting({TSettingKind::Integer, "ss", {}, 1000});
    if (Shape)
      for (const TOptionSetting& S : OutputSettings(PictureShape(*Shape), 0)) T.ApplySetting(S);
    for (const auto& [name, value] : {std::pair<const char*, const char*>{"an", ""}, {"sn", ""}, {"vframes", "1"},
                                      {"vcodec", "rawvideo"}, {"f", "null"}})
      T.ApplyOption(name, value);
    if (!T.OpenOutputFile((Scratch + (Shape ? "/converted" : "/source")).toStdString())) {
      Error = T.LastError();
      return {};
    }
    if (Jobs && !Jobs->Add(T)) {
      Error = "stopped";
      return {};
    }
    struct TUntrack {
      TPreviewJobs* Jobs;
      TCustomFFmpeg& Job;
      ~TUntrack() {
        if (Jobs) Jobs->Remove(Job);
      }
    } untrack{Jobs, T};
    T.Start(false, 3);
    if (picture.isNull())
      Error = !T.GetErrorMessage().empty() ? T.GetErrorMessage()
              : !lastError.empty()          ? lastError
                                            : "no picture at that time";
  } catch (const std::exception& E) {
    Error = E.what();
  }
  return picture;
}

// The display aspect the output declares ("4:3", "1.7778"); 0 when none.
double AspectOf(const std::string& Text) {
  const size_t colon = Text.find(':');
  try {
    if (colon == std::string::npos) return Text.empty() ? 0 : std::stod(Text);
    const double d = std::stod(Text.substr(colon + 1));
    return d > 0 ? std::stod(Text.substr(0, colon)) / d : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace

QString PreviewTimeText(int64_t Ms) {
  return QTime::fromMSecsSinceStartOfDay(0)
      .addMSecs(int(std::clamp<int64_t>(Ms, 0, 86399999)))
      .toString(QStringLiteral("HH:mm:ss.zzz"));
}

bool TPreviewJobs::Add(TCustomFFmpeg& Job) {
  std::lock_guard lock(Mutex_);
  if (Stopped_) return false;
  Jobs_.push_back(&Job);
  return true;
}

void TPreviewJobs::Remove(TCustomFFmpeg& Job) {
  std::lock_guard lock(Mutex_);
  std::erase(Jobs_, &Job);
}

void TPreviewJobs::Stop() {
  std::lock_guard lock(Mutex_);
  Stopped_ = true;
  for (TCustomFFmpeg* job : Jobs_) job->RequestStop();
}

bool TPreviewJobs::Stopped() const {
  std::lock_guard lock(Mutex_);
  return Stopped_;
}

namespace {

TPreviewFrames RenderFramesAt(const TInputOptions& Input, const TOutputOptions& Output, int64_t AtMs,
                              TPreviewJobs* Jobs) {
  TPreviewFrames frames;
  const QTemporaryDir scratch;
  std::string sourceError, error;
  // Settings that leave the picture as it is show the source's own picture: one job seeks
  // and decodes it.
  const TOutputOptions shape = PictureShape(Output);
  if (shape.FrameSize.empty() && shape.FrameAspectRatio.empty() && shape.VideoFilters.empty() &&
      std::max({shape.CropTop, shape.CropBottom, shape.CropLeft, shape.CropRight, shape.PadTop, shape.PadBottom,
                shape.PadLeft, shape.PadRight}) <= 0) {
    frames.Source = RenderOne(Input, nullptr, AtMs, scratch.path(), &frames.DurationUs, sourceError, Jobs);
    if (frames.Source.isNull())
      frames.Error = Q(PlainReason(Input.FileName, "has no picture to preview (" + sourceError + ")"));
    frames.Converted = frames.Source;
    frames.ConvertedShown = frames.Converted.size();
    return frames;
  }
  // Otherwise two jobs run side by side: each seeks and decodes on its own.
  std::future<QImage> source = std::async(std::launch::async, [&] {
    return RenderOne(Input, nullptr, AtMs, scratch.path(), &frames.DurationUs, sourceError, Jobs);
  });
  frames.Converted = RenderOne(Input, &Output, AtMs, scratch.path(), nullptr, error, Jobs);
  frames.Source = source.get();
  if (frames.Source.isNull() || frames.Converted.isNull()) {
    frames.Converted = {};
    const std::string& why = frames.Source.isNull() ? sourceError : error;
    frames.Error = Q(PlainReason(Input.FileName, "has no picture to preview (" + why + ")"));
    return frames;
  }
  frames.ConvertedShown = frames.Converted.size();
  if (const double aspect = AspectOf(Output.FrameAspectRatio); aspect > 0)
    frames.ConvertedShown.setWidth(std::max(1, int(std::lround(frames.Converted.height() * aspect))));
  return frames;
}

// How far back from a time past the last picture the preview looks for it, at most.
constexpr int64_t LastPictureSearchMs = 60000;

}  // namespace

TPreviewFrames RenderPreviewFrames(const TInputOptions& Input, const TOutputOptions& Output, int64_t AtMs,
                                   TPreviewJobs* Jobs) {
  InstallCapture();
  TPreviewFrames frames = RenderFramesAt(Input, Output, AtMs, Jobs);
  // Past the last picture (the slider's very end, or sound that outlasts the picture) the
  // last picture shows: the first one from an earlier time, going back twice as far each
  // time, is the last one once the step reaches the gap between two pictures.
  for (int64_t back = 20; frames.Source.isNull() && AtMs > 0 && back <= LastPictureSearchMs; back *= 2) {
    if (Jobs && Jobs->Stopped()) break;
    const int64_t at = std::max<int64_t>(AtMs - back, 0);
    TPreviewFrames earlier = RenderFramesAt(Input, Output, at, Jobs);
    if (!earlier.Source.isNull()) return earlier;
    if (at == 0) break;
  }
  return frames;
}

TPreviewDialog::TPreviewDialog(QWidget* Parent, const TInputOptions& Input, const TOutputOptions& Output, int64_t AtMs)
    : QDialog(Parent), Input_(Input), Output_(Output) {
  setObjectName(QStringLiteral("frmPreview"));
  setWindowTitle(QStringLiteral("Preview - ") + QFileInfo(Q(Input.FileName)).fileName());
  lblSource = new QLabel;
  lblConverted = new QLabel;
  lblTime = new QLabel;
  lblMessage = new QLabel;
  lblMessage->setWordWrap(true);
  lblMessage->hide();
  sldTime = new QSlider(Qt::Horizontal);
  sldTime->setObjectName(QStringLiteral("sldTime"));
  sldTime->setRange(0, int(std::clamp<int64_t>(AtMs, 0, INT32_MAX)));
  sldTime->setValue(int(std::clamp<int64_t>(AtMs, 0, INT32_MAX)));
  for (QLabel* label : {lblSource, lblConverted}) {
    label->setAlignment(Qt::AlignCenter);
    label->setMinimumSize(160, 120);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  }
  auto* pictures = new QHBoxLayout;
  lblSourceCaption = new QLabel(QStringLiteral("Source"));
  lblConvertedCaption = new QLabel(QStringLiteral("Converted"));
  for (auto [title, label] : {std::pair{lblSourceCaption, lblSource}, {lblConvertedCaption, lblConverted}}) {
    auto* column = new QVBoxLayout;
    column->addWidget(title);
    column->addWidget(label, 1);
    pictures->addLayout(column, 1);
  }
  auto* timeRow = new QHBoxLayout;
  timeRow->addWidget(sldTime, 1);
  timeRow->addWidget(lblTime);
  auto* all = new QVBoxLayout(this);
  all->addLayout(pictures, 1);
  all->addWidget(lblMessage);
  all->addLayout(timeRow);
  resize(860, 420);

  Settle_ = new QTimer(this);
  Settle_->setSingleShot(true);
  Settle_->setInterval(150);
  connect(Settle_, &QTimer::timeout, this, [this] { ShowAt(sldTime->value()); });
  connect(sldTime, &QSlider::valueChanged, this, [this](int Ms) {
    lblTime->setText(PreviewTimeText(Ms));
    Settle_->start();
  });
  lblTime->setText(PreviewTimeText(sldTime->value()));
  Worker_ = std::thread([this] { Work(); });
  ShowAt(AtMs);
}

TPreviewDialog::~TPreviewDialog() {
  {
    std::unique_lock lock(Mutex_);
    Quit_ = true;
    Pending_.reset();
    Wake_.notify_all();
    // The jobs under way are stopped, not waited for. A job asked just before it started
    // would run on: ask again until the worker has ended.
    while (!WorkerEnded_) {
      if (Rendering_) Rendering_->Stop();
      Wake_.wait_for(lock, std::chrono::milliseconds(5));
    }
  }
  Worker_.join();
}

void TPreviewDialog::ShowAt(int64_t AtMs) {
  Waiting_ = true;
  {
    std::lock_guard lock(Mutex_);
    Pending_ = {std::max<int64_t>(AtMs, 0), ++Asked_};
    // The frames under way would only be replaced.
    if (Rendering_) Rendering_->Stop();
  }
  Wake_.notify_all();
}

void TPreviewDialog::Work() {
  for (;;) {
    int64_t at = 0;
    int asked = 0;
    const auto jobs = std::make_shared<TPreviewJobs>();
    {
      std::unique_lock lock(Mutex_);
      Wake_.wait(lock, [this] { return Quit_ || Pending_; });
      if (Quit_) {
        WorkerEnded_ = true;
        Wake_.notify_all();
        return;
      }
      std::tie(at, asked) = *Pending_;
      Pending_.reset();
      Rendering_ = jobs;
    }
    TPreviewFrames frames = RenderPreviewFrames(Input_, Output_, at, jobs.get());
    {
      std::lock_guard lock(Mutex_);
      Rendering_.reset();
    }
    if (jobs->Stopped()) continue;  // a newer request or the dialog's end took over
    // The dialog outlives this call (its destructor joins this thread); the queued call
    // is dropped with the dialog if it goes first.
    QMetaObject::invokeMethod(
        this, [this, frames = std::move(frames), at, asked]() mutable { Show(std::move(frames), at, asked); },
        Qt::QueuedConnection);
  }
}

void TPreviewDialog::Show(TPreviewFrames Frames, int64_t AtMs, int Asked) {
  Waiting_ = Asked != Asked_;
  if (Frames.DurationUs > 0) {
    const QSignalBlocker blocker(sldTime);
    sldTime->setRange(0, int(std::min<int64_t>(Frames.DurationUs / 1000, INT32_MAX)));
    // A slider the user has moved since stays where it is.
    if (!Waiting_ && !Settle_->isActive() && !sldTime->isSliderDown()) sldTime->setValue(int(std::clamp<int64_t>(AtMs, 0, sldTime->maximum())));
  }
  lblMessage->setText(Frames.Error);
  lblMessage->setVisible(!Frames.Error.isEmpty());
  Shown_ = std::move(Frames);
  if (!Shown_.Source.isNull())
    lblSourceCaption->setText(QStringLiteral("Source: %1 x %2").arg(Shown_.Source.width()).arg(Shown_.Source.height()));
  if (!Shown_.Converted.isNull())
    lblConvertedCaption->setText(
        QStringLiteral("Converted: %1 x %2").arg(Shown_.Converted.width()).arg(Shown_.Converted.height()));
  ShowPictures();
  if (!Waiting_) emit FramesShown();
}

void TPreviewDialog::ShowPictures() {
  auto fit = [](QLabel* Label, const QImage& Picture, QSize Shown) {
    if (Picture.isNull()) return Label->clear();
    const QSize box = Label->size().boundedTo(Shown.scaled(Label->size(), Qt::KeepAspectRatio));
    Label->setPixmap(QPixmap::fromImage(
        Picture.scaled(Shown.scaled(box, Qt::KeepAspectRatio), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
  };
  fit(lblSource, Shown_.Source, Shown_.Source.size());
  fit(lblConverted, Shown_.Converted, Shown_.ConvertedShown);
}

void TPreviewDialog::resizeEvent(QResizeEvent* Event) {
  QDialog::resizeEvent(Event);
  ShowPictures();
}

void OpenTaskPreview(QWidget* Parent, const TCustomConverter& Converter, int Index) {
  TInputOptions input;
  TOutputOptions output;
  int64_t startUs = 0;
  try {
    const TFFmpeg& task = Converter.Engines(Index);
    input = task.InputOptions;
    input.FileName = task.InputName;
    output = task.OutputOptions;
    // A trim's start: in the record of a task closed until its start, else set on the
    // engine after the input opened.
    startUs = input.StartTime > 0 ? int64_t(input.StartTime) * 1000 : task.Options().StartTime;
    input.StartTime = -1;
  } catch (const std::out_of_range&) {
    return;
  }
  auto* preview = new TPreviewDialog(Parent, input, output, startUs / 1000);
  preview->setAttribute(Qt::WA_DeleteOnClose);
  preview->show();
}

}  // namespace app
