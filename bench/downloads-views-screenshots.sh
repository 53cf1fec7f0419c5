#!/usr/bin/env bash
# Screenshots of the downloads views: the X11 test shows every view in one window on a
# private Xvfb, points at the running row's stop button with xdotool, and saves the
# screen and its parts (the offers list, the cloud button's four looks, the toolbar
# button idle and busy, the active downloads list with a running, an indeterminate, a
# failed and a finished row); then the real program's test, whose list (the pointer
# over stop), player window and cleared strip are saved too.
#
#   bench/downloads-views-screenshots.sh [BUILD_DIR] [OUT_DIR]   (defaults: build, docs/screenshots)
set -euo pipefail

build=${1:-build}
out=${2:-docs/screenshots}
x11test="$build/tests/torrents/views/torrents_views_x11_tests"
apptest="$build/tests/app/app_downloads_x11_tests"
for program in "$x11test" "$apptest"; do
  [[ -x $program ]] || { echo "no $program: build torrents_views_x11_tests and app_downloads_x11_tests first" >&2; exit 1; }
done
mkdir -p "$out"
QV_SCREENSHOT_DIR=$(cd "$out" && pwd) QT_QPA_PLATFORM=offscreen "$x11test" >/dev/null
QV_SCREENSHOT_DIR=$(cd "$out" && pwd) QT_QPA_PLATFORM=offscreen "$apptest" >/dev/null 2>&1
ls -1 "$out"/downloads-*.png "$out"/quenvo-downloads-*.png
