#!/usr/bin/env bash
# Times opening a Twitch channel on the loopback fakes (tests/support/live_fakes):
# `qvlibs play` (access token, live playlist, the player up to playing, as its
# "playing-ms" line reports) beside `ffmpeg -i <that playlist URL> -frames:v 1 -f null -`
# (its whole run), five times each, and prints both medians and their ratio.
# Usage: bench/live-open.sh [BUILD_DIR]   (default: build)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
qvlibs="$build/bench/qvlibs"
fakes="$build/tests/support/live_fakes"
runs=5
work="$(mktemp -d)"
fakes_pid=""
cleanup() {
  [[ -n $fakes_pid ]] && kill "$fakes_pid" 2>/dev/null && wait "$fakes_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

mkfifo "$work/ready"
"$fakes" "$work/Info.json" >"$work/ready" &
fakes_pid=$!
read -r line <"$work/ready"
[[ $line == ready ]] || { echo "live_fakes did not start" >&2; exit 1; }

export QV_BUNDLE_INFO="$work/Info.json" QT_QPA_PLATFORM=offscreen
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
mkdir -m 700 "$work/runtime" && export XDG_RUNTIME_DIR="$work/runtime"

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

ours=()
theirs=()
for ((i = 0; i < runs; i++)); do
  ms=$("$qvlibs" play QVTwitchLibrary --section channels --seconds 0.5 0 2>/dev/null | awk -F' ' '/^playing-ms/ { print $2 }')
  [[ -n $ms ]] || { echo "qvlibs play did not reach playing" >&2; exit 1; }
  ours+=("$ms")
  url=$("$qvlibs" resolve QVTwitchLibrary --section channels 0 2>/dev/null)
  start=$(date +%s%N)
  ffmpeg -hide_banner -loglevel error -i "$url" -frames:v 1 -f null - </dev/null
  theirs+=($(( ($(date +%s%N) - start) / 1000000 )))
done

ours_median=$(printf '%s\n' "${ours[@]}" | median)
theirs_median=$(printf '%s\n' "${theirs[@]}" | median)
echo "qvlibs play until playing (ms): ${ours[*]}  median $ours_median"
echo "ffmpeg first frame (ms):       ${theirs[*]}  median $theirs_median"
awk -v a="$ours_median" -v b="$theirs_median" 'BEGIN { printf "ratio qvlibs/ffmpeg: %.2f (goal <= 1.5)\n", a / b }'
