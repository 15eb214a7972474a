#pragma once
// The whole set of media libraries: loaded together, in a fixed order, from one folder.
#include <string>

#include "media/AVCodecHlpr.h"
#include "media/AVFilterHlpr.h"
#include "media/AVFormatHlpr.h"
#include "media/AVUtilHlpr.h"
#include "media/SwResampleHlpr.h"
#include "media/SwScaleHlpr.h"

// Loads and resolves every module; idempotent once it has succeeded. On failure every
// module is closed again and MediaLibraryError() holds the first failing module's text.
bool LoadMediaLibraries(const std::string& Folder, bool VersionedNames);
void UnloadMediaLibraries();
bool MediaLibrariesLoaded();
std::string MediaLibraryError();
