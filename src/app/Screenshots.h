#pragma once
// A scripted run of the main window that saves pictures of it: the media files of a
// folder added as one batch through the options dialog, the check before Start, the list
// while converting and at the end. The program exits when the run has ended.
#include <QString>

class TfrmMain;

namespace app {

void RunScreenshotTour(TfrmMain& Window, const QString& InputFolder, const QString& Folder);

}  // namespace app
