#!/usr/bin/env bash
# Screenshots of the shared controls: the drawn icons at device-pixel ratio 2 (offscreen,
# through `qvwidgets icons --scale 2`), the spinner at half progress, and the controls
# window driven with real X input on a private Xvfb (the X11 test saves its grabs).
#
#   bench/controls-screenshots.sh [BUILD_DIR] [OUT_DIR]   (defaults: build, docs/screenshots)
set -euo pipefail

build=${1:-build}
out=${2:-docs/screenshots}
qvwidgets="$build/bench/qvwidgets"
x11test="$build/tests/widgets/widgets_x11_tests"
for program in "$qvwidgets" "$x11test"; do
  [[ -x $program ]] || { echo "no $program: build qvwidgets and widgets_x11_tests first" >&2; exit 1; }
done
mkdir -p "$out"
work=$(mktemp -d /tmp/qvwidgets-shots.XXXXXX)
trap 'rm -rf "$work"' EXIT

"$qvwidgets" icons --colour '#303036' --scale 2 --out "$work/icons" --sheet "$out/widgets-icons-ratio2.png" >/dev/null
"$qvwidgets" spinner --lines 10 --size 128 --progress 0.5 --out "$out/widgets-spinner-half.png" >/dev/null
QV_SCREENSHOT_DIR=$(cd "$out" && pwd) QT_QPA_PLATFORM=offscreen "$x11test" >/dev/null
ls -1 "$out"/widgets-*.png
