#!/usr/bin/env bash
# Frame thumbnails in the real window: `quenvo` itself, with its services, on a private
# Xvfb over ~/Videos holding 2,000 clips (hard links of two 10 s 1080p H.264 films of
# 56 MB, .mp4 and .mkv, under release names; the faked product service finds nothing, so
# every cell shows a frame of its film). Once the first start's look-ups have ended, the
# pointer goes over the grid and the wheel turns down to the end, a notch every 16 ms.
# Each run prints the most threads the process had at once from the first notch until the
# grabs have ended (with their names then), its peak resident size, the most threads it
# had before the scroll (while the first start's look-ups ran), the time from the grid's
# last move to the last picture a cell received and how many cells received one after it.
# With OTHER_BUILD=DIR that build runs too, alternating (a build that does not log the
# grid's moves and its pictures prints -1 0 for those); SERIES series of RUNS runs
# (defaults 2 and 1).
#
#   [SERIES=2] [COUNT=2000] [CLICKS=1200] bench/thumbnails-scroll-window.sh [BUILD_DIR] [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
runs=${2:-1}
series=${SERIES:-2}
count=${COUNT:-2000}
clicks=${CLICKS:-1200}
programs=("$build/app/quenvo")
[[ -n ${OTHER_BUILD:-} ]] && programs+=("$(cd "$OTHER_BUILD" && pwd)/app/quenvo")
for program in "${programs[@]}"; do [[ -x $program ]] || { echo "no $program" >&2; exit 1; }; done
source "$here/lib/xsession.sh"
source "$here/lib/videos_home.sh"
work=$(mktemp -d /tmp/qvscrollwin.XXXXXX)
service_pid=""
cleanup() {
  [[ -n $service_pid ]] && kill "$service_pid" 2>/dev/null || true
  xsession_stop
  rm -rf "$work"
}
trap cleanup EXIT
videos_home_make "$work" "$count" films
home="$work/home"
videos_home_service "$work" 20 "$build/app/Info.json"
xsession_start 1920x1080

: >"$work/results"
for s in $(seq "$series"); do
  for i in $(seq "$runs"); do
    for p in "${!programs[@]}"; do
      data="$work/data"; rm -rf "$data"; mkdir -p "$data"
      r=$(HOME=$home XDG_CONFIG_HOME=$data/config XDG_DATA_HOME=$data/data XDG_CACHE_HOME=$data/cache \
        QV_BUNDLE_INFO="$work/Info.json" QV_DEBUG=grid,parser,image DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent \
        QT_QPA_PLATFORM=xcb python3 "$here/lib/window_scroll.py" "${programs[$p]}" "$work/log" \
        "took .* to parse $count items" "$clicks" || echo failed)
      echo "$p $r" >>"$work/results"
      echo "series $s, ${programs[$p]} (load $(cut -d' ' -f1 /proc/loadavg)): scroll-threads MiB threads-before last-picture-ms pictures names: $r"
    done
  done
done
median() { sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
for p in "${!programs[@]}"; do
  for field in 2:threads 3:MiB 4:threads-before-scroll 5:ms-last-picture-after-scroll 6:pictures-after-scroll; do
    values=$(awk -v p="$p" -v f="${field%%:*}" '$1 == p && $2 != "failed" { print $f }' "$work/results")
    printf '%s %s: median %s (%s–%s)\n' "${programs[$p]}" "${field#*:}" "$(median <<<"$values")" \
      "$(sort -n <<<"$values" | head -1)" "$(sort -n <<<"$values" | tail -1)"
  done
done
