#!/usr/bin/env bash
# Builds the engine's job tests, the conversion component's tests and the command line
# as a child process with ThreadSanitizer in build-tsan and runs them: the staged job
# (reading stage beside the output stage), codec threads, run control, pause and stop,
# hooks, previewer, filters; the task list and its run control (events from several
# threads, tasks added while the list runs); whole command-line runs. Any data race or
# lock-order inversion fails the run (the suppressions cover only the media libraries).
# An argument is a GoogleTest filter (e.g. 'RunControl.*'). The main test command
# (scripts/test.sh) stays as it is.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

build=build-tsan
flags="-fsanitize=thread -fno-omit-frame-pointer -O1"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTESSAVID_SANITIZE=OFF -DTESSAVID_GUI=OFF \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread" -DCMAKE_MODULE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
tests=(transcode_test runcontrol_test hooks_test preview_engine_test filters_test component_test)
# The command line's process tests, where the command line is built (it needs no window).
if grep -q '^build bin/cli_process_test:' "$build/build.ninja"; then tests+=(cli_process_test); fi
cmake --build "$build" --target tessavid-testmedia "${tests[@]}"
"$build/bin/tessavid-testmedia" "$build/media" >/dev/null

# Inherited by the command line the process tests start: a report there fails its test.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/engine/tsan.supp"
# The fps figure of the progress test assumes a job of under a second, which the
# sanitizer's slowness does not keep.
filter=${1:-*:-Transcode.ProgressReportsAndStatistics}
failed=0
for t in "${tests[@]}"; do
  echo "== $t"
  "$build/bin/$t" --gtest_brief=1 --gtest_filter="$filter" || failed=1
done
exit $failed
