// tessavid-bench: how the engine's transcoding compares with a minimal loop over the
// same libraries (speed and peak memory), whether its peak memory stays flat on a ten
// times longer input, and how soon a stop request ends a running job. It prints
// figures and ratios; it passes or fails nothing.
//
//   tessavid-bench --media DIR [--short S] [--long S] [--runs N] [--warmup N]
//                  [--memory-runs N] [--stop-runs N] [--stop-after SECONDS]
//                  [--only speed|memory|stop]... [--baseline-only]
//   tessavid-bench --child engine|baseline INPUT OUTPUT      (one conversion; used for memory)
//
// DIR holds bench720p_<S>s.mp4 for the short and the long length, as written by
// `tessavid-testmedia DIR --bench S`.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "Baseline.h"
#include "EngineRun.h"
#include "Measure.h"
#include "media/Helpers.h"
#include "media/LogLevels.h"
#include "media/MediaLibraries.h"

using namespace bench;

namespace {

struct TSettings {
  std::string MediaDir;
  int ShortSeconds = 3, LongSeconds = 30;
  int Runs = 5, Warmup = 1, MemoryRuns = 3, StopRuns = 5;
  double StopAfter = 1.0;
  std::set<std::string> Only;
  bool BaselineOnly = false;

  bool Wants(const char* Part) const { return Only.empty() || Only.count(Part); }
  std::string Clip(int Seconds) const { return MediaDir + "/bench720p_" + std::to_string(Seconds) + "s.mp4"; }
};

const TProfile Profile;
const char* const Variants[2] = {"engine", "baseline"};

int Usage() {
  std::fprintf(stderr,
               "usage: tessavid-bench --media DIR [--short S] [--long S] [--runs N] [--warmup N]\n"
               "                      [--memory-runs N] [--stop-runs N] [--stop-after SECONDS]\n"
               "                      [--only speed|memory|stop]... [--baseline-only]\n"
               "       tessavid-bench --child engine|baseline INPUT OUTPUT\n");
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

// One conversion of the profile by Variant ("engine" or "baseline"); false with Error.
bool Convert(const std::string& Variant, const std::string& Input, const std::string& Output, std::string& Error) {
  if (Variant == "engine") return RunEngine({Input, Output, {}, Profile.EngineOptions()}, Error);
  return RunBaseline(Input, Output, Profile, Error);
}

int ChildMain(int Argc, char** Argv) {
  if (Argc != 5 || (std::strcmp(Argv[2], "engine") && std::strcmp(Argv[2], "baseline"))) return Usage();
  if (!LoadLibraries()) return 1;
  std::string Error;
  if (Convert(Argv[2], Argv[3], Argv[4], Error)) return 0;
  std::fprintf(stderr, "%s: %s\n", Argv[2], Error.c_str());
  return 1;
}

std::string FirstLine(const std::string& Text) { return Text.substr(0, Text.find('\n')); }

// ---- 1. speed ----

struct TTiming {
  std::vector<double> Wall, Cpu;
};

std::string TimingCell(double Wall, double Cpu) { return media::Format("%8.2f %8.2f", Wall, Cpu); }
const char* const NoCell = "       -        -";

bool TimeOne(int Variant, const std::string& Input, const std::string& Output, TTiming* Into) {
  std::string Error;
  const double W0 = WallSeconds(), C0 = ThreadCpuSeconds();
  const bool Ok = Convert(Variants[Variant], Input, Output, Error);
  const double W1 = WallSeconds(), C1 = ThreadCpuSeconds();
  if (!Ok) {
    std::printf("   %s failed: %s\n", Variants[Variant], Error.c_str());
    return false;
  }
  if (Into) {
    Into->Wall.push_back(W1 - W0);
    Into->Cpu.push_back(C1 - C0);
  }
  return true;
}

void PrintOutput(const char* Name, const std::string& Path) {
  const TOutputSummary S = Summarise(Path);
  if (!S.Opened) {
    std::printf("   %-8s output cannot be read back (%s)\n", Name, Path.c_str());
    return;
  }
  std::printf("   %-8s output %8.1f KiB; video %5d packets to %7.3f s; audio %5d packets to %7.3f s\n", Name,
              double(S.Bytes) / 1024, S.VideoPackets, S.VideoSeconds, S.AudioPackets, S.AudioSeconds);
}

void SpeedSection(const TSettings& Set, const TScratchDir& Dir) {
  const std::string Input = Set.Clip(Set.LongSeconds);
  const std::string Outputs[2] = {Dir.File("engine" + Profile.Extension), Dir.File("baseline" + Profile.Extension)};
  std::printf("\n== 1. Speed\n   %s -> %s\n", Input.c_str(), Profile.Describe().c_str());
  std::printf("   %d timed runs per side in alternating order (engine first on odd runs), after %d untimed\n"
              "   run(s) each; wall = elapsed seconds, cpu = CPU seconds of the converting thread\n",
              Set.Runs, Set.Warmup);

  bool Active[2] = {!Set.BaselineOnly, true};
  for (int w = 0; w < Set.Warmup; ++w)
    for (int v = 0; v < 2; ++v)
      if (Active[v]) Active[v] = TimeOne(v, Input, Outputs[v], nullptr);

  TTiming T[2];
  std::printf("\n   run |  engine: wall      cpu | baseline: wall      cpu\n");
  for (int r = 0; r < Set.Runs; ++r) {
    for (int k = 0; k < 2; ++k) {
      const int v = r % 2 == 0 ? k : 1 - k;
      if (Active[v]) Active[v] = TimeOne(v, Input, Outputs[v], &T[v]);
    }
    std::string Cells[2];
    for (int v = 0; v < 2; ++v)
      Cells[v] = T[v].Wall.size() > size_t(r) ? TimingCell(T[v].Wall[size_t(r)], T[v].Cpu[size_t(r)]) : NoCell;
    std::printf("   %3d |     %s |     %s\n", r + 1, Cells[0].c_str(), Cells[1].c_str());
  }
  std::string Medians[2];
  for (int v = 0; v < 2; ++v)
    Medians[v] = T[v].Wall.empty() ? NoCell : TimingCell(Median(T[v].Wall), Median(T[v].Cpu));
  std::printf("   med |     %s |     %s\n\n", Medians[0].c_str(), Medians[1].c_str());
  if (!T[0].Wall.empty() && !T[1].Wall.empty())
    std::printf("   ratio engine/baseline of the medians: wall %.3f, cpu %.3f   (target: at most 1.03)\n\n",
                Median(T[0].Wall) / Median(T[1].Wall), Median(T[0].Cpu) / Median(T[1].Cpu));
  else
    std::printf("   ratio engine/baseline: not measured\n\n");
  for (int v = 0; v < 2; ++v)
    if (!T[v].Wall.empty()) PrintOutput(Variants[v], Outputs[v]);
  if (!T[0].Wall.empty() && !T[1].Wall.empty())
    std::printf("   the two outputs are %s\n", SameContents(Outputs[0], Outputs[1]) ? "byte-identical" : "different");
}

// ---- 2. memory ----

// Median peak resident memory (KiB) of Runs child conversions; 0 when one failed.
long PeakMemory(int Variant, const std::string& Input, const std::string& Output, int Runs) {
  std::vector<double> Peaks;
  for (int r = 0; r < Runs; ++r) {
    const TChildResult C = RunSelf({"--child", Variants[Variant], Input, Output});
    if (C.ExitCode != 0) {
      std::printf("   %s on %s: the child process failed (exit %d)\n", Variants[Variant], Input.c_str(), C.ExitCode);
      return 0;
    }
    Peaks.push_back(double(C.MaxRssKiB));
  }
  return long(Median(Peaks));
}

void MemorySection(const TSettings& Set, const TScratchDir& Dir) {
  std::printf("\n== 2. Peak resident memory (ru_maxrss of a child process per conversion, median of %d)\n",
              Set.MemoryRuns);
  std::printf("   same conversion as in 1; clips of %d s and %d s\n\n", Set.ShortSeconds, Set.LongSeconds);
  std::printf("   side     | %5d s clip (MiB) | %5d s clip (MiB) | growth\n", Set.ShortSeconds, Set.LongSeconds);
  long Peaks[2][2] = {};
  for (int v = Set.BaselineOnly ? 1 : 0; v < 2; ++v) {
    const int Lengths[2] = {Set.ShortSeconds, Set.LongSeconds};
    for (int l = 0; l < 2; ++l)
      Peaks[v][l] = PeakMemory(v, Set.Clip(Lengths[l]), Dir.File(std::string("memory-") + Variants[v] + Profile.Extension),
                               Set.MemoryRuns);
    if (!Peaks[v][0] || !Peaks[v][1]) continue;
    std::printf("   %-8s | %17.1f | %17.1f | %+6.1f %%\n", Variants[v], Peaks[v][0] / 1024.0, Peaks[v][1] / 1024.0,
                100.0 * double(Peaks[v][1] - Peaks[v][0]) / double(Peaks[v][0]));
  }
  if (Peaks[0][1] && Peaks[1][1])
    std::printf("\n   engine/baseline peak: %.3f (%d s clip), %.3f (%d s clip); engine growth target: within 10 %%\n",
                double(Peaks[0][0]) / double(Peaks[1][0]), Set.ShortSeconds, double(Peaks[0][1]) / double(Peaks[1][1]),
                Set.LongSeconds);
}

// ---- 3. stop latency ----

struct TStopCase {
  std::string Name;
  TEngineJobSpec Job;
};

std::vector<TStopCase> StopCases(const TSettings& Set, const TScratchDir& Dir) {
  const std::string Input = Set.Clip(Set.LongSeconds);
  const std::string Output = Dir.File("stop" + Profile.Extension);
  const OptionList Base = Profile.EngineOptions();
  auto With = [&](OptionList Extra) {
    OptionList All = Base;
    All.insert(All.end(), Extra.begin(), Extra.end());
    return All;
  };
  std::vector<TStopCase> Cases;
  Cases.push_back({"profile as in 1", {Input, Output, {}, Base}});
  Cases.push_back({"output -r 250 (10 copies of every picture)", {Input, Output, {}, With({{"r", "250"}})}});
  // The video stream's times stretched 200 times: one picture every 8 s, so that at
  // 25 fps with vsync 1 each decoded picture is encoded 200 times in a row. Audio is
  // left out: it would end long before the video and only fill the muxer's queue.
  const int VideoIndex = FirstStreamOf(Input, AVMEDIA_TYPE_VIDEO);
  Cases.push_back({"input itsscale " + std::to_string(VideoIndex) + ":200, vsync 1, an (200 copies of every picture)",
                   {Input, Output, {{"itsscale", std::to_string(VideoIndex) + ":200"}},
                    With({{"vsync", "1"}, {"an", "1"}})}});
  return Cases;
}

void StopSection(const TSettings& Set, const TScratchDir& Dir) {
  std::printf("\n== 3. Stop latency: engine on its worker thread, StopJob after %.1f s, time from the request\n"
              "   to the termination report (flush, trailer and release included); %d runs per case\n\n",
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
      std::printf("\n     median %.1f ms, max %.1f ms   (target: well under 1000 ms)\n", Median(Latencies),
                  *std::max_element(Latencies.begin(), Latencies.end()));
    else
      std::printf("\n");
    if (!Error.empty()) std::printf("     failed: %s\n", FirstLine(Error).c_str());
    // What the last stopped job wrote: the duplicate cases show many more pictures than
    // were decoded in the time before the stop.
    const TOutputSummary S = Summarise(Case.Job.Output);
    if (S.Opened)
      std::printf("     last stopped output: video %d packets to %.2f s, audio %d packets to %.2f s\n", S.VideoPackets,
                  S.VideoSeconds, S.AudioPackets, S.AudioSeconds);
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
      Ok = V && (!std::strcmp(V, "speed") || !std::strcmp(V, "memory") || !std::strcmp(V, "stop"));
      if (Ok) Set.Only.insert(V);
    } else if (A == "--baseline-only") {
      Set.BaselineOnly = true;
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
  std::printf("tessavid-bench: engine (TCustomFFmpeg) against a minimal loop over the same libraries\n");
  if (Set.Wants("speed")) SpeedSection(Set, Dir);
  if (Set.Wants("memory")) MemorySection(Set, Dir);
  if (Set.Wants("stop") && !Set.BaselineOnly) StopSection(Set, Dir);
  std::fflush(stdout);
  return 0;
}
