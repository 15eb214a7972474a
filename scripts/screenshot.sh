#!/usr/bin/env bash
# Starts the windowed converter under a virtual X server, adds three copies of a generated
# 720p clip as one batch, converts them and saves pictures of the window: the
# output-format dialog (also with a part of the file chosen, and the preview), the check
# before Start, the list while converting and at the end, a file's properties, and the
# message that lists a damaged file and a pipe refused as one batch.
#   scripts/screenshot.sh [OUTPUT_FOLDER]     (default: screenshots)
# BUILD names the build folder (default: build); SECONDS_OF_CLIP the clip's length.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

build=${BUILD:-build}
out=$(realpath -m "${1:-screenshots}")
seconds=${SECONDS_OF_CLIP:-10}

if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target tessavid tessavid-testmedia >/dev/null

media="$build/media-screenshot"
"$build/bin/tessavid-testmedia" "$media" --bench "$seconds" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for name in beach city holiday; do cp "$media/bench720p_${seconds}s.mp4" "$work/$name.mp4"; done
mkdir -p "$out"

export TESSAVID_SCREENSHOT_DIR="$out" TESSAVID_SCREENSHOT_INPUT="$work"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
timeout 600 xvfb-run -a -s "-screen 0 1024x768x24" "$build/bin/tessavid"
echo "Screenshots in $out:"
ls -1 "$out"
