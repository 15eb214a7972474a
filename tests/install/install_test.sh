#!/usr/bin/env bash
# The package as a user gets it: this build packed by its own CPack settings (no second
# build), unpacked into a scratch root with dpkg -x, and used from there: the programs
# through their bin links, the desktop file, the manual page and the bash completion.
#   install_test.sh BUILD_DIR SOURCE_DIR MEDIA_DIR SCRATCH
set -euo pipefail
build=$1 source=$2 media=$3 scratch=$4

failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }
need() { command -v "$1" >/dev/null || { echo "FAILED: $1 is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }; }
for tool in cpack dpkg-deb dpkg desktop-file-validate man file; do need "$tool"; done

rm -rf "$scratch"
mkdir -p "$scratch/home" "$scratch/out"
root=$scratch/root

# ---- the package ----
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/package" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; echo "FAILED: cpack" >&2; exit 1; }
shopt -s nullglob
debs=("$scratch"/package/tessavid_*.deb)
[ ${#debs[@]} -eq 1 ] || { echo "FAILED: expected one tessavid_*.deb, found: ${debs[*]}" >&2; exit 1; }
deb=${debs[0]}
bash "$source/packaging/set-installed-size.sh" "$deb"
dpkg -x "$deb" "$root"
cli=$root/usr/bin/tessavid-cli

version=$("$cli" --version)
expected=tessavid_${version#tessavid-cli }_$(dpkg --print-architecture).deb
[ "$(basename "$deb")" = "$expected" ] || fail "package named $(basename "$deb"), expected $expected"

listing=$(dpkg-deb -c "$deb")
for path in "$build" "$source" /work build-test; do
  grep -qF -- "$path" <<<"$listing" && fail "the package lists a build path ($path):
$(grep -F -- "$path" <<<"$listing")"
done
grep -rlF -e "$build" -e "$source" "$root/usr/share" && fail "files under share name a build path"

# The program folder holds the programs and what they read beside themselves, nothing else
# (the window only in a build with it).
programs=(tessavid-cli)
[ -e "$root/usr/lib/tessavid/tessavid" ] && programs+=(tessavid)
actual=$(cd "$root/usr/lib/tessavid" && find . -mindepth 1 | sort)
wanted=$(printf './%s\n' LibAV License.txt Tessavid.html Tessavid.ini VideoFormat.dat faq.htm "${programs[@]}" \
  LibAV/lib{avutil,avcodec,avformat,swscale,avfilter,swresample}.so | sort)
for name in avutil avcodec avformat swscale avfilter swresample; do
  wanted+=$'\n'$(cd "$root/usr/lib/tessavid" && ls -d LibAV/lib$name.so.[0-9]* | sed 's|^|./|')
done
wanted=$(sort <<<"$wanted")
[ "$actual" = "$wanted" ] || fail "the program folder differs from what is expected:
$(diff <(echo "$wanted") <(echo "$actual"))"

for link in "$root"/usr/lib/tessavid/LibAV/*; do
  target=$(readlink "$link")
  [[ $target == /* && -e $target ]] || fail "$(basename "$link") -> $target is no system library"
  [[ $target =~ \.so\.[0-9]+$ ]] || fail "$(basename "$link") -> $target is not the library's soname"
done
for program in "${programs[@]}"; do
  [ "$(readlink "$root/usr/bin/$program")" = "../lib/tessavid/$program" ] ||
    fail "usr/bin/$program is not the relative link ../lib/tessavid/$program"
done

# The size apt announces is that of the package's files, not of the libraries behind the
# LibAV links.
installed=$(dpkg-deb -f "$deb" Installed-Size)
used=$(du -sk "$root" | cut -f1)
[ "$installed" -gt 0 ] && [ "$installed" -le $((used * 2)) ] ||
  fail "Installed-Size is $installed KiB for $used KiB of files"

fields=$(dpkg-deb -f "$deb" Depends)
for package in libavcodec59 libavformat59 libavutil57 libswscale6 libswresample4 libavfilter8 libc6; do
  grep -qE "(^|, )$package( |,|$)" <<<"$fields" || fail "Depends lacks $package: $fields"
done
grep -q -- '-dev' <<<"$fields" && fail "Depends names a development package: $fields"
dpkg-deb -e "$deb" "$scratch/control"
extra=$(ls "$scratch/control" | grep -vxE 'control|md5sums' || true)
[ -z "$extra" ] || fail "the package has maintainer files: $extra"

# ---- the command line, from the installed folder ----
export HOME=$scratch/home
unset XDG_CONFIG_HOME
snapshot() { (cd "$root/usr/lib/tessavid" && find . -printf '%p %s %T@ %l\n' | sort); }
before=$(snapshot)

# Through a further link from a folder without data: the data is found beside the real path.
mkdir -p "$scratch/elsewhere"
ln -s "$cli" "$scratch/elsewhere/tessavid-cli"
profiles=$("$scratch/elsewhere/tessavid-cli" --list-profiles) || fail "--list-profiles through a link failed"
grep -qE '^\*? +0: ' <<<"$profiles" || fail "--list-profiles lists no profiles: $profiles"

if "$scratch/elsewhere/tessavid-cli" -q -p 0 -o "$scratch/out/clip.mp4" "$media/clip.avi"; then
  probe=$("$cli" --probe "$scratch/out/clip.mp4") || fail "the converted file does not probe"
  grep -q '^duration: [1-9]' <<<"$probe" || fail "the converted file has no duration: $probe"
else
  fail "the installed tessavid-cli did not convert clip.avi"
fi

# The window loads the media libraries from LibAV beside its real path when it is given a
# file; it is ended once they are mapped.
if [ -e "$root/usr/lib/tessavid/tessavid" ]; then
  QT_QPA_PLATFORM=offscreen "$root/usr/bin/tessavid" "$media/clip.avi" >"$scratch/window.log" 2>&1 &
  window=$!
  loaded=
  for _ in $(seq 1 60); do
    if grep -q 'libavcodec\.so' "/proc/$window/maps" 2>/dev/null; then loaded=1; break; fi
    kill -0 "$window" 2>/dev/null || break
    sleep 0.5
  done
  kill "$window" 2>/dev/null || true
  wait "$window" 2>/dev/null || true
  [ -n "$loaded" ] || fail "the installed window did not load the media libraries:
$(cat "$scratch/window.log")"
fi

after=$(snapshot)
[ "$before" = "$after" ] || fail "running the programs changed their folder:
$(diff <(echo "$before") <(echo "$after"))"

# ---- the desktop file and the icons of the window ----
if [ -e "$root/usr/lib/tessavid/tessavid" ]; then
  desktop=$root/usr/share/applications/tessavid.desktop
  desktop-file-validate "$desktop" || fail "desktop-file-validate found problems in tessavid.desktop"
  program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
  [ -L "$root/usr/bin/$program" ] || fail "the desktop file starts $program, which is not in usr/bin"
  icon=$(sed -n 's/^Icon=//p' "$desktop")
  [ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no scalable icon $icon.svg"
  for size in 16 32 48 64 128 256; do
    png=$root/usr/share/icons/hicolor/${size}x$size/apps/$icon.png
    file -b "$png" 2>/dev/null | grep -q "PNG image data, $size x $size" || fail "no ${size}x$size icon $icon.png"
  done
fi
[ -f "$root/usr/share/doc/tessavid/copyright" ] || fail "no usr/share/doc/tessavid/copyright"

# ---- the manual page: it formats cleanly and has every option of --help ----
help=$("$cli" --help)
options=$(grep -oE '^  (-[A-Za-z0-9], |    )--[a-z][-a-z]*' <<<"$help" | grep -oE -- '--[a-z][-a-z]*')
page=$root/usr/share/man/man1/tessavid-cli.1.gz
if [ -f "$page" ]; then
  text=$(LC_ALL=C MANWIDTH=80 man --nh --nj -l "$page" 2>"$scratch/man.err") || fail "man -l failed"
  [ -s "$scratch/man.err" ] && fail "man -l warned: $(cat "$scratch/man.err")"
  grep -q '^NAME' <<<"$text" && grep -q 'tessavid-cli - ' <<<"$text" || fail "the manual page has no NAME line"
  for option in $options; do
    grep -qF -- "$option" <<<"$text" || fail "the manual page lacks $option"
  done
else
  fail "no manual page usr/share/man/man1/tessavid-cli.1.gz"
fi

# ---- the bash completion, alone and under bash-completion's helpers ----
completion=$root/usr/share/bash-completion/completions/tessavid-cli
# complete_words MODE WORD... : prints the completion of the last word, one a line.
complete_words() {
  local mode=$1
  shift
  bash --norc --noprofile -c '
    [ "$1" = full ] && { . /usr/share/bash-completion/bash_completion || exit 3; }
    . "$2" || exit 3
    shift 2
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
    _tessavid_cli tessavid-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    if [ ${#COMPREPLY[@]} -gt 0 ]; then printf "%s\n" "${COMPREPLY[@]}"; fi' complete "$mode" "$completion" "$@"
}
if [ -f "$completion" ]; then
  modes=(plain)
  [ -f /usr/share/bash-completion/bash_completion ] && modes+=(full)
  for mode in "${modes[@]}"; do
    words=$(complete_words "$mode" "$cli" --) || fail "[$mode] the completion did not run"
    for option in $options; do
      grep -qxF -- "$option" <<<"$words" || fail "[$mode] the completion lacks $option"
    done
    # The word before; the word completed (as typed, escapes kept) | the offers, numbers
    # without their titles, each followed by a space.
    while IFS='|' read -r typed expected; do
      typed=${typed//@MEDIA@/$media} expected=${expected//@MEDIA@/$media}
      IFS=';' read -r prev cur <<<"$typed"
      got=$(complete_words "$mode" "$cli" "$prev" "$cur" </dev/null | sed 's/: .*//' | tr '\n' ' ')
      [ "$got" = "$expected" ] || fail "[$mode] completing '$prev $cur' gave '$got', expected '$expected'"
    done <<'EOF'
-p;2|2 20 21 22 23 24 25 26 27 28 29 
--profile;27|27 
-p;fits\ in\ 8|Fits\ in\ 8\ MB\ -\ MP4\ H.264\ +\ AAC\ \(\*.mp4\) 
--log-level;d|debug 
--channels;|1 2 
--size;|
-q;@MEDIA@/clip.a|@MEDIA@/clip.avi 
EOF
  done
else
  fail "no bash completion usr/share/bash-completion/completions/tessavid-cli"
fi

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "install test passed: $(basename "$deb")"
