#pragma once
// Whether a folder lies on an optical disc: the mount that holds it has the file system
// iso9660 or udf, or its device is an optical drive (/dev/sr*).
#include <QString>

namespace app {

// MountInfo is the text of /proc/self/mountinfo; Path an absolute, resolved path.
bool IsOnOpticalDrive(const QString& Path, const QString& MountInfo);

// The same for a folder of this system, read from /proc/self/mountinfo.
bool FolderIsOnOpticalDrive(const QString& Folder);

}  // namespace app
