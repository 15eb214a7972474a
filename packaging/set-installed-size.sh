#!/usr/bin/env bash
# Writes the right Installed-Size into the Debian package DEB, in place. CPack sums the
# files behind symbolic links too, so the LibAV links would count the system's media
# libraries; this counts as dpkg-gencontrol does: each file's KiB rounded up, one for
# every link and folder.
#   set-installed-size.sh DEB
set -euo pipefail
deb=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -R "$deb" "$work/root"
size=$(cd "$work/root" && find . -path ./DEBIAN -prune -o -mindepth 1 -printf '%y %s\n' |
  awk '{ total += ($1 == "f") ? int(($2 + 1023) / 1024) : 1 } END { print total + 0 }')
sed -i "s/^Installed-Size: .*/Installed-Size: $size/" "$work/root/DEBIAN/control"
dpkg-deb --root-owner-group -Zgzip -b "$work/root" "$work/package.deb" >/dev/null
mv "$work/package.deb" "$deb"
