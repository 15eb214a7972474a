#!/usr/bin/env bash
# Installs what is missing, builds the converter and runs it: the window when a display
# is available, otherwise the command-line converter on the named files (or on a clip
# the build generates).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

build=build
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=(tessavid-cli tessavid-testmedia tessavid_data)
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  cmake --build "$build" --target "${targets[@]}" tessavid
  exec "$build/bin/tessavid" "$@"
fi

cmake --build "$build" --target "${targets[@]}"
echo "No display found: running the command-line converter instead (see --help)." >&2
if [ $# -eq 0 ]; then
  "$build/bin/tessavid-testmedia" "$build/media" >/dev/null
  mkdir -p "$build/converted"
  exec "$build/bin/tessavid-cli" --overwrite --output-folder "$build/converted" "$build/media/clip.avi"
fi
exec "$build/bin/tessavid-cli" "$@"
