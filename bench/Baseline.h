#pragma once
// The reference the engine is measured against: the least transcoding loop over the
// same libraries (demux, decode, scale, resample, encode, mux) with the settings of the
// profile and one codec thread everywhere, as the engine uses them. It keeps no
// features beyond that: no sync, no drops or duplicates, no progress reports.
#include <string>

#include "Profile.h"

namespace bench {

// Converts Input into Output; false with Error set on failure.
bool RunBaseline(const std::string& Input, const std::string& Output, const TProfile& Profile, std::string& Error);

}  // namespace bench
