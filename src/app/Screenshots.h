#pragma once
// A scripted run of the main window that saves pictures of it: the media files of a
// folder added as one batch through the options dialog (also with its trim filled in, and
// the preview), the check before Start, the list while converting and at the end, and the
// message listing a damaged file and a pipe refused as one batch. The program exits when
// the run has ended.
#include <QString>

class TfrmMain;

namespace app {

void RunScreenshotTour(TfrmMain& Window, const QString& InputFolder, const QString& Folder);

}  // namespace app
