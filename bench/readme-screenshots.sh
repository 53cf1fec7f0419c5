#!/usr/bin/env bash
# The README's pictures of a first start, as a new user meets it: `quenvo` on a private Xvfb
# with a fresh configuration, a session bus of its own, and a home holding an empty ~/Videos
# and ~/Downloads (and a ~/Documents, which is no default folder); the product service faked
# on 127.0.0.1. Writes docs/screenshots/readme-first-start.png (the main window once it is
# shown) and readme-preferences-folders.png (File > Preferences… by its shortcut, then its
# Folders pane, with the default folders that exist).
#
#   bench/readme-screenshots.sh [BUILD_DIR]      (default: build)
set -euo pipefail
if [[ -z ${QV_BENCH_SESSION_BUS:-} ]]; then
  QV_BENCH_SESSION_BUS=1 exec dbus-run-session -- bash "$0" "$@"
fi
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=$(cd "${1:-build}" && pwd)
quenvo="$build/app/quenvo"
[[ -x $quenvo ]] || { echo "no $quenvo: build the quenvo target first" >&2; exit 1; }
command -v xdotool >/dev/null || { echo "xdotool is needed (apt-get install xdotool)" >&2; exit 1; }
out="$root/docs/screenshots"

# shellcheck source=lib/xsession.sh
source "$here/lib/xsession.sh"
work=$(mktemp -d /tmp/qvreadme.XXXXXX)
pid="" service_pid=""
cleanup() {
  [[ -n $pid ]] && kill "$pid" 2>/dev/null || true
  [[ -n $service_pid ]] && kill "$service_pid" 2>/dev/null || true
  xsession_stop
  rm -rf "$work"
}
trap cleanup EXIT

home="$work/home"
mkdir -p "$home/Videos" "$home/Downloads" "$home/Documents"
python3 "$here/lib/empty_service.py" "$work/port" 0 &
service_pid=$!
for _ in $(seq 100); do [[ -s $work/port ]] && break; sleep 0.05; done
sed -e 's|"https\?://[^"]*"|"http://127.0.0.1:9"|' \
    -e "s|\"QVServiceURL\": *\"[^\"]*\"|\"QVServiceURL\": \"http://127.0.0.1:$(cat "$work/port")\"|" \
    "$build/app/Info.json" >"$work/Info.json"

xsession_start 1024x658
HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache \
  QV_BUNDLE_INFO="$work/Info.json" QV_DEBUG=grid QT_QPA_PLATFORM=xcb "$quenvo" >/dev/null 2>"$work/log" &
pid=$!
# The start-up library has listed its (no) videos: the page is drawn as it stays.
until grep -q 'grid shows' "$work/log"; do
  kill -0 "$pid" 2>/dev/null || { echo "quenvo ended before its grid listed" >&2; cat "$work/log" >&2; exit 1; }
  sleep 0.05
done
main=$(xdotool search --onlyvisible --name '^Quenvo$' | head -1)
sleep 1 # the grid's cross-fade
xsession_shot "$out/readme-first-start.png"

# No window manager gives focus here: a click into the window does.
xdotool mousemove --window "$main" 500 300 click 1
xdotool key ctrl+comma
until prefs=$(xdotool search --onlyvisible --name '^General$' 2>/dev/null | head -1) && [[ -n $prefs ]]; do
  kill -0 "$pid" 2>/dev/null || { echo "quenvo ended before its preferences showed" >&2; exit 1; }
  sleep 0.05
done
xdotool mousemove --window "$prefs" 98 32 click 1 # the toolbar's second button
until xdotool search --onlyvisible --name '^Folders$' >/dev/null 2>&1; do sleep 0.05; done
sleep 0.5 # the pane's fade
xsession_shot "$out/readme-preferences-folders.png"
echo "wrote $out/readme-first-start.png and $out/readme-preferences-folders.png"
