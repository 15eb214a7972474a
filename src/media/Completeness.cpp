// The rule for "complete": the end reached within two frames of the end expected.
#include "media/Completeness.h"

#include <algorithm>

namespace media {

namespace {
constexpr int64_t kDefaultFrameUs = 40000;  // 25 fps
constexpr int64_t kShortestFrameUs = 10000;  // a frame shorter than this is taken as this
constexpr int64_t kLongestFrameUs = 500000;  // a still picture's "frame" does not excuse seconds
}  // namespace

int64_t EndToleranceUs(int64_t FrameUs) {
  const int64_t Frame = FrameUs > 0 ? std::clamp(FrameUs, kShortestFrameUs, kLongestFrameUs) : kDefaultFrameUs;
  return 2 * Frame;
}

bool ReachesEnd(int64_t ReachedUs, int64_t ExpectedUs, int64_t FrameUs) {
  return ReachedUs >= ExpectedUs - EndToleranceUs(FrameUs);
}

}  // namespace media
