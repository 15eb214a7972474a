#pragma once
// Small helpers shared by the input and output setup.
#include <cstdint>
#include <string>

#include "media/AVUtilHlpr.h"

namespace engine_io {

// Whether a demuxer's or muxer's private option class knows Name.
inline bool HasPrivateOption(const AVClass* PrivateClass, const char* Name) {
  if (!PrivateClass) return false;
  const AVClass* cls = PrivateClass;
  return lib::av_opt_find(&cls, Name, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ) != nullptr;
}

// A frame side with its two pad bands, in 64 bits: each band may be as large as an int.
inline int64_t PaddedExtent(int32_t Frame, int32_t BandA, int32_t BandB) { return int64_t(Frame) + BandA + BandB; }

inline void SetEntry(AVDictionary*& Dict, const char* Key, const std::string& Value) {
  lib::av_dict_set(&Dict, Key, Value.c_str(), 0);
}

}  // namespace engine_io
