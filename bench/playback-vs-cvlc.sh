#!/usr/bin/env bash
# Races qvplay (the VLC engine in its native view) against cvlc on the same 30 s
# 1280x720 H.264/AAC file, each a fresh process with X11 output on a private Xvfb:
#   first frame: from exec to the video output (ours: libvlc's video-output event,
#                as qvplay reports it; cvlc: its -vv line "using vout display module",
#                stamped on arrival);
#   CPU seconds: user + system over the first 20 s.
# Usage: bench/playback-vs-cvlc.sh [BUILD_DIR]   (default: build)
set -euo pipefail

build=${1:-build}
qvplay="$build/bench/qvplay"
[[ -x $qvplay ]] || { echo "no $qvplay: build the qvplay target first" >&2; exit 1; }

# shellcheck source=lib/xsession.sh
source "$(dirname "$0")/lib/xsession.sh"
xsession_install cvlc vlc-bin
xsession_bench qvbench

run_ours() {
  local out
  out=$(QT_QPA_PLATFORM=xcb "$qvplay" --window --seconds 20 --vlc-arg --aout=dummy "$media" 2>/dev/null \
        | grep '^first-frame-ms')
  echo "$out" | awk '{ print $2, $4 }'
}

run_cvlc() {
  local log="$work/cvlc.log" start first="" cpu pid
  mkdir -p "$work/home"; chmod 777 "$work/home"
  start=$(ms_now)
  setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME="$work/home" DISPLAY="$DISPLAY" \
    cvlc -vv --aout=dummy --play-and-exit "$media" 2>&1 >/dev/null \
    | while IFS= read -r line; do
        if [[ $line == *"using vout display module"* ]]; then echo "first $(( $(ms_now) - start ))"; fi
      done > "$log" &
  sleep 0.5
  pid=$(pgrep -n -u nobody -f "vlc.*$media" || true)
  sleep 19.5
  cpu=$(cpu_of "$pid")
  kill "$pid" 2>/dev/null || true
  wait || true
  first=$(awk '/^first/ { print $2; exit }' "$log")
  echo "$first $cpu"
}

read -r our_first our_cpu < <(run_ours)
read -r vlc_first vlc_cpu < <(run_cvlc)

printf '%-8s %16s %14s\n' "" "first-frame-ms" "cpu-s (20 s)"
printf '%-8s %16s %14s\n' "qvplay" "$our_first" "$our_cpu"
printf '%-8s %16s %14s\n' "cvlc" "$vlc_first" "$vlc_cpu"
awk -v a="$our_first" -v b="$vlc_first" -v c="$our_cpu" -v d="$vlc_cpu" \
  'BEGIN { printf "ratio    %16.2f %14.2f   (goals: first frame <= 1.5, CPU <= 1.15)\n", a / b, c / d }'
