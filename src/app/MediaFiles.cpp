/*
 * Turns the table of media extensions into the open dialog's filter, and turns dropped or
 * command-line paths into the list of files to add. FilesToAdd keeps named files as given and
 * walks folders recursively, keeping only files with a media extension. It then sorts the result
 * with NameOrder, which compares runs of digits by value and other characters case-folded, and
 * drops repeats.
 */
#include "app/MediaFiles.h"

#include <QDirIterator>
#include <QFileInfo>

#include <algorithm>

#include "media/MediaExtensions.h"

namespace app {

// For instance, {"avi", "mkv"} gives "All media files (*.avi *.mkv)".
QString AllMediaFilter(const QStringList& Extensions) {
  if (Extensions.isEmpty()) return {};
  QStringList patterns;
  for (const QString& ext : Extensions) patterns << QStringLiteral("*.") + ext;
  return QStringLiteral("All media files (%1)").arg(patterns.join(QLatin1Char(' ')));
}

bool NameOrder(const QString& A, const QString& B) {
  // The collator's numeric mode depends on the locale's support; this does not.
  qsizetype i = 0, j = 0;
  while (i < A.size() && j < B.size()) {
    if (A[i].isDigit() && B[j].isDigit()) {
      qsizetype ei = i, ej = j;
      while (ei < A.size() && A[ei].isDigit()) ++ei;
      while (ej < B.size() && B[ej].isDigit()) ++ej;
      // Leading zeros aside, a longer run of digits is a larger number.
      QStringView a = QStringView(A).mid(i, ei - i), b = QStringView(B).mid(j, ej - j);
      while (a.size() > 1 && a[0] == QLatin1Char('0')) a = a.mid(1);
      while (b.size() > 1 && b[0] == QLatin1Char('0')) b = b.mid(1);
      // For "clip2" against "clip10", the runs "2" and "10" differ in length, so "clip2" sorts
      // first; for "a007" against "a7", both runs reduce to "7" and the scan goes on.
      if (a.size() != b.size()) return a.size() < b.size();
      if (const int c = a.compare(b); c != 0) return c < 0;
      i = ei;
      j = ej;
      continue;
    }
    const QChar a = A[i].toCaseFolded(), b = B[j].toCaseFolded();
    if (a != b) return a < b;
    ++i;
    ++j;
  }
  // When one name runs out first, the shorter remainder sorts first. Names equal apart from case
  // or zeros fall back to the exact comparison, so distinct paths never compare equal.
  if ((A.size() - i) != (B.size() - j)) return A.size() - i < B.size() - j;
  return A < B;
}

QStringList FilesToAdd(const QStringList& Paths) {
  QStringList files;
  for (const QString& path : Paths) {
    const QFileInfo info(path);
    if (!info.isDir()) {
      files << info.absoluteFilePath();
      continue;
    }
    QDirIterator it(info.absoluteFilePath(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString file = it.next();
      // The extension is checked on the path in the file system's encoding.
      if (media::HasMediaExtension(QFile::encodeName(file).toStdString())) files << file;
    }
  }
  std::sort(files.begin(), files.end(), NameOrder);
  // unique removes only neighbours; after the sort, identical paths sit together, such as a file
  // named directly and found again in its folder.
  files.erase(std::unique(files.begin(), files.end()), files.end());
  return files;
}

}  // namespace app
