// tessavid-bench: how fast the engine converts, in its threaded and its single-thread
// form, against a floor measured in the same run (demux, decode, scale, encode with one
// thread and no muxing) for three targets; whether its peak memory stays flat on a ten
// times longer input; how soon a stop request ends a running job; and whether two
// conversions at once still pay. It prints figures and ratios; it passes or fails nothing.
//
//   tessavid-bench --media DIR [--short S] [--long S] [--runs N] [--warmup N]
//                  [--memory-runs N] [--stop-runs N] [--stop-after SECONDS]
//                  [--only speed|memory|stop|parallel]... [--target NAME]...
//   tessavid-bench --child floor|decode|baseline|engine|engine1|codecs TARGET INPUT OUTPUT [PEAKFILE]
//                  (one conversion; used for memory and by callgrind; PEAKFILE receives
//                  the process's own peak resident memory in KiB)
//
// DIR holds bench720p_<S>s.mp4 for the short and the long length, as written by
// `tessavid-testmedia DIR --bench S`.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Baseline.h"
#include "EngineRun.h"
#include "Measure.h"
#include "engine/CodecThreads.h"
#include "media/Helpers.h"
#include "media/LogLevels.h"
#include "media/MediaLibraries.h"

using namespace bench;

namespace {

struct TSettings {
  std::string MediaDir;
  int ShortSeconds = 2, LongSeconds = 20;
  int Runs = 5, Warmup = 0, MemoryRuns = 1, StopRuns = 3;
  double StopAfter = 1.0;
  std::set<std::string> Only, OnlyTargets;

