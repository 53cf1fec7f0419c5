#!/bin/sh
# Writes the pictures of the preferences window, the new-site sheet and the
# earlier-episodes question into docs/screenshots/ (offscreen), then the real program's
# preferences after adding a site on a private X server.
#   bench/preferences-screenshots.sh [BUILD_DIR]
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
out="$root/docs/screenshots"
mkdir -p "$out"
QT_QPA_PLATFORM=offscreen QV_SCREENSHOT_DIR="$out" "$build/tests/browse/browse_tests" \
  --gtest_filter='PreferencesScreenshots.*'
QV_SCREENSHOT_DIR="$out" "$build/tests/app/app_preferences_x11_tests"
