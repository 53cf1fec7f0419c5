#!/usr/bin/env bash
# Pictures of browsing, written to OUT_DIR:
#   - the group page through `qvbrowse`: a folder of films (sparse files, so that none
#     counts as a small video), grabbed at 1280 × 800 (browse-grid.png);
#   - the group page's states (spinner with its text, an empty section) and the title-info
#     rows, offscreen (browse-loading.png, browse-empty-section.png, browse-title-info-rows.png);
#   - the real program on a private Xvfb: the grid of ffmpeg-made films, the film chosen
#     with the keyboard playing, the library list, and the empty page of the live-TV
#     library whose sources the fake service does not have, and the sections bar at
#     1440, 800, 600 and 460 pixels (browse-x11-*.png).
#
#   bench/browse-screenshots.sh [BUILD_DIR] [OUT_DIR]   (defaults: build, docs/screenshots)
set -euo pipefail

build=${1:-build}
out=$(realpath -m "${2:-docs/screenshots}")
qvbrowse="$build/bench/qvbrowse"
for program in "$qvbrowse" "$build/tests/browse/browse_tests" "$build/tests/app/app_browse_x11_tests"; do
  [[ -x $program ]] || { echo "no $program: build qvbrowse, browse_tests and app_browse_x11_tests first" >&2; exit 1; }
done
mkdir -p "$out"
work=$(mktemp -d /tmp/qvbrowse-shots.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/films" "$work/home"
for name in "Arrival of the Train" "Night Ferry" "Quiet Harbour" "<b>Bold & Brave" \
            "A Very Long Title That Runs On Past The Width Of Any Cell In The Grid" "Winter Light"; do
  truncate -s 60M "$work/films/$name.mkv"
done
export XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data" XDG_CACHE_HOME="$work/home/cache"
"$qvbrowse" --grab "$out/browse-grid.png" "$work/films"
QV_SCREENSHOTS_DIR="$out" QT_QPA_PLATFORM=offscreen \
  "$build/tests/browse/browse_tests" --gtest_filter='BrowseScreenshots.*' >/dev/null
# One program run per test, as CTest runs them.
for test in QuenvoBrowseX11.TheGridTakesTheKeyboardAndReturnPlaysTheFocusedFilm QuenvoBrowseX11.TheLibraryListTakesTheKeyboard \
            QuenvoBrowseX11Wide.TheSectionsBarReachesEverySectionAtEveryWidth; do
  QV_SCREENSHOTS_DIR="$out" QT_QPA_PLATFORM=offscreen timeout 300 \
    "$build/tests/app/app_browse_x11_tests" --gtest_filter="$test" >/dev/null 2>&1
done
ls -1 "$out"/browse-*.png
