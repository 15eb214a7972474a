/*
 * Builds the single module object for libavfilter from the shared entry-point list, and sends the
 * load, unload and loaded queries to it.
 */
#include "media/AVFilterHlpr.h"

namespace {
const media::EntryPoint kEntries[] = {AVFILTER_ENTRY_POINTS(MEDIA_ENTRY_TABLE)};
}

media::LibraryModule& AVFilterModule() {
  // A function-local static, so it is built on the first call and shared by every later call.
  static media::LibraryModule module("avfilter", LIBAVFILTER_VERSION_MAJOR, kEntries);
  return module;
}

bool LoadAVFilter(std::string& Error, const std::string& Folder, bool VersionedNames, bool /*RegisterAll*/) {
  return AVFilterModule().Load(Error, Folder, VersionedNames);
}
void UnloadAVFilter() { AVFilterModule().Unload(); }
bool AVFilterLoaded() { return AVFilterModule().Loaded(); }
