#!/usr/bin/env bash
# scripts/fuzz.sh TARGET [SECONDS] [LIBFUZZER-FLAG...]
#
# Builds one fuzz target (fuzz/) with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz/, and fuzzes it for SECONDS (default 60) in
# one process, starting from its committed seeds (fuzz/corpus/TARGET). The inputs the
# fuzzer adds go to build-fuzz/corpus/TARGET (kept between runs, never committed); an
# input that crashes, leaks, hangs or breaks a check is written to
# build-fuzz/findings/TARGET/ and ends the run with a failure. Further flags go to
# libFuzzer as they are (-help=1 lists them).
# Targets: settings profiles arguments option_check engine_options probe
set -euo pipefail
cd "$(dirname "$0")/.."

targets=(settings profiles arguments option_check engine_options probe)
usage() {
  echo "usage: scripts/fuzz.sh TARGET [SECONDS] [LIBFUZZER-FLAG...]; TARGET is one of: ${targets[*]}" >&2
  exit 2
}
[ $# -ge 1 ] || usage
target=$1
shift
[[ " ${targets[*]} " == *" $target "* ]] || usage
seconds=60
if [ $# -ge 1 ] && [[ $1 =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
fi

bash scripts/install-deps.sh

build=build-fuzz
if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_FLAGS=-O1 -DCMAKE_CXX_FLAGS=-O1 \
    -DTESSAVID_FUZZ=ON -DTESSAVID_TESTS=OFF -DTESSAVID_GUI=OFF -DTESSAVID_BENCH=OFF >/dev/null
fi
cmake --build "$build" --target "${target}_fuzzer"

corpus=$build/corpus/$target
findings=$build/findings/$target
mkdir -p "$corpus" "$findings"
# Inputs no longer than the targets' readers meet in practice keep each run quick; a
# longer seed is read up to that length.
case $target in
  probe) max_len=16384 ;;
  settings | profiles) max_len=2048 ;;
  *) max_len=1024 ;;
esac
flags=(-max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
       -artifact_prefix="$findings/")
[ -f "fuzz/dict/$target.dict" ] && flags+=(-dict="fuzz/dict/$target.dict")

# A smaller quarantine than the default 256 MB: the targets allocate much and the
# machine's memory is shared (a use after free is still seen within 32 MB of frees).
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=0:quarantine_size_mb=32"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# The first folder takes the new inputs; the seeds are only read.
exec "$build/bin/${target}_fuzzer" "${flags[@]}" "$@" "$corpus" "fuzz/corpus/$target"
