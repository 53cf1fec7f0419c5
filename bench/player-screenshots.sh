#!/usr/bin/env bash
# Screenshots of `quenvo FILE` on a private Xvfb, taken with ffmpeg's x11grab: playing
# with the controls shown and the side file's subtitle drawn by libvlc, a corner text
# (volume down), and the subtitles popover open. Needs xdotool to move the pointer.
#
#   bench/player-screenshots.sh [BUILD_DIR] [OUT_DIR]   (defaults: build, player-shots)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
out=${2:-player-shots}
quenvo="$build/app/quenvo"
[[ -x $quenvo ]] || { echo "no $quenvo: build the quenvo target first" >&2; exit 1; }
command -v xdotool >/dev/null || { echo "xdotool is needed (apt-get install xdotool)" >&2; exit 1; }
mkdir -p "$out"

# shellcheck source=lib/xsession.sh
source "$here/lib/xsession.sh"
work=$(mktemp -d /tmp/qvshots.XXXXXX)
quenvo_pid=""
cleanup() {
  [[ -n $quenvo_pid ]] && kill "$quenvo_pid" 2>/dev/null || true
  xsession_stop
  rm -rf "$work"
}
trap cleanup EXIT

media="$work/film.mp4"
xsession_test_film "$media" 60
printf '1\n00:00:00,500 --> 00:00:59,000\nA subtitle from the side file\n\n' > "$work/film.srt"

xsession_start 1920x1080
shot() { xsession_shot "$out/$1"; }

mkdir -p "$work/config" "$work/data" "$work/cache"
XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
  QT_QPA_PLATFORM=xcb "$quenvo" "$media" >/dev/null 2>&1 &
quenvo_pid=$!
sleep 4

bar=$(xsession_controls_bar) || { echo "no player window on the screen" >&2; exit 1; }
read -r bar_w bar_x bar_y <<<"$bar"
echo "controls bar: ${bar_w} wide at ${bar_x},${bar_y}"

xdotool mousemove 960 400 sleep 0.2 mousemove 980 420
sleep 0.5
shot playing.png

xdotool key ctrl+Down
sleep 0.5
shot corner-text.png

# The subtitles button: right-aligned to the time slider's end, 80 from the bar's right.
# Moving there shows the bar again; the click waits until it is on screen.
xdotool mousemove $((bar_x + bar_w - 91)) $((bar_y + 23))
sleep 0.5
xdotool mousemove $((bar_x + bar_w - 90)) $((bar_y + 24)) click 1
sleep 0.7
shot tracks-popover.png
echo "screenshots in $out: playing.png corner-text.png tracks-popover.png"
