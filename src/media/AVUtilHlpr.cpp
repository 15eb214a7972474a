/*
 * Builds the single module object for libavutil from the shared entry-point list, and sends the
 * load, unload and loaded queries to it.
 */
#include "media/AVUtilHlpr.h"

namespace {
const media::EntryPoint kEntries[] = {AVUTIL_ENTRY_POINTS(MEDIA_ENTRY_TABLE)};
}

media::LibraryModule& AVUtilModule() {
  // A function-local static, so it is built on the first call and shared by every later call.
  static media::LibraryModule module("avutil", LIBAVUTIL_VERSION_MAJOR, kEntries);
  return module;
}

bool LoadAVUtil(std::string& Error, const std::string& Folder, bool VersionedNames) {
  return AVUtilModule().Load(Error, Folder, VersionedNames);
}
void UnloadAVUtil() { AVUtilModule().Unload(); }
bool AVUtilLoaded() { return AVUtilModule().Loaded(); }
