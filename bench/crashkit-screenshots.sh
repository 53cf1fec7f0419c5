#!/usr/bin/env bash
# The crash-reporting kit at the application's start, on a private Xvfb: `quenvo` against
# the fake crash service (a new application, so the kit creates it on the service), grabbed
# once its main window shows; and the icon the fake received in the create form.
#
#   bench/crashkit-screenshots.sh [BUILD_DIR] [OUT_DIR]   (defaults: build, docs/screenshots)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:-build}")
out=$(realpath -m "${2:-$here/../docs/screenshots}")
quenvo="$build/app/quenvo"
fake="$build/tests/support/fake-crash-service"
for program in "$quenvo" "$fake"; do
  [[ -x $program ]] || { echo "no $program: build quenvo and fake-crash-service first" >&2; exit 1; }
done

# shellcheck source=lib/xsession.sh
source "$here/lib/xsession.sh"
work=$(mktemp -d /tmp/qvcrashkit.XXXXXX)
quenvo_pid=""
fake_pid=""
cleanup() {
  [[ -n $quenvo_pid ]] && kill "$quenvo_pid" 2>/dev/null || true
  [[ -n $fake_pid ]] && kill "$fake_pid" 2>/dev/null || true
  xsession_stop
  rm -rf "$work"
}
trap cleanup EXIT

"$fake" --status new --icon-out "$work/icon.png" >"$work/fake.log" &
fake_pid=$!
for _ in $(seq 100); do grep -q '^port' "$work/fake.log" 2>/dev/null && break; sleep 0.1; done
port=$(awk -F'\t' '$1 == "port" { print $2 }' "$work/fake.log")

xsession_start 1280x800
# The product's own services point at a closed port; the crash kit at the fake.
sed -e 's|"QVServiceURL": *"[^"]*"|"QVServiceURL": "http://127.0.0.1:9", "QVOpenSubtitlesURL": "http://127.0.0.1:9"|' \
  "$build/app/Info.json" >"$work/Info.json"
mkdir -p "$work/config" "$work/data" "$work/cache"
start=$(ms_now)
QV_BUNDLE_INFO="$work/Info.json" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
  SettingsEndpoint="http://127.0.0.1:$port" ConfigureEndpoint="http://127.0.0.1:$port" \
  QT_QPA_PLATFORM=xcb "$quenvo" >"$work/quenvo.log" 2>&1 &
quenvo_pid=$!
for _ in $(seq 200); do xwininfo -root -tree 2>/dev/null | grep -q '"Quenvo"' && break; sleep 0.05; done
shown=$(ms_now)
echo "main window shown after $((shown - start)) ms"
for _ in $(seq 100); do [[ -s $work/icon.png ]] && grep -c '^GET' "$work/fake.log" | grep -q 2 && break; sleep 0.1; done
sleep 0.5
mkdir -p "$out"
xsession_shot "$out/crashkit-startup.png"
cp "$work/icon.png" "$out/crashkit-onboarding-icon.png"
echo "the fake service heard:"; grep -v '^port' "$work/fake.log"
echo "quenvo said:"; grep -E '^\[(Keel|Faultline)' "$work/quenvo.log" || true
echo "wrote $out/crashkit-startup.png and $out/crashkit-onboarding-icon.png"