  bool Wants(const char* Part) const { return Only.empty() || Only.count(Part); }
  std::string Clip(int Seconds) const { return MediaDir + "/bench720p_" + std::to_string(Seconds) + "s.mp4"; }
  std::vector<const TProfile*> ChosenTargets() const {
    std::vector<const TProfile*> List;
    for (const TProfile& P : Targets())
      if (OnlyTargets.empty() || OnlyTargets.count(P.Name)) List.push_back(&P);
    return List;
  }
};

// The sides of the speed table: the floor; the floor's reading and decoding alone (how
// much of it a second stage could overlap); the engine on one thread (one loop, one
// thread per codec); with codec threads in one loop; and threaded as it runs by default
// (codec threads, stages). "baseline" (the floor that also muxes) is for --child.
enum TVariant { vFloor, vDecode, vEngine1, vCodecs, vEngine, vBaseline };
constexpr int SpeedVariants = 5;
const char* const VariantNames[] = {"floor", "decode", "engine1", "codecs", "engine", "baseline"};
const char* const VariantTitles[] = {"floor (1 thread, no mux)", "floor's decoding alone", "engine, single thread",
                                     "engine, codec threads only", "engine, threaded", "baseline (1 thread, muxed)"};

int Usage() {
  std::fprintf(stderr,
               "usage: tessavid-bench --media DIR [--short S] [--long S] [--runs N] [--warmup N]\n"
               "                      [--memory-runs N] [--stop-runs N] [--stop-after SECONDS]\n"
               "                      [--only speed|memory|stop|parallel]... [--target mpeg4|mpeg2|h264]...\n"
               "       tessavid-bench --child floor|decode|baseline|engine|engine1|codecs TARGET INPUT OUTPUT\n");
  return 2;
}

bool LoadLibraries() {
  if (!LoadMediaLibraries(media::LibraryFolder(), true)) {
    std::fprintf(stderr, "cannot load the media libraries: %s\n", MediaLibraryError().c_str());
    return false;
  }
  media::SetLibraryLogLevel(-1);  // the libraries' own lines stay out of the figures
  return true;
}

TEngineJobSpec EngineJob(const TProfile& P, const std::string& Input, const std::string& Output, int Variant) {
  TEngineJobSpec Job{Input, Output, {}, P.EngineOptions()};
  Job.CodecThreads = Variant == vEngine1 ? 1 : 0;
  Job.Staged = Variant == vEngine ? -1 : 0;  // the default conversion's own choice
  return Job;
}

// One conversion of P by Variant; false with Error.
bool Convert(int Variant, const TProfile& P, const std::string& Input, const std::string& Output,
             std::string& Error, std::vector<TStageTimes>* Stages = nullptr) {
  switch (Variant) {
    case vFloor:
      return RunBaseline(Input, Output, P, false, Error);
    case vDecode:
      return RunBaseline(Input, Output, P, false, Error, true);
    case vBaseline:
      return RunBaseline(Input, Output, P, true, Error);
    default:
      return RunEngine(EngineJob(P, Input, Output, Variant), Error, Stages);
  }
}

// The peak resident memory of this process image (VmHWM), KiB; 0 when unknown. Unlike
// the rusage a parent sees, it does not count the parent's memory that a spawned child
// shared before its exec.
long OwnPeakKiB() {
  std::FILE* Status = std::fopen("/proc/self/status", "r");
  if (!Status) return 0;
  char Line[256];
  long Peak = 0;
  while (std::fgets(Line, sizeof Line, Status))
    if (std::sscanf(Line, "VmHWM: %ld kB", &Peak) == 1) break;
  std::fclose(Status);
  return Peak;
}

int ChildMain(int Argc, char** Argv) {
  if (Argc != 6 && Argc != 7) return Usage();
  int Variant = -1;
  for (int v = 0; v <= vBaseline; ++v)
    if (!std::strcmp(Argv[2], VariantNames[v])) Variant = v;
  const TProfile* Target = nullptr;
  for (const TProfile& P : Targets())
    if (P.Name == Argv[3]) Target = &P;
  if (Variant < 0 || !Target) return Usage();
  if (!LoadLibraries()) return 1;
  std::string Error;
  if (!Convert(Variant, *Target, Argv[4], Argv[5], Error)) {
    std::fprintf(stderr, "%s: %s\n", Argv[2], Error.c_str());
    return 1;
  }
  if (Argc == 7)
    if (std::FILE* Out = std::fopen(Argv[6], "w")) {
      std::fprintf(Out, "%ld\n", OwnPeakKiB());
      std::fclose(Out);
    }
  return 0;
}

std::string FirstLine(const std::string& Text) { return Text.substr(0, Text.find('\n')); }

// ---- 1. speed ----

// One timed conversion: wall seconds, CPU seconds of the whole process (every thread),
// and for the engine where its stages spent their time.
struct TRun {
  double Wall = 0, Cpu = 0;
  std::vector<TStageTimes> Stages;
};

bool TimeOne(int Variant, const TProfile& P, const std::string& Input, const std::string& Output,
             std::vector<TRun>* Into) {
  std::string Error;
  TRun Run;
  const double C0 = ProcessCpuSeconds(), W0 = WallSeconds();
  const bool Ok = Convert(Variant, P, Input, Output, Error, &Run.Stages);
  Run.Wall = WallSeconds() - W0;
  Run.Cpu = ProcessCpuSeconds() - C0;
  if (!Ok) {
    std::printf("   %s failed: %s\n", VariantNames[Variant], FirstLine(Error).c_str());
    return false;
  }
  if (Into) Into->push_back(std::move(Run));
  return true;
}

double MedianOf(const std::vector<TRun>& Runs, double TRun::*Field) {
  std::vector<double> V;
  for (const TRun& R : Runs) V.push_back(R.*Field);
  return Median(V);
}

// The median of each stage's working and waiting times over the runs (stages by name,
// in the order of the first run).
void PrintStages(const std::vector<TRun>& Runs) {
  if (Runs.empty()) return;
  for (const TStageTimes& First : Runs.front().Stages) {
    std::vector<double> Work, Full, Empty;
    for (const TRun& R : Runs)
      for (const TStageTimes& S : R.Stages)
        if (S.Name == First.Name) {
          Work.push_back(S.Working);
          Full.push_back(S.WaitingFull);
          Empty.push_back(S.WaitingEmpty);
        }
    std::printf("       stage %-14s working %6.2f s   waiting on a full queue %6.2f s   on an empty one %6.2f s\n",
                First.Name.c_str(), Median(Work), Median(Full), Median(Empty));
  }
}

struct TSpeedRow {
  std::string Target;
  double Floor = 0, Overlap = 0, Ratio[SpeedVariants] = {}, Busy = 0, LoadBefore = 0, LoadAfter = 0;
};

void SpeedSection(const TSettings& Set, const TScratchDir& Dir) {
  const std::string Input = Set.Clip(Set.LongSeconds);
  const int Cpus = engine_threads::AvailableCpus();
  std::printf("\n== 1. Speed: %s, %d CPUs available to the process\n", Input.c_str(), Cpus);
  std::printf("   %d timed rounds, each side once per round in rotating order, after %d untimed round(s);\n"
              "   wall seconds, median; ratios to the floor of the same run; busy: CPU seconds of the process\n"
              "   per wall second (goals on 2 CPUs: threaded <= 0.60 mpeg4, <= 0.62 mpeg2 and h264, busy >= 1.8;\n"
              "   on one CPU every engine side <= 1.05)\n",
              Set.Runs, Set.Warmup);
  std::vector<TSpeedRow> Rows;
  for (const TProfile* P : Set.ChosenTargets()) {
    std::printf("\n   %s: %s\n", P->Name.c_str(), P->Describe().c_str());
    TSpeedRow Row;
    Row.Target = P->Name;
    Row.LoadBefore = LoadAverage();
    std::string Outputs[SpeedVariants];
    for (int v = 0; v < SpeedVariants; ++v)
      Outputs[v] = Dir.File(std::string("speed-") + VariantNames[v] + P->Extension);
    bool Active[SpeedVariants] = {true, true, true, true, true};
    for (int w = 0; w < Set.Warmup; ++w)
      for (int v = 0; v < SpeedVariants; ++v)
        if (Active[v]) Active[v] = TimeOne(v, *P, Input, Outputs[v], nullptr);
    std::vector<TRun> T[SpeedVariants];
    for (int r = 0; r < Set.Runs; ++r)
      for (int k = 0; k < SpeedVariants; ++k) {
        const int v = (k + r) % SpeedVariants;
        if (Active[v]) Active[v] = TimeOne(v, *P, Input, Outputs[v], &T[v]);
      }
    Row.LoadAfter = LoadAverage();
    const double Floor = T[vFloor].empty() ? 0 : MedianOf(T[vFloor], &TRun::Wall);
    for (int v = 0; v < SpeedVariants; ++v) {
      std::printf("     %-27s", VariantTitles[v]);
      for (const TRun& R : T[v]) std::printf(" %6.2f", R.Wall);
      if (T[v].empty()) {
        std::printf("  not measured\n");
        continue;
      }
      const double Wall = MedianOf(T[v], &TRun::Wall), Busy = MedianOf(T[v], &TRun::Cpu) / Wall;
      std::printf("   median %6.2f s   busy %.2f", Wall, Busy);
      if (v > 0 && Floor > 0) {
        Row.Ratio[v] = Wall / Floor;
        std::printf("   ratio %.2f", Row.Ratio[v]);
      }
      std::printf("\n");
      if (v == vEngine) Row.Busy = Busy;
      if (v >= vEngine1) PrintStages(T[v]);
    }
    if (Floor > 0 && !T[vDecode].empty()) {
      // Two stages can at best run the floor in the time of its larger side.
      const double Decode = MedianOf(T[vDecode], &TRun::Wall);
      Row.Floor = Floor;
      Row.Overlap = std::max(Decode, Floor - Decode) / Floor;
      std::printf("     floor's overlap (decoding and the rest apart, the larger side): %.2f\n", Row.Overlap);
    }
    if (!T[vEngine1].empty() && !T[vEngine].empty())
      std::printf("     threaded/single-thread engine: %.2f\n",
                  MedianOf(T[vEngine], &TRun::Wall) / MedianOf(T[vEngine1], &TRun::Wall));
    // The threaded conversion must not change what is written.
    if (!T[vCodecs].empty() && !T[vEngine].empty())
      std::printf("     codec threads only and threaded outputs are %s\n",
                  SameContents(Outputs[vCodecs], Outputs[vEngine]) ? "byte-identical" : "different");
    Rows.push_back(Row);
  }
  std::printf("\n   summary, %d CPUs, median of %d rounds (ratios to the floor of the same run)\n"
              "   | target | floor s | floor overlap | engine, one thread | codec threads only | threaded | busy "
              "(threaded) | load average before, after |\n",
              Cpus, Set.Runs);
  for (const TSpeedRow& R : Rows)
    std::printf("   | %s | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.1f, %.1f |\n", R.Target.c_str(), R.Floor,
                R.Overlap, R.Ratio[vEngine1], R.Ratio[vCodecs], R.Ratio[vEngine], R.Busy, R.LoadBefore,
                R.LoadAfter);
}

// ---- 2. memory ----

// Median peak resident memory (KiB) of Runs child conversions; 0 when one failed.
long PeakMemory(int Variant, const TProfile& P, const std::string& Input, const std::string& Output,
                const std::string& PeakFile, int Runs) {
  std::vector<double> Peaks;
  for (int r = 0; r < Runs; ++r) {
    std::remove(PeakFile.c_str());
    const TChildResult C = RunSelf({"--child", VariantNames[Variant], P.Name, Input, Output, PeakFile});
    if (C.ExitCode != 0) {
      std::printf("   %s %s on %s: the child process failed (exit %d)\n", VariantNames[Variant], P.Name.c_str(),
                  Input.c_str(), C.ExitCode);
      return 0;
    }
    long Own = 0;
    if (std::FILE* In = std::fopen(PeakFile.c_str(), "r")) {
      if (std::fscanf(In, "%ld", &Own) != 1) Own = 0;
      std::fclose(In);
    }
    Peaks.push_back(double(Own > 0 ? Own : C.MaxRssKiB));
  }
  return long(Median(Peaks));
}

void MemorySection(const TSettings& Set, const TScratchDir& Dir) {
  std::printf("\n== 2. Peak resident memory (VmHWM of a child process per conversion, median of %d)\n",
              Set.MemoryRuns);
  std::printf("   clips of %d s and %d s; goals: flat between the two, threaded within +10 %% of single thread\n\n",
              Set.ShortSeconds, Set.LongSeconds);
  std::printf("   target side     | %5d s clip (MiB) | %5d s clip (MiB) | growth\n", Set.ShortSeconds,
              Set.LongSeconds);
  for (const TProfile* P : Set.ChosenTargets()) {
    long Peaks[2][2] = {};
    const int Sides[2] = {vEngine1, vEngine};
    for (int s = 0; s < 2; ++s) {
      const int Lengths[2] = {Set.ShortSeconds, Set.LongSeconds};
      for (int l = 0; l < 2; ++l)
        Peaks[s][l] = PeakMemory(Sides[s], *P, Set.Clip(Lengths[l]), Dir.File("memory" + P->Extension),
                                 Dir.File("peak.txt"), Set.MemoryRuns);
      if (!Peaks[s][0] || !Peaks[s][1]) continue;
      std::printf("   %-6s %-8s | %17.1f | %17.1f | %+6.1f %%\n", P->Name.c_str(), VariantNames[Sides[s]],
                  Peaks[s][0] / 1024.0, Peaks[s][1] / 1024.0,
                  100.0 * double(Peaks[s][1] - Peaks[s][0]) / double(Peaks[s][0]));
    }
    if (Peaks[0][1] && Peaks[1][1])
      std::printf("   %-6s threaded/single-thread peak on the long clip: %+.1f %%\n", P->Name.c_str(),
                  100.0 * (double(Peaks[1][1]) / double(Peaks[0][1]) - 1));
  }
}

// ---- 3. stop latency ----

struct TStopCase {
  std::string Name;
  TEngineJobSpec Job;
};

std::vector<TStopCase> StopCases(const TSettings& Set, const TScratchDir& Dir) {
  const std::string Input = Set.Clip(Set.LongSeconds);
  std::vector<TStopCase> Cases;
  for (const TProfile* P : Set.ChosenTargets())
    Cases.push_back({P->Name + ", threaded", EngineJob(*P, Input, Dir.File("stop" + P->Extension), vEngine)});
  // Long runs of duplicated pictures: the stop is seen between two of them.
  const TProfile& P = Targets().front();
  const std::string Output = Dir.File("stop-dup" + P.Extension);
  TEngineJobSpec Dup = EngineJob(P, Input, Output, vEngine);
  Dup.OutputOptions.push_back({"r", "250"});
  Cases.push_back({P.Name + ", output -r 250 (10 copies of every picture)", Dup});
  // The video stream's times stretched 200 times: one picture every 8 s, so that at
  // 25 fps with vsync 1 each decoded picture is encoded 200 times in a row. Audio is
  // left out: it would end long before the video and only fill the muxer's queue.
  const int VideoIndex = FirstStreamOf(Input, AVMEDIA_TYPE_VIDEO);
  TEngineJobSpec Stretched = EngineJob(P, Input, Output, vEngine);
  Stretched.InputOptions = {{"itsscale", std::to_string(VideoIndex) + ":200"}};
  Stretched.OutputOptions.push_back({"vsync", "1"});
  Stretched.OutputOptions.push_back({"an", "1"});
  Cases.push_back({P.Name + ", input itsscale " + std::to_string(VideoIndex) +
                       ":200, vsync 1, an (200 copies of every picture)",
                   Stretched});
  return Cases;
}

void StopSection(const TSettings& Set, const TScratchDir& Dir) {
  std::printf("\n== 3. Stop latency: engine on its worker thread, StopJob after %.1f s, time from the request\n"
              "   to the termination report (trailer and release included); %d runs per case; goal 100 ms\n\n",
              Set.StopAfter, Set.StopRuns);
  for (const TStopCase& Case : StopCases(Set, Dir)) {
    std::vector<double> Latencies;
    std::string Error;
    for (int r = 0; r < Set.StopRuns && Error.empty(); ++r) {
      const double L = MeasureStopLatency(Case.Job, Set.StopAfter, Error);
      if (L >= 0) Latencies.push_back(L * 1000);
    }
    std::printf("   %s\n     runs (ms):", Case.Name.c_str());
    for (double L : Latencies) std::printf(" %.1f", L);
    if (!Latencies.empty())
      std::printf("\n     median %.1f ms, max %.1f ms\n", Median(Latencies),
                  *std::max_element(Latencies.begin(), Latencies.end()));
    else
      std::printf("\n");
    if (!Error.empty()) std::printf("     failed: %s\n", FirstLine(Error).c_str());
    const TOutputSummary S = Summarise(Case.Job.Output);
    if (S.Opened)
      std::printf("     last stopped output: video %d packets to %.2f s, audio %d packets to %.2f s\n", S.VideoPackets,
                  S.VideoSeconds, S.AudioPackets, S.AudioSeconds);
  }
}

// ---- 4. two conversions at once ----

// Two conversions of P, one after the other (each with the CPUs to itself) or side by
// side (each with its share); wall seconds of the pair, negative on a failure.
double ConvertPair(const TProfile& P, const std::string& Input, const TScratchDir& Dir, bool AtOnce) {
  TEngineJobSpec Jobs[2] = {EngineJob(P, Input, Dir.File("pair0" + P.Extension), vEngine),
                            EngineJob(P, Input, Dir.File("pair1" + P.Extension), vEngine)};
  bool Ok[2] = {false, false};
  std::string Errors[2];
  const double W0 = WallSeconds();
  if (AtOnce) {
    for (TEngineJobSpec& J : Jobs) J.ConversionsAtOnce = 2;
    std::thread Other([&] { Ok[1] = RunEngine(Jobs[1], Errors[1]); });
    Ok[0] = RunEngine(Jobs[0], Errors[0]);
    Other.join();
  } else {
    for (int i = 0; i < 2; ++i) Ok[i] = RunEngine(Jobs[i], Errors[i]);
  }
  const double W1 = WallSeconds();
  for (int i = 0; i < 2; ++i)
    if (!Ok[i]) {
      std::printf("   failed: %s\n", FirstLine(Errors[i]).c_str());
      return -1;
    }
  return W1 - W0;
}

void ParallelSection(const TSettings& Set, const TScratchDir& Dir) {
  const std::string Input = Set.Clip(Set.LongSeconds);
  std::printf("\n== 4. Two conversions at once (-j 2) against one after the other (-j 1), threaded engine;\n"
              "   wall seconds for the pair, %d runs each\n\n",
              Set.Runs);
  for (const TProfile* P : Set.ChosenTargets()) {
    std::vector<double> T[2];
    for (int r = 0; r < Set.Runs; ++r)
      for (int k = 0; k < 2; ++k) {
        const int v = (k + r) % 2;
        const double W = ConvertPair(*P, Input, Dir, v == 1);
        if (W > 0) T[v].push_back(W);
      }
    if (T[0].empty() || T[1].empty()) continue;
    std::printf("   %-6s -j 1: %7.2f s   -j 2: %7.2f s   ratio %.2f\n", P->Name.c_str(), Median(T[0]), Median(T[1]),
                Median(T[1]) / Median(T[0]));
  }
}

bool ParseArguments(int Argc, char** Argv, TSettings& Set) {
  for (int i = 1; i < Argc; ++i) {
    const std::string A = Argv[i];
    auto Next = [&]() -> const char* { return i + 1 < Argc ? Argv[++i] : nullptr; };
    auto Count = [&](int& Into, int Min) {
      const char* V = Next();
      Into = V ? std::atoi(V) : 0;
      return Into >= Min;
    };
    bool Ok = true;
    if (A == "--media") {
      const char* V = Next();
      Ok = V != nullptr;
      if (V) Set.MediaDir = V;
    } else if (A == "--short") {
      Ok = Count(Set.ShortSeconds, 1);
    } else if (A == "--long") {
      Ok = Count(Set.LongSeconds, 1);
    } else if (A == "--runs") {
      Ok = Count(Set.Runs, 1);
    } else if (A == "--warmup") {
      Ok = Count(Set.Warmup, 0);
    } else if (A == "--memory-runs") {
      Ok = Count(Set.MemoryRuns, 1);
    } else if (A == "--stop-runs") {
      Ok = Count(Set.StopRuns, 1);
    } else if (A == "--stop-after") {
      const char* V = Next();
      Set.StopAfter = V ? std::atof(V) : 0;
      Ok = Set.StopAfter > 0;
    } else if (A == "--only") {
      const char* V = Next();
      Ok = V && (!std::strcmp(V, "speed") || !std::strcmp(V, "memory") || !std::strcmp(V, "stop") ||
                 !std::strcmp(V, "parallel"));
      if (Ok) Set.Only.insert(V);
    } else if (A == "--target") {
      const char* V = Next();
      Ok = V && std::any_of(Targets().begin(), Targets().end(), [&](const TProfile& P) { return P.Name == V; });
      if (Ok) Set.OnlyTargets.insert(V);
    } else {
      Ok = false;
    }
    if (!Ok) return false;
  }
  return !Set.MediaDir.empty();
}

}  // namespace

