#!/usr/bin/env bash
# Screenshots of `qvwidgets gallery` on a private Xvfb, taken with ffmpeg's x11grab: the
# gallery with an avatar (served from loopback), the question dialog, the popover, the
# tables page (empty, loading, filled) and the languages sheet under de_DE. Needs xdotool.
#
#   bench/widgets-screenshots.sh [BUILD_DIR] [OUT_DIR]   (defaults: build, docs/screenshots)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
out=${2:-docs/screenshots}
qvwidgets="$build/bench/qvwidgets"
[[ -x $qvwidgets ]] || { echo "no $qvwidgets: build the qvwidgets target first" >&2; exit 1; }
command -v xdotool >/dev/null || { echo "xdotool is needed (apt-get install xdotool)" >&2; exit 1; }
mkdir -p "$out"

# shellcheck source=lib/xsession.sh
source "$here/lib/xsession.sh"
work=$(mktemp -d /tmp/qvwidgets-shots.XXXXXX)
gallery_pid="" server_pid=""
cleanup() {
  [[ -n $gallery_pid ]] && kill "$gallery_pid" 2>/dev/null || true
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null || true
  xsession_stop
  rm -rf "$work"
}
trap cleanup EXIT

# The avatar, served over HTTP on loopback as a user's picture would be.
mkdir -p "$work/www"
ffmpeg -hide_banner -loglevel error -f lavfi -i "testsrc2=size=96x96" -frames:v 1 "$work/www/avatar.png"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -u -m http.server --bind 127.0.0.1 --directory "$work/www" "$port" >"$work/http.log" 2>&1 &
server_pid=$!
# The gallery asks for the avatar as it starts: a server not yet listening refuses it.
for _ in $(seq 100); do grep -q "^Serving HTTP" "$work/http.log" && break; sleep 0.1; done

xsession_start 1100x720
shot() { xsession_shot "$out/$1"; }

# gallery_start LANG [ARGS...]: starts the gallery, its lines in $work/lines, and waits for it.
gallery_start() {
  local lang=$1
  shift
  [[ -n $gallery_pid ]] && kill "$gallery_pid" 2>/dev/null || true
  : >"$work/lines"
  mkdir -p "$work/config" "$work/data" "$work/cache"
  # No session bus here: without this, Qt's accessibility bridge would start one through
  # dbus-launch and hold the window's first paint for seconds.
  DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" \
  LANG=$lang XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
    QT_QPA_PLATFORM=xcb "$qvwidgets" gallery --print-geometry "$@" >"$work/lines" 2>/dev/null &
  gallery_pid=$!
  wait_for ready
}
wait_for() {
  for _ in $(seq 100); do
    grep -qx "$1" "$work/lines" && return 0
    sleep 0.1
  done
  echo "the gallery never said '$1'" >&2
  return 1
}
# The centre of a named control, from the gallery's geometry lines.
centre() { awk -v n="$1" '$1 == "geometry" && $2 == n { print int($3 + $5 / 2), int($4 + $6 / 2) }' "$work/lines"; }
click() {
  read -r x y <<<"$(centre "$1")"
  xdotool mousemove "$x" "$y" click 1
}

gallery_start en_US.UTF-8 --avatar "http://127.0.0.1:$port/avatar.png"
xdotool mousemove 1090 710
for _ in $(seq 200); do grep -q "GET /avatar.png" "$work/http.log" && break; sleep 0.1; done
sleep 1
shot widgets-gallery.png

click question
wait_for "dialog shown"
sleep 0.5
shot widgets-question-dialog.png
xdotool key Escape

click popover
wait_for "popover open"
sleep 0.5
shot widgets-popover.png
xdotool key Escape

click tables
wait_for "push Tables"
xdotool mousemove 1090 710
sleep 0.8
shot widgets-tables.png

gallery_start de_DE.UTF-8
click languages
wait_for "sheet shown"
sleep 0.5
shot widgets-languages-sheet-de.png
echo "screenshots in $out: widgets-gallery.png widgets-question-dialog.png widgets-popover.png widgets-tables.png widgets-languages-sheet-de.png"
