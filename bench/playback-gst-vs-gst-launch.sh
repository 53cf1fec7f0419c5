#!/usr/bin/env bash
# Races qvplay on its GStreamer engine (frames painted by the engine's layer in a window
# sized to the video) against gst-launch-1.0's playbin into ximagesink, on the same 30 s
# 1280x720 H.264/AAC file, each a fresh process on a private Xvfb, audio into a clocked
# fakesink for both (no sound card):
#   first frame: from exec to the picture (ours: the first painted frame, as qvplay
#                reports it; gst-launch: its "Pipeline is PREROLLED" line, stamped on
#                arrival);
#   CPU seconds: user + system over the first 20 s.
# Usage: bench/playback-gst-vs-gst-launch.sh [BUILD_DIR]   (default: build)
set -euo pipefail

build=${1:-build}
qvplay="$build/bench/qvplay"
[[ -x $qvplay ]] || { echo "no $qvplay: build the qvplay target first" >&2; exit 1; }

if ! command -v gst-launch-1.0 >/dev/null || ! gst-inspect-1.0 ximagesink >/dev/null 2>&1; then
  SUDO=""; [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends gstreamer1.0-tools gstreamer1.0-x
fi

# shellcheck source=lib/xsession.sh
source "$(dirname "$0")/lib/xsession.sh"
xsession_bench qvbench

run_ours() {
  QT_QPA_PLATFORM=xcb "$qvplay" --engine gst --window --fake-audio --seconds 20 "$media" 2>/dev/null \
    | awk '/^first-frame-ms/ { print $2, $4 }'
}

run_gst_launch() {
  local log="$work/gst.log" start pid cpu
  start=$(ms_now)
  gst-launch-1.0 playbin uri="file://$media" video-sink=ximagesink audio-sink="fakesink sync=true" \
    > >(while IFS= read -r line; do
          if [[ $line == *"Pipeline is PREROLLED"* ]]; then echo "first $(( $(ms_now) - start ))"; fi
        done > "$log") 2>/dev/null &
  pid=$!
  sleep 20
  cpu=$(cpu_of "$pid")
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "$(awk '/^first/ { print $2; exit }' "$log") $cpu"
}

read -r our_first our_cpu < <(run_ours)
read -r gst_first gst_cpu < <(run_gst_launch)

printf '%-10s %16s %14s\n' "" "first-frame-ms" "cpu-s (20 s)"
printf '%-10s %16s %14s\n' "qvplay" "$our_first" "$our_cpu"
printf '%-10s %16s %14s\n' "gst-launch" "$gst_first" "$gst_cpu"
awk -v a="$our_first" -v b="$gst_first" -v c="$our_cpu" -v d="$gst_cpu" \
  'BEGIN { printf "ratio      %16.2f %14.2f   (goals: first frame <= 1.5, CPU <= 1.5)\n", a / b, c / d }'
