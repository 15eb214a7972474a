/*
 * Keeps one libswresample module, made on first use from the entry-point list and the header's
 * major version; the load, unload and loaded calls all act on that instance.
 */
#include "media/SwResampleHlpr.h"

namespace {
const media::EntryPoint kEntries[] = {SWRESAMPLE_ENTRY_POINTS(MEDIA_ENTRY_TABLE)};
}

media::LibraryModule& SwResampleModule() {
  static media::LibraryModule module("swresample", LIBSWRESAMPLE_VERSION_MAJOR, kEntries);
  return module;
}

bool LoadSwResample(std::string& Error, const std::string& Folder, bool VersionedNames) {
  return SwResampleModule().Load(Error, Folder, VersionedNames);
}
void UnloadSwResample() { SwResampleModule().Unload(); }
bool SwResampleLoaded() { return SwResampleModule().Loaded(); }
