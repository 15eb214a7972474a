// preview_bench SOURCE [ROUNDS]
//
// Prints how long the preview dialog takes from being asked for to both frames
// shown, on SOURCE (a 1080p clip of the test media tool: tessavid-testmedia DIR
// --bench 10 1080), at its start, its middle and near its end, the longest the
// window's event loop waited meanwhile, and how long closing the dialog while
// it renders holds the window. Figures to read, not a test: it asserts nothing
// about time.
#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/PreviewDialog.h"
#include "media/AVProbe.h"
#include "media/Helpers.h"
#include "media/MediaLibraries.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: preview_bench SOURCE [ROUNDS]\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  if (!LoadMediaLibraries(media::LibraryFolder(), true)) {
    std::fprintf(stderr, "preview_bench: %s\n", MediaLibraryError().c_str());
    return 1;
  }
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  TInputOptions input;
  input.FileName = argv[1];
  TOutputOptions output;

  int64_t durationMs = 10000;
  {
    TAVProbe probe;
    if (probe.LoadFile(input.FileName)) {
      TFileInfo info{};
      probe.GetFileInfo(info);
      if (info.Duration > 0) durationMs = info.Duration / 1000;
    }
  }
  std::printf("preview of %s (%lld ms), both frames shown after:\n", argv[1], static_cast<long long>(durationMs));
  // A profile that makes its own size, and one that keeps the source's picture.
  for (const char* size : {"1280x720", ""})
    for (const int64_t at : {int64_t(0), durationMs / 2, durationMs * 9 / 10}) {
      output.FrameSize = size;
      std::vector<double> times;
      double longestStall = 0;
      bool failed = false;
      for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        app::TPreviewDialog dialog(nullptr, input, output, at);
        dialog.show();
        int64_t lastTurn = timer.nsecsElapsed();
        while (dialog.Busy() && timer.elapsed() < 60000) {
          QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
          const int64_t now = timer.nsecsElapsed();
          longestStall = std::max(longestStall, double(now - lastTurn) / 1e6);
          lastTurn = now;
        }
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
        failed = failed || dialog.Busy() || !dialog.Shown().Error.isEmpty();
      }
      std::sort(times.begin(), times.end());
      std::printf(
          "  %-9s at %5lld ms: median %6.0f ms, best %6.0f ms, worst "
          "%6.0f ms; longest event loop wait %4.0f ms%s\n",
          *size ? size : "as source", static_cast<long long>(at), times[times.size() / 2], times.front(), times.back(),
          longestStall, failed ? "  (no frames!)" : "");
    }
  output.FrameSize = "1280x720";
  // Closing the dialog while it renders: the window waits in the dialog's
  // destructor.
  double longestClose = 0;
  for (int round = 0; round < rounds; ++round) {
    auto dialog = std::make_unique<app::TPreviewDialog>(nullptr, input, output, durationMs * 9 / 10);
    dialog->show();
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 100) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QElapsedTimer timer;
    timer.start();
    dialog.reset();
    longestClose = std::max(longestClose, double(timer.nsecsElapsed()) / 1e6);
  }
  std::printf("  closed while rendering: the window waited at most %.0f ms\n", longestClose);
  return 0;
}
