#!/usr/bin/env bash
# Makes the Debian package build-package/tessavid_<version>_<arch>.deb: installs what is
# missing, builds for release in build-package and packs with CPack. Install it with
#   sudo apt install ./build-package/tessavid_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

build=build-package
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSAVID_SANITIZE=OFF \
  -DTESSAVID_TESTS=OFF -DTESSAVID_BENCH=OFF -DTESSAVID_INSTALL_TOOLS_REQUIRED=ON \
  -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR=lib >/dev/null
cmake --build "$build"
rm -f "$build"/tessavid_*.deb
(cd "$build" && cpack -G DEB >cpack.log) || { cat "$build/cpack.log" >&2; exit 1; }
bash packaging/set-installed-size.sh "$build"/tessavid_*.deb
echo "Made $(ls "$build"/tessavid_*.deb)"
