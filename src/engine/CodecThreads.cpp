#include "engine/CodecThreads.h"

#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/FFmpeg.h"

namespace engine_threads {

int QuotaCpus(const char* QuotaAndPeriod) {
  long long Quota = 0, Period = 0;
  if (!QuotaAndPeriod || std::sscanf(QuotaAndPeriod, "%lld %lld", &Quota, &Period) != 2 || Quota <= 0 ||
      Period <= 0)
    return 0;
  return int(std::min<long long>((Quota + Period - 1) / Period, 1 << 16));
}

namespace {

std::string FirstLineOf(const std::string& Path) {
  std::string Line;
  if (std::FILE* F = std::fopen(Path.c_str(), "r")) {
    char Buffer[256];
    if (std::fgets(Buffer, sizeof Buffer, F)) Line = Buffer;
    std::fclose(F);
  }
  return Line;
}

// The CPU limit of the process's control group (cgroup v2, or the v1 cpu controller's
// pair of files); 0 when there is none.
int ControlGroupCpus() {
  std::string V2Path, V1Path;
  if (std::FILE* F = std::fopen("/proc/self/cgroup", "r")) {
    char Line[1024];
    while (std::fgets(Line, sizeof Line, F)) {
      std::string L(Line);
      while (!L.empty() && L.back() == '\n') L.pop_back();
      if (L.rfind("0::", 0) == 0) V2Path = L.substr(3);
      const size_t Colon = L.find(':'), Second = L.find(':', Colon + 1);
      if (Colon == std::string::npos || Second == std::string::npos) continue;
      const std::string Controllers = "," + L.substr(Colon + 1, Second - Colon - 1) + ",";
      if (Controllers.find(",cpu,") != std::string::npos) V1Path = L.substr(Second + 1);
    }
    std::fclose(F);
  }
  // Inside a container the group's own path is often not mounted: its root is.
  for (const std::string& Dir : {"/sys/fs/cgroup" + V2Path, std::string("/sys/fs/cgroup")})
    if (const int Cpus = QuotaCpus(FirstLineOf(Dir + "/cpu.max").c_str())) return Cpus;
  for (const std::string& Dir : {"/sys/fs/cgroup/cpu" + V1Path, std::string("/sys/fs/cgroup/cpu")}) {
    const std::string Pair = FirstLineOf(Dir + "/cpu.cfs_quota_us") + " " + FirstLineOf(Dir + "/cpu.cfs_period_us");
    if (const int Cpus = QuotaCpus(Pair.c_str())) return Cpus;
  }
  return 0;
}

}  // namespace

int AvailableCpus() {
  cpu_set_t Set;
  CPU_ZERO(&Set);
  int Cpus = sched_getaffinity(0, sizeof Set, &Set) == 0 ? CPU_COUNT(&Set) : 1;
  if (const int Limit = ControlGroupCpus(); Limit > 0) Cpus = std::min(Cpus, Limit);
  return std::max(1, Cpus);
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
  // Frame threads (a decoder's, or an encoder's own such as x264's) wait on the pictures
  // they refer to, and the thread that feeds them waits on their output: one thread more
  // than the CPUs keeps a CPU busy meanwhile (720p on two CPUs: H.264 to MPEG-4 took 7 %
  // less time, x264 4 % less). Not above 1440p, where each holds pictures of 12 MB and more.
  constexpr int OwnThreads = AV_CODEC_CAP_FRAME_THREADS | AV_CODEC_CAP_OTHER_THREADS;
  if ((!Encoder || (Codec.capabilities & OwnThreads)) && Count > 1 && Pixels <= int64_t(2560) * 1440) ++Count;
  Ctx.thread_count = Count;
  if (!Encoder) Ctx.thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
}

}  // namespace engine_threads
