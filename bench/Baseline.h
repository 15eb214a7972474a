#pragma once
// The floor the engine is measured against: the least transcoding loop over the same
// libraries (demux, decode, scale, resample, encode, and mux unless switched off) with
// the settings of the profile and one codec thread everywhere. It keeps no features
// beyond that: no sync, no drops or duplicates, no progress reports.
#include <string>

#include "Profile.h"

namespace bench {

// Converts Input into Output (without Mux the packets are dropped and nothing is
// written); false with Error set on failure. DecodeOnly: the floor's reading and
// decoding alone (nothing is scaled, encoded or written), to tell how much of the floor
// two stages could overlap.
bool RunBaseline(const std::string& Input, const std::string& Output, const TProfile& Profile, bool Mux,
                 std::string& Error, bool DecodeOnly = false);

}  // namespace bench
