#pragma once
// Which files the window offers and takes: the extensions the loaded libraries' demuxers
// declare, and the files of a drop or a command line (folders searched through).
#include <QString>
#include <QStringList>

namespace app {

// Every extension the loaded libraries' demuxers declare, with those of the open dialog's
// own entries (several demuxers find their files by content and declare none: MPEG
// program streams, for one), lower case, sorted, each once; empty while the libraries are
// not loaded.
QStringList MediaExtensions(const QStringList& Also = {});

// The open dialog's first entry, "All media files (*.3gp *.avi ...)"; empty without
// extensions.
QString AllMediaFilter(const QStringList& Extensions);

// Name order: letter case aside, and runs of digits compared by their value ("clip2"
// before "clip10").
bool NameOrder(const QString& A, const QString& B);

// The files that Paths name: files as they are, and in each folder, searched through,
// the files with one of Extensions (text-only formats left out). In name order (numbers
// in names compare by value), each file once.
QStringList FilesToAdd(const QStringList& Paths, const QStringList& Extensions);

}  // namespace app
