/*
 * LoadAVCodec, UnloadAVCodec and AVCodecLoaded each forward to one module, built from the
 * entry-point table and the header's major version number.
 */
#include "media/AVCodecHlpr.h"

namespace {
const media::EntryPoint kEntries[] = {AVCODEC_ENTRY_POINTS(MEDIA_ENTRY_TABLE)};
}

media::LibraryModule& AVCodecModule() {
  // A function-local static: built on the first call, then shared by every later one.
  static media::LibraryModule module("avcodec", LIBAVCODEC_VERSION_MAJOR, kEntries);
  return module;
}

bool LoadAVCodec(std::string& Error, const std::string& Folder, bool VersionedNames, bool /*RegisterAll*/) {
  return AVCodecModule().Load(Error, Folder, VersionedNames);
}
void UnloadAVCodec() { AVCodecModule().Unload(); }
bool AVCodecLoaded() { return AVCodecModule().Loaded(); }
