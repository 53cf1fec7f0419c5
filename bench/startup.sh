#!/usr/bin/env bash
# Start-up time of the application shell: from exec to the main window mapped on a private
# Xvfb, for `quenvo` (no arguments, a fresh user, no session bus) and for a Qt program that
# maps an empty window (bench/emptywindow.cpp), 10 runs each, interleaved. Prints both
# medians in milliseconds and their ratio (goal: 4 or less).
#
#   bench/startup.sh [BUILD_DIR] [RUNS]   (defaults: build, 10)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
runs=${2:-10}
quenvo="$build/app/quenvo"
empty="$build/bench/qvemptywindow"
for program in "$quenvo" "$empty"; do
  [[ -x $program ]] || { echo "no $program: build the quenvo and qvemptywindow targets first" >&2; exit 1; }
done
command -v xdotool >/dev/null || { echo "xdotool is needed (apt-get install xdotool)" >&2; exit 1; }

# shellcheck source=lib/xsession.sh
source "$here/lib/xsession.sh"
work=$(mktemp -d /tmp/qvstartup.XXXXXX)
pid=""
cleanup() {
  [[ -n $pid ]] && kill "$pid" 2>/dev/null || true
  xsession_stop
  rm -rf "$work"
}
trap cleanup EXIT
xsession_start 1280x800

# time_one PROGRAM: milliseconds from exec to a mapped window titled "Quenvo".
time_one() {
  local home="$work/home.$RANDOM$RANDOM"
  mkdir -p "$home/Videos"
  local start now
  start=$(ms_now)
  HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache \
    DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent QT_QPA_PLATFORM=xcb "$1" >/dev/null 2>&1 &
  pid=$!
  until xdotool search --onlyvisible --name '^Quenvo$' >/dev/null 2>&1; do
    kill -0 "$pid" 2>/dev/null || { echo "$1 ended before mapping a window" >&2; exit 1; }
    sleep 0.005
  done
  now=$(ms_now)
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  pid=""
  rm -rf "$home"
  echo $((now - start))
}

median() { sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

: >"$work/quenvo" && : >"$work/empty"
for _ in $(seq "$runs"); do
  time_one "$empty" >>"$work/empty"
  time_one "$quenvo" >>"$work/quenvo"
done
quenvo_ms=$(median <"$work/quenvo")
empty_ms=$(median <"$work/empty")
echo "quenvo  median ${quenvo_ms} ms  ($(paste -sd' ' "$work/quenvo"))"
echo "qt      median ${empty_ms} ms  ($(paste -sd' ' "$work/empty"))"
awk -v q="$quenvo_ms" -v e="$empty_ms" 'BEGIN { printf "ratio   %.2f (goal <= 4)\n", q / e }'
