/*
 * Provides the benchmark's measuring tools on Linux: clocks as seconds in doubles, the load
 * average, a median, a rerun of this executable as a child whose peak memory comes from wait4, a
 * demuxer pass that sums what an output holds, a byte comparison of two files, and a temporary
 * folder removed with its contents. The functions keep no shared state and can be called in any
 * order.
 */
#include "Measure.h"

#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "media/Helpers.h"
#include "media/LibPtr.h"

extern char** environ;

namespace bench {

double WallSeconds() {
  timespec T{};
  clock_gettime(CLOCK_MONOTONIC, &T);
  // The monotonic clock does not follow wall-clock changes. For example, 12 s and 500000000 ns
  // give 12.5.
  return double(T.tv_sec) + double(T.tv_nsec) * 1e-9;
}

double ThreadCpuSeconds() {
  timespec T{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &T);
  return double(T.tv_sec) + double(T.tv_nsec) * 1e-9;
}

double ProcessCpuSeconds() {
  rusage U{};
  getrusage(RUSAGE_SELF, &U);
  // User and system time are summed, with microseconds added before scaling. For example, 2 s
  // 600000 us plus 0 s 700000 us gives 3.3.
  return double(U.ru_utime.tv_sec + U.ru_stime.tv_sec) + double(U.ru_utime.tv_usec + U.ru_stime.tv_usec) * 1e-6;
}

double LoadAverage() {
  double Load = -1;
  if (std::FILE* F = std::fopen("/proc/loadavg", "r")) {
    // The first field of /proc/loadavg is the one-minute average. The result is -1 when the file
    // is missing or unreadable.
    if (std::fscanf(F, "%lf", &Load) != 1) Load = -1;
    std::fclose(F);
  }
  return Load;
}

// Values is taken by value because it is sorted here. An even count averages the middle two: {4,
// 1, 3, 2} gives (2 + 3) / 2 = 2.5. An empty list gives 0.
double Median(std::vector<double> Values) {
  if (Values.empty()) return 0.0;
  std::sort(Values.begin(), Values.end());
  const size_t Mid = Values.size() / 2;
  return Values.size() % 2 ? Values[Mid] : (Values[Mid - 1] + Values[Mid]) / 2;
}

TChildResult RunSelf(const std::vector<std::string>& Arguments) {
  TChildResult Result;
  std::error_code Ec;
  // The running executable's path. On failure the default result comes back, with ExitCode -1.
  const std::string Self = std::filesystem::read_symlink("/proc/self/exe", Ec).string();
  if (Ec) return Result;
  std::vector<std::string> Args{Self};
  Args.insert(Args.end(), Arguments.begin(), Arguments.end());
  std::vector<char*> Argv;
  // Argv points into the strings of Args, which must stay alive until posix_spawn has copied them.
  for (std::string& A : Args) Argv.push_back(A.data());
  Argv.push_back(nullptr);
  pid_t Pid = 0;
  if (posix_spawn(&Pid, Self.c_str(), nullptr, nullptr, Argv.data(), environ) != 0) return Result;
  int Status = 0;
  rusage Usage{};
  pid_t Waited;
  do {
    // The wait is retried when a signal interrupts it. wait4 reports that child's own resource
    // usage, including ru_maxrss.
    Waited = wait4(Pid, &Status, 0, &Usage);
  } while (Waited < 0 && errno == EINTR);
  if (Waited != Pid) return Result;
  Result.ExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  Result.MaxRssKiB = Usage.ru_maxrss;  // KiB on Linux
  return Result;
}

TOutputSummary Summarise(const std::string& Path) {
  TOutputSummary S;
  S.Bytes = media::FileSizeOf(Path);
  AVFormatContext* Raw = nullptr;
  if (lib::avformat_open_input(&Raw, Path.c_str(), nullptr, nullptr) < 0) return S;
  media::InputContextPtr Ic(Raw);
  if (lib::avformat_find_stream_info(Ic.get(), nullptr) < 0) return S;
  S.Opened = true;
  media::PacketPtr Pkt(lib::av_packet_alloc());
  if (!Pkt) return S;
  while (lib::av_read_frame(Ic.get(), Pkt.get()) >= 0) {
    const AVStream* St = Ic->streams[Pkt->stream_index];
    // pts is used, falling back to dts. The end is (ts + duration) times the time base: pts 1000
    // with duration 512 at 1/12800 gives 0.12 s. A packet without either timestamp counts as 0 and
    // cannot raise the maximum.
    const int64_t Ts = Pkt->pts != AV_NOPTS_VALUE ? Pkt->pts : Pkt->dts;
    const double End = Ts == AV_NOPTS_VALUE ? 0.0 : double(Ts + Pkt->duration) * av_q2d(St->time_base);
    if (St->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      ++S.VideoPackets;
      S.VideoSeconds = std::max(S.VideoSeconds, End);
    } else if (St->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      ++S.AudioPackets;
      S.AudioSeconds = std::max(S.AudioSeconds, End);
    }
    lib::av_packet_unref(Pkt.get());
  }
  return S;
}

bool SameContents(const std::string& A, const std::string& B) {
  std::ifstream Fa(A, std::ios::binary), Fb(B, std::ios::binary);
  if (!Fa || !Fb) return false;
  // The four-iterator form also compares lengths, so a file that is a prefix of the other is not
  // equal.
  return std::equal(std::istreambuf_iterator<char>(Fa), std::istreambuf_iterator<char>(),
                    std::istreambuf_iterator<char>(Fb), std::istreambuf_iterator<char>());
}

int FirstStreamOf(const std::string& Path, int MediaType) {
  AVFormatContext* Raw = nullptr;
  if (lib::avformat_open_input(&Raw, Path.c_str(), nullptr, nullptr) < 0) return -1;
  media::InputContextPtr Ic(Raw);
  for (unsigned i = 0; i < Ic->nb_streams; ++i)
    if (Ic->streams[i]->codecpar->codec_type == MediaType) return int(i);
  return -1;
}

TScratchDir::TScratchDir() {
  // mkdtemp replaces the XXXXXX in place and creates the folder. On failure Path_ stays empty and
  // Valid is false.
  std::string Pattern = (std::filesystem::temp_directory_path() / "tessavid-bench-XXXXXX").string();
  if (mkdtemp(Pattern.data())) Path_ = Pattern;
}

TScratchDir::~TScratchDir() {
  std::error_code Ignored;
  // The error_code overload keeps the destructor from throwing.
  if (!Path_.empty()) std::filesystem::remove_all(Path_, Ignored);
}

}  // namespace bench