int main(int Argc, char** Argv) {
  if (Argc > 1 && !std::strcmp(Argv[1], "--child")) return ChildMain(Argc, Argv);
  TSettings Set;
  if (!ParseArguments(Argc, Argv, Set)) return Usage();
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures appear as they are measured
  for (int Seconds : {Set.ShortSeconds, Set.LongSeconds})
    if (media::FileSizeOf(Set.Clip(Seconds)) <= 0) {
      std::fprintf(stderr, "missing %s: make it with tessavid-testmedia %s --bench %d\n", Set.Clip(Seconds).c_str(),
                   Set.MediaDir.c_str(), Seconds);
      return 1;
    }
  if (!LoadLibraries()) return 1;
  TScratchDir Dir;
  if (!Dir.Valid()) {
    std::fprintf(stderr, "cannot make a scratch folder\n");
    return 1;
  }
  std::printf("tessavid-bench: engine (TCustomFFmpeg) against a single-threaded floor over the same libraries\n");
  if (Set.Wants("speed")) SpeedSection(Set, Dir);
  if (Set.Wants("memory")) MemorySection(Set, Dir);
  if (Set.Wants("stop")) StopSection(Set, Dir);
  if (Set.Wants("parallel")) ParallelSection(Set, Dir);
  std::fflush(stdout);
  return 0;
}
