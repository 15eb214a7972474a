#pragma once
// When a read of an input, or an output made from it, counts as reaching the input's
// end. The engine's end-of-input check and the command line's --skip-existing both ask
// this, so one rule decides "complete" wherever it is told.
#include <cstdint>

namespace media {

// What may be missing at the end and still count as whole: two frames (the last
// picture's or sound packet's own length and the containers' rounding of times), of
// FrameUs microseconds each; an unknown frame length counts as a 25 fps picture.
int64_t EndToleranceUs(int64_t FrameUs);

// Whether something that ends at ReachedUs reaches an end expected at ExpectedUs, both in
// microseconds on one time line; FrameUs is the length of a frame there (see above).
bool ReachesEnd(int64_t ReachedUs, int64_t ExpectedUs, int64_t FrameUs);

}  // namespace media
