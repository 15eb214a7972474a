#!/usr/bin/env bash
# The profiles for today's devices against the MP4 MPEG-4 profile: builds tessavid-cli in
# Release in build-bench (the flags of scripts/bench.sh), makes a 1080p H.264 + AAC clip
# (10 s), converts it with profile 0 and with each of the profiles 18 to 29, one after the
# other, and prints each output's size and wall time with their ratios to profile 0's in
# the same run; then converts a 2160p clip (2 s) with profiles 10, 18, 19, 20 and 21 and prints the
# peak resident memory (VmHWM of the tessavid-cli process) of each conversion.
#   BENCH_SECONDS and BENCH_4K_SECONDS set the clip lengths (default 10 and 2);
#   BENCH_PROFILES and BENCH_4K_PROFILES the profiles (default "18 ... 29" and "10 18 19 20 21";
#   profile 0 is always converted first as the reference); BENCH_RUNS the conversions of
#   each (default 1; the reference at least 3, being short): the median time and the
#   highest peak are shown.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

build=build-bench
seconds=${BENCH_SECONDS:-10}
seconds4k=${BENCH_4K_SECONDS:-2}
profiles=${BENCH_PROFILES:-$(seq -s ' ' 18 29)}
profiles4k=${BENCH_4K_PROFILES:-10 18 19 20 21}
runs=${BENCH_RUNS:-1}
# Other builds share the machine and may share this build folder: one build at a time.
lock=/tmp/tessavid-build.lock
flock "$lock" cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DTESSAVID_SANITIZE=OFF -DTESSAVID_GUI=OFF -DTESSAVID_BENCH=ON >/dev/null
flock "$lock" cmake --build "$build" --target tessavid-cli tessavid-testmedia tessavid_data >/dev/null

media="$PWD/$build/bench-media"
"$build/bin/tessavid-testmedia" "$media" --bench "$seconds" 1080 >/dev/null
"$build/bin/tessavid-testmedia" "$media" --bench "$seconds4k" 2160 >/dev/null

exec python3 - "$build/bin/tessavid-cli" "$build/bench-profiles" "$runs" \
  "$media/bench1080p_${seconds}s.mp4" "$profiles" "$media/bench2160p_${seconds4k}s.mp4" "$profiles4k" <<'EOF'
import os, shutil, statistics, subprocess, sys, time

cli, work, runs, clip, profiles, clip4k, profiles4k = sys.argv[1:]
runs = max(1, int(runs))
profiles = [int(p) for p in profiles.split()]
profiles4k = [int(p) for p in profiles4k.split()]
titles = {}
for line in subprocess.run([cli, "--list-profiles"], capture_output=True, text=True, check=True).stdout.splitlines():
    number, _, title = line.lstrip("* ").partition(": ")
    titles[int(number)] = title

def convert(profile, source):
    """Wall time in s, output size in bytes, peak resident memory in MiB, error text."""
    folder = os.path.join(work, "%s-%d" % (os.path.basename(source), profile))
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    log = open(folder + ".log", "w+")
    start = time.monotonic()
    child = subprocess.Popen([cli, "-q", "--overwrite", "-p", str(profile), "--output-folder", folder, source],
                             stderr=log)
    peak_kib = 0
    # VmHWM only grows, so the last reading before the end holds the peak.
    while child.poll() is None:
        try:
            with open("/proc/%d/status" % child.pid) as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        peak_kib = max(peak_kib, int(line.split()[1]))
        except (FileNotFoundError, ProcessLookupError):
            pass
        time.sleep(0.02)
    seconds = time.monotonic() - start
    log.seek(0)
    error = log.read().strip()
    log.close()
    os.remove(folder + ".log")
    outputs = os.listdir(folder)
    size = sum(os.path.getsize(os.path.join(folder, n)) for n in outputs)
    shutil.rmtree(folder, ignore_errors=True)
    if child.returncode != 0 or len(outputs) != 1:
        return seconds, size, peak_kib / 1024.0, error or "exit %d, %d outputs" % (child.returncode, len(outputs))
    return seconds, size, peak_kib / 1024.0, None

def measure(profile, source, count):
    """convert() COUNT times: the median time, the last size, the highest peak."""
    results = []
    for _ in range(count):
        result = convert(profile, source)
        if result[3]:
            return result
        results.append(result)
    return (statistics.median(r[0] for r in results), results[-1][1], max(r[2] for r in results), None)

failed = 0
print("%d CPUs for the conversions; load average before: %.2f %.2f %.2f"
      % ((len(os.sched_getaffinity(0)),) + os.getloadavg()))
print("\n%s, profile 0 and the new profiles, one after the other:" % os.path.basename(clip))
print("%3s %-48s %10s %6s %8s %6s %9s" % ("#", "profile", "size KiB", "/ p0", "time s", "/ p0", "peak MiB"))
reference = None
for profile in [0] + [p for p in profiles if p != 0]:
    seconds, size, peak, error = measure(profile, clip, max(runs, 3) if profile == 0 else runs)
    if error:
        failed += 1
        print("%3d %-48s failed: %s" % (profile, titles.get(profile, "?")[:48], error))
        continue
    if profile == 0:
        reference = (size, seconds)
    ratios = ("%6.2f" % (size / reference[0]), "%6.2f" % (seconds / reference[1])) if reference else ("-", "-")
    print("%3d %-48s %10.0f %6s %8.1f %6s %9.1f" % (profile, titles.get(profile, "?")[:48], size / 1024.0,
                                                    ratios[0], seconds, ratios[1], peak))
print("\n%s, peak resident memory of the conversion:" % os.path.basename(clip4k))
for profile in profiles4k:
    seconds, size, peak, error = measure(profile, clip4k, runs)
    if error:
        failed += 1
        print("%3d %-48s failed: %s" % (profile, titles.get(profile, "?")[:48], error))
        continue
    print("%3d %-48s %9.1f MiB peak, %6.1f s, %10.0f KiB" % (profile, titles.get(profile, "?")[:48], peak,
                                                             seconds, size / 1024.0))
print("\nload average after: %.2f %.2f %.2f" % os.getloadavg())
sys.exit(1 if failed else 0)
EOF
