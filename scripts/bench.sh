#!/usr/bin/env bash
# Builds the transcoding benchmark in Release (-O2, no sanitizers) in build-bench, makes
# its 720p clips (a short and a ten times longer one) and runs it: the threaded and the
# single-thread engine against a single-threaded floor for three targets (median of five
# interleaved rounds by default; with the floor's overlap, the CPU seconds per wall second
# and each stage's time working and waiting on its queues), peak memory, stop latency per
# target, and two conversions at once. Arguments go to tessavid-bench, e.g.
# `scripts/bench.sh --only speed --target h264 --runs 7`; one CPU: `taskset -c 0 scripts/bench.sh`.
#   scripts/bench.sh --callgrind   counts the instructions of one conversion of the short
#                                  clip (MPEG-4 target) by the single-thread engine and the
#                                  muxing baseline under callgrind instead (a figure that
#                                  the load of a shared machine does not move); the profiles
#                                  stay in build-bench/callgrind.engine1 and .baseline.
# BENCH_SHORT and BENCH_LONG set the clip lengths in seconds (default 2 and 20).
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-bench
short=${BENCH_SHORT:-2}
long=${BENCH_LONG:-20}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DTESSAVID_SANITIZE=OFF -DTESSAVID_GUI=OFF -DTESSAVID_BENCH=ON >/dev/null
cmake --build "$build" --target tessavid-bench tessavid-testmedia

media="$PWD/$build/bench-media"
for seconds in "$short" "$long"; do
  "$build/bin/tessavid-testmedia" "$media" --bench "$seconds"
done

if [[ "${1:-}" == "--callgrind" ]]; then
  clip="$media/bench720p_${short}s.mp4"
  declare -A counted
  for side in engine1 baseline; do
    out="$build/callgrind.$side"
    valgrind --tool=callgrind --callgrind-out-file="$out" \
      "$build/bin/tessavid-bench" --child "$side" mpeg4 "$clip" "$build/callgrind-$side.mp4" 2>"$out.log"
    counted[$side]=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$out.log")
    printf '%-8s %15s instructions (whole process: loading, setup, conversion)\n' "$side" "${counted[$side]}"
  done
  awk -v e="${counted[engine1]}" -v b="${counted[baseline]}" \
    'BEGIN { printf "ratio engine/baseline: %.4f (%+.0f instructions)\n", e / b, e - b }'
  cmp -s "$build/callgrind-engine1.mp4" "$build/callgrind-baseline.mp4" &&
    echo "the two outputs are byte-identical" || echo "the two outputs differ"
  exit 0
fi
exec "$build/bin/tessavid-bench" --media "$media" --short "$short" --long "$long" "$@"
