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

# shellcheck source=lib/xsession.sh
source "$here/lib/xsession.sh"
work=$(mktemp -d /tmp/qvpicker.XXXXXX)
quenvo_pid=""
cleanup() {
  [[ -n $quenvo_pid ]] && kill "$quenvo_pid" 2>/dev/null || true
  xsession_stop
  rm -rf "$work"
}
trap cleanup EXIT

media="$work/film.mp4"
xsession_test_film "$media" 60
xsession_start 1280x800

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

bar=$(xsession_controls_bar) ||
  { echo "no player window on the screen; quenvo said:" >&2; cat "$work/quenvo.log" >&2; exit 1; }
read -r bar_w bar_x bar_y <<<"$bar"
echo "controls bar: ${bar_w} wide at ${bar_x},${bar_y}"

# The devices button is the rightmost of the buttons over the time slider, which ends 80
# from the bar's right. Moving there shows the bar again; the click waits until it is on screen.
xdotool mousemove $((bar_x + bar_w - 92)) $((bar_y + 23))
sleep 0.5
xdotool mousemove $((bar_x + bar_w - 91)) $((bar_y + 24)) click 1
sleep 1
xsession_shot "$out"
echo "screenshot: $out"
