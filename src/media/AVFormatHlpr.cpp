/*
 * Builds the single module object for libavformat from the shared entry-point list, and sends the
 * load, unload and loaded queries to it.
 */
#include "media/AVFormatHlpr.h"

namespace {
const media::EntryPoint kEntries[] = {AVFORMAT_ENTRY_POINTS(MEDIA_ENTRY_TABLE)};
}

media::LibraryModule& AVFormatModule() {
  // A function-local static, so it is built on the first call and shared by every later call.
  static media::LibraryModule module("avformat", LIBAVFORMAT_VERSION_MAJOR, kEntries);
  return module;
}

bool LoadAVFormat(std::string& Error, const std::string& Folder, bool VersionedNames, bool /*RegisterAll*/) {
  return AVFormatModule().Load(Error, Folder, VersionedNames);
}
void UnloadAVFormat() { AVFormatModule().Unload(); }
bool AVFormatLoaded() { return AVFormatModule().Loaded(); }
