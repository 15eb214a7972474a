/*
 * Keeps one libswscale module, made on first use from the entry-point list and the header's major
 * version; the load, unload and loaded calls all act on that instance.
 */
#include "media/SwScaleHlpr.h"

namespace {
const media::EntryPoint kEntries[] = {SWSCALE_ENTRY_POINTS(MEDIA_ENTRY_TABLE)};
}

media::LibraryModule& SwScaleModule() {
  static media::LibraryModule module("swscale", LIBSWSCALE_VERSION_MAJOR, kEntries);
  return module;
}

bool LoadSwScale(std::string& Error, const std::string& Folder, bool VersionedNames) {
  return SwScaleModule().Load(Error, Folder, VersionedNames);
}
void UnloadSwScale() { SwScaleModule().Unload(); }
bool SwScaleLoaded() { return SwScaleModule().Loaded(); }
