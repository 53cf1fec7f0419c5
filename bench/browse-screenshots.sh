#!/usr/bin/env bash
# A screenshot of the group page through `qvbrowse`: a folder of films (sparse files, so
# that none counts as a small video), grabbed at 1280 × 800.
#
#   bench/browse-screenshots.sh [BUILD_DIR] [OUT_DIR]   (defaults: build, docs/screenshots)
set -euo pipefail

build=${1:-build}
out=${2:-docs/screenshots}
qvbrowse="$build/bench/qvbrowse"
[[ -x $qvbrowse ]] || { echo "no $qvbrowse: build qvbrowse first" >&2; exit 1; }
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
ls -1 "$out"/browse-*.png
