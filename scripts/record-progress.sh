#!/usr/bin/env bash
# Records the progress events of real conversions of lists of unlike files, for the time
# left test (tests/app/time_left_test.cpp):
#   scripts/record-progress.sh [BUILD_DIR] > tests/app/data/progress-unlike.txt
# BUILD_DIR (default build, the Release build of scripts/run.sh) gives tessavid-cli and
# tessavid-testmedia; the sources are made by the latter into BUILD_DIR/progress-media.
# Two runs are recorded, one file after another as the window converts them:
#   earlier  short clips of each profile, whose speeds the window would have kept
#   now      a long small-picture clip, a short 1080p clip, a sound-only file and a clip of
#            the slower H.265 profile
# Each event is stamped with the time it arrived, in ms from the start of its run.
# Progress events are thinned to one a second per file; the last before an end is kept.
set -euo pipefail

build=${1:-build}
cli=$build/bin/tessavid-cli
gen=$build/bin/tessavid-testmedia
media=$build/progress-media
for tool in "$cli" "$gen"; do
  [[ -x $tool ]] || { echo "record-progress.sh: $tool is missing; build $build first" >&2; exit 1; }
done
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

h264="MP4 H.264 + AAC (*.mp4) - Plays everywhere"
h265="MP4 H.265 + AAC (*.mp4) - Half the size"
mp3="MP3 Sound only - VBR about 190 kbps (*.mp3)"
m4a="M4A AAC Sound only (*.m4a)"

mkdir -p "$media"
for spec in "60 144" "10 1080" "10 720" "4 360"; do
  # shellcheck disable=SC2086  # seconds and height
  "$gen" "$media" --bench $spec >/dev/null
done
# Sound-only sources: the sound of two of the clips.
for clip in 144p_60s 360p_4s; do
  [[ -s $media/sound$clip.m4a ]] ||
    "$cli" -q -p "$m4a" -o "$media/sound$clip.m4a" --overwrite "$media/bench$clip.mp4"
done

# "PIXELS SAMPLES" a second of File that an output Converted keeps: the source's picture
# and sound as the window's estimator counts them, each only where the output has it.
facts() {
  local probe kept
  probe=$("$cli" --probe "$1" --json)
  kept=$("$cli" --probe "$2" --json)
  awk -v kept="$kept" '
    BEGIN { video = kept ~ /"kind": "video"/; audio = kept ~ /"kind": "audio"/ }
    /"kind": "video"/ { inVideo = !seenVideo; seenVideo = 1; inAudio = 0; next }
    /"kind": "audio"/ { inAudio = !seenAudio; seenAudio = 1; inVideo = 0; next }
    /"kind"/ { inVideo = inAudio = 0 }
    inVideo && /"size"/ { gsub(/[",]/, ""); split($2, wh, "x"); pixels = wh[1] * wh[2] }
    inVideo && /"frame_rate"/ { gsub(/[",]/, ""); n = split($2, r, "/"); fps = n == 2 ? r[1] / r[2] : r[1] }
    inAudio && /"sample_rate"/ { gsub(/,/, ""); rate = $2 }
    inAudio && /"channels"/ { gsub(/,/, ""); channels = $2 }
    END { printf "%.0f %.0f\n", video ? pixels * (fps > 0 ? fps : 25) : 0, audio ? rate * (channels > 0 ? channels : 1) : 0 }
  ' <<<"$probe"
}

# record NAME PROFILE FILE [PROFILE FILE]...: one run, each file converted by a process of
# its own in turn.
record() {
  local name=$1 row=0 start now line at t total output
  shift
  echo "run $name"
  local -a files=() sources=() outputs=() lines=()
  start=${EPOCHREALTIME/./}
  while (($#)); do
    local profile=$1 source=$2
    shift 2
    local last=-1000000 pending=""
    total=0
    output=""
    mkdir -p "$out/$name$row"
    while IFS= read -r line; do
      now=${EPOCHREALTIME/./}
      at=$(((now - start) / 1000))
      if [[ $line == *'"event":"progress"'* && $line =~ \"time_ms\":([0-9]+),\"total_ms\":([0-9]+) ]]; then
        t=${BASH_REMATCH[1]}
        total=${BASH_REMATCH[2]}
        if ((at - last >= 1000)); then
          lines+=("$at $row $t")
          last=$at
          pending=""
        else
          pending="$at $row $t"
        fi
      elif [[ $line == *'"event":"ended"'* ]]; then
        [[ $line == *'"outcome":"done"'* ]] || { echo "record-progress.sh: $source: $line" >&2; exit 1; }
        [[ -n $pending ]] && lines+=("$pending")
        [[ $line =~ \"output\":\"([^\"]*)\" ]] && output=${BASH_REMATCH[1]}
        lines+=("$at $row end")
      fi
    done < <("$cli" --json -p "$profile" --output-folder "$out/$name$row" --overwrite "$source")
    files+=("$row $total|${source##*/} $profile")
    sources+=("$source")
    outputs+=("$output")
    row=$((row + 1))
  done
  # The outputs are probed after the run, so that probing takes none of its time.
  for row in "${!files[@]}"; do
    echo "file ${files[$row]%%|*} $(facts "${sources[$row]}" "${outputs[$row]}") ${files[$row]#*|}"
  done
  printf '%s\n' "${lines[@]}"
}

cat <<EOF
# Progress of real conversions, one file after another, as tessavid-cli --json reported
# them; recorded by scripts/record-progress.sh with $build/bin ($(grep -m1 '^CMAKE_BUILD_TYPE' "$build/CMakeCache.txt" 2>/dev/null | cut -d= -f2)) on $(date -u +%F).
# run NAME                 the events after it are of this run; its clock starts at 0
# file ROW DURATION_MS PIXELS_PER_S SAMPLES_PER_S SOURCE PROFILE
# ARRIVAL_MS ROW TIME_MS   a progress event: output time so far
# ARRIVAL_MS ROW end       the row completed
EOF
record earlier "$h264" "$media/bench360p_4s.mp4" "$mp3" "$media/sound360p_4s.m4a" "$h265" "$media/bench360p_4s.mp4"
record now "$h264" "$media/bench144p_60s.mp4" "$h264" "$media/bench1080p_10s.mp4" \
  "$mp3" "$media/sound144p_60s.m4a" "$h265" "$media/bench720p_10s.mp4"
