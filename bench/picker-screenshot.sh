#!/usr/bin/env bash
# A screenshot of the devices picker: `quenvo FILE` on a private Xvfb inside the UPnP test
# namespaces (tests/Netvane/upnp-namespace.sh --peers), where Debian's gmediarender is the one
# renderer on the network. Once the devices manager has found it, the devices button of the
# player window is clicked and the screen grabbed with the picker open.
#
#   bench/picker-screenshot.sh [BUILD_DIR] [OUT_PNG]   (defaults: build, picker.png)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:-build}")
out=$(realpath -m "${2:-picker.png}")
quenvo="$build/app/quenvo"
[[ -x $quenvo ]] || { echo "no $quenvo: build the quenvo target first" >&2; exit 1; }
for tool in Xvfb xdotool xwininfo ffmpeg; do
  command -v "$tool" >/dev/null || { echo "$tool is needed (scripts/install-deps.sh)" >&2; exit 1; }
done

if [[ -z ${QV_UPNP_NAMESPACE:-} ]]; then
  exec bash "$here/../tests/Netvane/upnp-namespace.sh" --peers bash ${QV_TRACE:+-x} "$0" "$build" "$out"
fi

work=$(mktemp -d /tmp/qvpicker.XXXXXX)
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

exec 3< <(Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp 2>/dev/null & echo "pid $!")
read -r _ xvfb_pid <&3
read -r display_number <&3
export DISPLAY=":$display_number"

# Nothing outside answers in the namespaces: the product's services point at a closed port,
# so that their requests fail at once and do not hold the opening of the file.
sed -e 's|"QVServiceURL": *"[^"]*"|"QVServiceURL": "http://127.0.0.1:9", "QVOpenSubtitlesURL": "http://127.0.0.1:9"|' \
  "$build/app/Info.json" >"$work/Info.json"
mkdir -p "$work/config" "$work/data" "$work/cache"
QV_BUNDLE_INFO="$work/Info.json" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
  QT_QPA_PLATFORM=xcb "$quenvo" "$media" >"$work/quenvo.log" 2>&1 &
quenvo_pid=$!
# The window opens and the renderer is found (SSDP search at start, its icon fetched).
sleep 6

# The controls bar is the 64-high native child of the player window: "WxH+x+y  +X+Y",
# the last pair on the screen.
read -r bar_w bar_x bar_y < <(xwininfo -root -tree \
  | grep -oE '[0-9]+x64\+-?[0-9]+\+-?[0-9]+ +\+-?[0-9]+\+-?[0-9]+' | head -1 \
  | awk '{ split($1, size, "x"); split($2, at, "+"); print size[1], at[2], at[3] }') ||
  { echo "no player window on the screen; quenvo said:" >&2; cat "$work/quenvo.log" >&2; exit 1; }
echo "controls bar: ${bar_w} wide at ${bar_x},${bar_y}"

# The devices button is the rightmost of the buttons over the time slider, which ends 80
# from the bar's right. Moving there shows the bar again; the click waits until it is on screen.
xdotool mousemove $((bar_x + bar_w - 92)) $((bar_y + 23))
sleep 0.5
xdotool mousemove $((bar_x + bar_w - 91)) $((bar_y + 24)) click 1
sleep 1
ffmpeg -hide_banner -loglevel error -y -f x11grab -video_size 1280x800 -i "$DISPLAY" -frames:v 1 "$out"
echo "screenshot: $out"
