#pragma once
// A scripted run of the main window that saves pictures of it: the options dialog, the
// list while converting and at the end. The program exits when the run has ended.
#include <QString>

class TfrmMain;

namespace app {

void RunScreenshotTour(TfrmMain& Window, const QString& InputFile, const QString& Folder);

}  // namespace app
