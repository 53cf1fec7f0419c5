#!/usr/bin/env bash
# Screenshots of the application shell as a user meets it, on a private Xvfb: the library
# list open, the open-URL dialog, an error sheet (an address that is not there), the
# clipboard's magnet link offered, and the sign-in prompt of the sixth launch.
# Needs xdotool and xclip.
#
#   bench/shell-screenshots.sh [BUILD_DIR] [OUT_DIR]   (defaults: build, docs/screenshots)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
out=${2:-docs/screenshots}
quenvo="$build/app/quenvo"
[[ -x $quenvo ]] || { echo "no $quenvo: build the quenvo target first" >&2; exit 1; }
for tool in xdotool xclip; do
  command -v $tool >/dev/null || { echo "$tool is needed (apt-get install $tool)" >&2; exit 1; }
done
mkdir -p "$out"

# shellcheck source=lib/xsession.sh
source "$here/lib/xsession.sh"
work=$(mktemp -d /tmp/qvshell-shots.XXXXXX)
pid="" server_pid="" xclip_pid=""
cleanup() {
  for p in $pid $server_pid $xclip_pid; do kill "$p" 2>/dev/null || true; done
  xsession_stop
  rm -rf "$work"
}
trap cleanup EXIT

home="$work/home"
mkdir -p "$home/Videos" "$work/www"
xsession_test_film "$work/www/clip.mp4" 20
cp "$work/www/clip.mp4" "$home/Videos/"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -u -m http.server --bind 127.0.0.1 --directory "$work/www" "$port" >"$work/http.log" 2>&1 &
server_pid=$!
xsession_start 1280x800
shot() { sleep "${2:-1}"; xsession_shot "$out/$1"; }

# start: quenvo as from the desktop, once its window is mapped and painted.
start() {
  HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache \
    DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent QT_QPA_PLATFORM=xcb "$quenvo" >>"$work/quenvo.log" 2>&1 &
  pid=$!
  for _ in $(seq 300); do
    xdotool search --onlyvisible --name '^Quenvo$' >/dev/null 2>&1 && break
    sleep 0.1
  done
  sleep 3
}
stop() {
  kill -TERM "$pid"
  wait "$pid" || true
  pid=""
}
open_url() {
  xdotool mousemove 500 300 click 1
  xdotool key ctrl+l
  sleep 1
  xdotool type --delay 20 "$1"
}

start
xdotool mousemove 916 20 click 1
shot shell-library-list.png
xdotool key Escape

open_url "http://127.0.0.1:$port/clip.mp4"
shot shell-open-url.png
xdotool key Return
sleep 4
open_url "http://127.0.0.1:$port/missing.mp4"
xdotool key Return
shot shell-error-sheet.png 5
xdotool key Return

printf '%s' "magnet:?xt=urn:btih:c12fe1c06bba254a9dc9f519b335aa7c1367a88a&dn=Big+Buck+Bunny" |
  xclip -quiet -selection clipboard &
xclip_pid=$!
shot shell-pasteboard-offer.png 2
xdotool key Escape
stop

# Launches two to five count; the sixth asks to sign in.
for _ in 2 3 4 5; do start; stop; done
start
shot shell-sign-in-prompt.png
stop
echo "screenshots in $out"
