#!/usr/bin/env bash
# Screenshots of `quenvo FILE` on a private Xvfb, taken with ffmpeg's x11grab: playing
# with the controls shown and the side file's subtitle drawn by libvlc, a corner text
# (volume down), and the subtitles popover open. Needs xdotool to move the pointer.
#
#   bench/player-screenshots.sh [BUILD_DIR] [OUT_DIR]   (defaults: build, player-shots)
set -euo pipefail

build=${1:-build}
out=${2:-player-shots}
quenvo="$build/app/quenvo"
[[ -x $quenvo ]] || { echo "no $quenvo: build the quenvo target first" >&2; exit 1; }
command -v xdotool >/dev/null || { echo "xdotool is needed (apt-get install xdotool)" >&2; exit 1; }
mkdir -p "$out"

work=$(mktemp -d /tmp/qvshots.XXXXXX)
xvfb_pid="" quenvo_pid=""
cleanup() {
  [[ -n $quenvo_pid ]] && kill "$quenvo_pid" 2>/dev/null || true
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

media="$work/film.mp4"
ffmpeg -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=1280x720:rate=30:duration=60" \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p "$media"
printf '1\n00:00:00,500 --> 00:00:59,000\nA subtitle from the side file\n\n' > "$work/film.srt"

exec 3< <(Xvfb -displayfd 1 -screen 0 1920x1080x24 -nolisten tcp 2>/dev/null & echo "pid $!")
read -r _ xvfb_pid <&3
read -r display_number <&3
export DISPLAY=":$display_number"

shot() { ffmpeg -hide_banner -loglevel error -y -f x11grab -video_size 1920x1080 -i "$DISPLAY" -frames:v 1 "$out/$1"; }

mkdir -p "$work/config" "$work/data" "$work/cache"
XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
  QT_QPA_PLATFORM=xcb "$quenvo" "$media" >/dev/null 2>&1 &
quenvo_pid=$!
sleep 4

# The controls bar is the 64-high native child of the player window: "WxH+x+y  +X+Y",
# the last pair on the screen.
read -r bar_w bar_x bar_y < <(xwininfo -root -tree \
  | grep -oE '[0-9]+x64\+-?[0-9]+\+-?[0-9]+ +\+-?[0-9]+\+-?[0-9]+' | head -1 \
  | awk '{ split($1, size, "x"); split($2, at, "+"); print size[1], at[2], at[3] }')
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
