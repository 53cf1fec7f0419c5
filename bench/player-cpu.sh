#!/usr/bin/env bash
# CPU cost of the player window: plays a 30 s 1280x720 30 fps H.264 file in
# `quenvo FILE` (controls hidden: the pointer never moves, so they hide 3 s after the
# picture starts) and in cvlc (plain libvlc with an X window of the same size and the
# same video output), each a fresh process on one private Xvfb, and prints each one's
# user + system CPU seconds over 20 s and their ratio (goal: <= 1.2).
# Neither has a sound device on Xvfb machines; both lose audio output alike.
#
#   bench/player-cpu.sh [BUILD_DIR]      (default: build)
set -euo pipefail

build=${1:-build}
quenvo="$build/app/quenvo"
[[ -x $quenvo ]] || { echo "no $quenvo: build the quenvo target first" >&2; exit 1; }

# shellcheck source=lib/xsession.sh
source "$(dirname "$0")/lib/xsession.sh"
xsession_install cvlc vlc-bin
xsession_bench qvplayercpu

run_quenvo() {
  local pid cpu
  mkdir -p "$work/q/config" "$work/q/data" "$work/q/cache"
  XDG_CONFIG_HOME="$work/q/config" XDG_DATA_HOME="$work/q/data" XDG_CACHE_HOME="$work/q/cache" \
    QT_QPA_PLATFORM=xcb "$quenvo" "$media" >/dev/null 2>&1 &
  pid=$!
  sleep 20
  cpu=$(cpu_of "$pid")
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "$cpu"
}

run_cvlc() {
  local pid cpu
  mkdir -p "$work/home"; chmod 777 "$work/home"
  # vlc refuses to run as root.
  setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME="$work/home" DISPLAY="$DISPLAY" \
    cvlc --play-and-exit --no-video-title-show "$media" >/dev/null 2>&1 &
  sleep 0.5
  pid=$(pgrep -n -u nobody -f "vlc.*$media" || true)
  sleep 19.5
  cpu=$(cpu_of "$pid")
  kill "$pid" 2>/dev/null || true
  wait || true
  echo "$cpu"
}

our_cpu=$(run_quenvo)
vlc_cpu=$(run_cvlc)
printf '%-8s %14s\n' "" "cpu-s (20 s)"
printf '%-8s %14s\n' "quenvo" "$our_cpu"
printf '%-8s %14s\n' "cvlc" "$vlc_cpu"
awk -v c="$our_cpu" -v d="$vlc_cpu" 'BEGIN { printf "ratio    %14.2f   (goal <= 1.2)\n", c / d }'
