#!/usr/bin/env bash
# Installs what is missing, builds the converter and runs it.
# With a file argument the file is probed and described.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

build=build
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build"

if [ $# -eq 0 ]; then
  "$build/bin/tessavid-testmedia" "$build/media" >/dev/null
  set -- "$build/media/clip.mp4"
fi
exec "$build/bin/tessavid-probe" "$@"
