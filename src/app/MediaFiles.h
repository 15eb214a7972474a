#pragma once
// Which files the window offers and takes: the open dialog's "All media files" and the
// files of a drop or a command line (folders searched through), by the one table of media
// extensions (media/MediaExtensions.h).
#include <QString>
#include <QStringList>

namespace app {

// The open dialog's first entry, "All media files (*.3gp *.avi ...)"; empty without
// extensions.
QString AllMediaFilter(const QStringList& Extensions);

// Name order: letter case aside, and runs of digits compared by their value ("clip2"
// before "clip10").
bool NameOrder(const QString& A, const QString& B);

// The files that Paths name: files as they are, and in each folder, searched through,
// the files with a media extension; a file of a folder whose extension no table knows
// is left out (one named by itself is always probed). In name order (numbers in names
// compare by value), each file once.
QStringList FilesToAdd(const QStringList& Paths);

}  // namespace app
