/*
 * Loads the six media libraries in a fixed order from one folder and stops at the first failure.
 * It records in file-level state whether all of them loaded and the failing library's error text.
 * Unloading closes every module.
 */
#include "media/MediaLibraries.h"

#include <mutex>

#include "media/LogLevels.h"

namespace {

bool Loaded = false;
std::string Error;

using Loader = bool (*)(std::string&, const std::string&, bool);

// Load order; the first failure stops the sequence.
constexpr Loader kLoadOrder[] = {
    [](std::string& e, const std::string& f, bool v) { return LoadAVCodec(e, f, v, true); },
    [](std::string& e, const std::string& f, bool v) { return LoadAVFilter(e, f, v, true); },
    [](std::string& e, const std::string& f, bool v) { return LoadAVFormat(e, f, v, true); },
    LoadAVUtil,
    LoadSwScale,
    LoadSwResample,
};

// Every module is unloaded, including those never opened when a load stopped early.
constexpr void (*kUnloadOrder[])() = {UnloadAVCodec, UnloadAVFilter,  UnloadAVFormat,
                                      UnloadAVUtil,  UnloadSwScale,   UnloadSwResample};

}  // namespace

bool LoadMediaLibraries(const std::string& Folder, bool VersionedNames) {
  // Once loading has succeeded, later calls return true and ignore Folder and VersionedNames.
  if (Loaded) return true;
  Error.clear();
  bool ok = true;
  for (Loader load : kLoadOrder) {
    if (!load(Error, Folder, VersionedNames)) {
      ok = false;
      break;
    }
  }
  Loaded = ok;
  if (ok) {
    // After a load, the threshold follows the freshly loaded library's current level.
    media::LibraryLogThreshold() = media::GetLibraryLogLevel();
  } else {
    UnloadMediaLibraries();
  }
  return Loaded;
}

void UnloadMediaLibraries() {
  Loaded = false;
  for (auto unload : kUnloadOrder) unload();
}

bool MediaLibrariesLoaded() { return Loaded; }
std::string MediaLibraryError() { return Error; }
