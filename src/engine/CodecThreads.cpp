#include "engine/CodecThreads.h"

#include <sched.h>

#include <algorithm>

#include "engine/FFmpeg.h"

namespace engine_threads {

int AvailableCpus() {
  cpu_set_t Set;
  CPU_ZERO(&Set);
  if (sched_getaffinity(0, sizeof Set, &Set) != 0) return 1;
  return std::max(1, CPU_COUNT(&Set));
}

int CodecThreadCount(int Cpus, int ConversionsAtOnce) {
  // More than 16 threads per codec gains nothing at the sizes converted here.
  return std::clamp(std::max(Cpus, 1) / std::max(ConversionsAtOnce, 1), 1, 16);
}

void ApplyCodecThreads(AVCodecContext& Ctx, const AVCodec& Codec, int Count, bool Encoder) {
  if (Ctx.codec_type != AVMEDIA_TYPE_VIDEO) return;
  constexpr int Threading = AV_CODEC_CAP_FRAME_THREADS | AV_CODEC_CAP_SLICE_THREADS | AV_CODEC_CAP_OTHER_THREADS;
  if (!(Codec.capabilities & Threading)) Count = 1;
  // Every thread of a frame-threaded codec holds pictures of its own: at large sizes fewer
  // threads keep the memory bounded (4 at 3840x2160, 16 at 1920x1080).
  const int64_t Pixels = int64_t(Ctx.width) * Ctx.height;
  if (Pixels > 0) Count = std::min<int64_t>(Count, std::max<int64_t>(2, int64_t(3840) * 2160 * 4 / Pixels));
  Ctx.thread_count = Count;
  if (!Encoder) Ctx.thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
}

}  // namespace engine_threads
