#!/usr/bin/env bash
# Frame thumbnails of a large grid, scrolled through: 2,000 clips (hard links of two 10 s
# 1080p H.264 films of 56 MB, half .mp4 and half .mkv) in the real group page and grid
# (`qvbrowse --scroll-to-end --wait-images`, a 1280x800 window on a private Xvfb), scrolled
# to the end one row a tick, then waited for until every cell in view shows its picture.
# Each run prints the peak thread count (and the threads' names at that peak), the peak
# resident size, and the time from the scroll's end to the last picture. With OTHER_BUILD
# (a build folder) or OTHER_ENV (words put in the environment of the other runs, such as
# MALLOC_ARENA_MAX=2), the other side runs too, alternating; SERIES series of RUNS runs.
#
#   [SERIES=3] [COUNT=2000] bench/thumbnails-scroll.sh [BUILD_DIR] [RUNS]   (defaults: build, 2)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
runs=${2:-2}
series=${SERIES:-3}
count=${COUNT:-2000}
qvbrowse="$build/bench/qvbrowse"
[[ -x $qvbrowse ]] || { echo "no $qvbrowse: build the qvbrowse target first" >&2; exit 1; }
other=""
if [[ -n ${OTHER_BUILD:-} ]]; then
  other=$(cd "$OTHER_BUILD" && pwd)/bench/qvbrowse
  [[ -x $other ]] || { echo "no $other" >&2; exit 1; }
fi
[[ -z $other && -n ${OTHER_ENV:-} ]] && other=$qvbrowse
# shellcheck source=lib/xsession.sh
source "$here/lib/xsession.sh"
work=$(mktemp -d /tmp/qvscroll.XXXXXX)
cleanup() { xsession_stop; rm -rf "$work"; }
trap cleanup EXIT

ffmpeg -v error -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=10 -g 25 -c:v libx264 -preset veryfast \
  -b:v 45M -minrate 45M -maxrate 45M -bufsize 20M -x264-params nal-hrd=cbr -pix_fmt yuv420p \
  -movflags +faststart "$work/base.mp4"
ffmpeg -v error -i "$work/base.mp4" -c copy "$work/base.mkv"
mkdir -p "$work/clips"
for ((i = 0; i < count; i++)); do
  ext=mp4; ((i % 2)) && ext=mkv
  ln "$work/base.$ext" "$(printf '%s/clips/clip%04d.%s' "$work" "$i" "$ext")"
done
xsession_start 1920x1080

# run PROGRAM [ENV...]: one run with fresh caches (no thumbnail is in the cache yet).
run() {
  local program=$1; shift
  rm -rf "$work/home"; mkdir -p "$work/home"
  env HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config" \
    XDG_CACHE_HOME="$work/home/cache" "$@" "$program" --window 1280x800 --scroll-to-end --wait-images \
    "$work/clips" >"$work/out" 2>"$work/err" || true
  awk -F'\t' '/^scrolled/ { s = $3 } /^images/ { n = $2; t = $3 } /^threads/ { th = $2; names = $3 }
    /^memory/ { m = $2 }
    END { if (t == "") print "failed"; else printf "%d %d %d %d %s\n", th, m, (t - s) * 1000, n, names }' "$work/out"
}
median() { sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
: >"$work/ours"; : >"$work/theirs"
read -r -a other_env <<<"${OTHER_ENV:-}"
for s in $(seq "$series"); do
  echo "series $s: load average $(cut -d' ' -f1-3 /proc/loadavg)"
  for i in $(seq "$runs"); do
    r=$(run "$qvbrowse"); echo "$s $r" >>"$work/ours"; echo "  this build:  threads MiB after-scroll-ms pictures: $r"
    if [[ -n $other ]]; then
      r=$(run "$other" "${other_env[@]}"); echo "$s $r" >>"$work/theirs"
      echo "  other ${OTHER_ENV:-build}: $r"
    fi
  done
done
summary() { # FILE LABEL
  local field name
  for field in 2:threads 3:MiB 4:ms-after-scroll 5:pictures; do
    name=${field#*:}
    printf '%s %s: median %s (%s–%s)\n' "$2" "$name" \
      "$(awk -v f="${field%%:*}" '$2 != "failed" { print $f }' "$1" | median)" \
      "$(awk -v f="${field%%:*}" '$2 != "failed" { print $f }' "$1" | sort -n | head -1)" \
      "$(awk -v f="${field%%:*}" '$2 != "failed" { print $f }' "$1" | sort -n | tail -1)"
  done
}
summary "$work/ours" "this build"
[[ -n $other ]] && summary "$work/theirs" "other ${OTHER_ENV:-build}"
exit 0
