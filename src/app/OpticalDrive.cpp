/*
 * Decides whether a path lies on an optical disc by parsing the text of /proc/self/mountinfo.
 * IsOnOpticalDrive takes that text as an argument, keeps the longest mount point holding the path,
 * and judges that mount by its file system type or its source device. FolderIsOnOpticalDrive first
 * resolves the folder to an absolute path, then reads the file from the running system.
 */
#include "app/OpticalDrive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace app {
namespace {

// Mount points escape blanks, tabs, line breaks and backslashes as three octal digits.
QString Unescape(const QString& Field) {
  QString out;
  for (int i = 0; i < Field.size(); ++i) {
    if (Field[i] == QLatin1Char('\\') && i + 3 < Field.size()) {
      bool ok = false;
      // An escape such as "\040" reads as octal 040, which is 32, a blank.
      const int code = Field.mid(i + 1, 3).toInt(&ok, 8);
      if (ok) {
        out += QChar(code);
        i += 3;
        continue;
      }
    }
    out += Field[i];
  }
  return out;
}

bool Contains(const QString& MountPoint, const QString& Path) {
  // The root holds every absolute path; otherwise the appended "/" keeps "/mnt/cd" from holding
  // "/mnt/cdrom".
  if (MountPoint == QLatin1String("/")) return Path.startsWith(QLatin1Char('/'));
  return Path == MountPoint || Path.startsWith(MountPoint + QLatin1Char('/'));
}

}  // namespace

bool IsOnOpticalDrive(const QString& Path, const QString& MountInfo) {
  // The last mount whose point holds the path wins: later lines mount over earlier ones.
  QString bestPoint, fsType, source;
  for (const QString& line : MountInfo.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    const QStringList f = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Fields 0 to 5 are fixed, optional fields follow from index 6 up to the "-" separator, and
    // after it come the file system type and the source; lines lacking either are skipped.
    const int dash = f.indexOf(QStringLiteral("-"), 6);
    if (f.size() < 5 || dash < 0 || dash + 2 >= f.size()) continue;
    const QString point = Unescape(f[4]);
    // A shorter mount point is skipped, while one of equal length, the same point mounted again,
    // replaces the earlier line.
    if (!Contains(point, Path) || point.size() < bestPoint.size()) continue;
    bestPoint = point;
    fsType = f[dash + 1];
    source = Unescape(f[dash + 2]);
  }
  if (bestPoint.isEmpty()) return false;
  return fsType == QLatin1String("iso9660") || fsType == QLatin1String("udf") ||
         source.startsWith(QLatin1String("/dev/sr"));
}

bool FolderIsOnOpticalDrive(const QString& Folder) {
  if (Folder.isEmpty()) return false;
  QFileInfo info(Folder);
  // An existing folder is resolved through its links; a missing one is only made absolute and
  // cleaned.
  QString path = info.exists() ? info.canonicalFilePath() : QDir::cleanPath(info.absoluteFilePath());
  QFile mounts(QStringLiteral("/proc/self/mountinfo"));
  // Unreadable mount information counts as not on an optical disc.
  if (!mounts.open(QIODevice::ReadOnly)) return false;
  return IsOnOpticalDrive(path, QString::fromLocal8Bit(mounts.readAll()));
}

}  // namespace app
