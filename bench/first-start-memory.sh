#!/usr/bin/env bash
# The memory of a first start over 2,000 videos, against a second: `quenvo` on a private
# Xvfb over ~/Videos (the folder, names and faked product service of
# bench/first-names-vs-find.sh), its peak resident size (VmHWM) read once the first start's
# catalogue look-ups and the identification have ended ("took N to parse 2000 items", not the
# release-name parser's "took N in IMDBParser ...") and once a second start
# over what it left has listed them, and again once that second start's own parse has
# ended (the same point as the first start's). With OTHER_BUILD=DIR that build runs too,
# alternating.
# RUNS runs of each (default 2); prints every run and the medians.
#
#   bench/first-start-memory.sh [BUILD_DIR] [RUNS]   Environment: COUNT, LATENCY_MS.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
runs=${2:-2}
count=${COUNT:-2000}
latency=${LATENCY_MS:-20}
programs=("$build/app/quenvo")
[[ -n ${OTHER_BUILD:-} ]] && programs+=("$(cd "$OTHER_BUILD" && pwd)/app/quenvo")
for program in "${programs[@]}"; do [[ -x $program ]] || { echo "no $program" >&2; exit 1; }; done
source "$here/lib/xsession.sh"
source "$here/lib/videos_home.sh"
work=$(mktemp -d /tmp/qvfirstmem.XXXXXX)
pid="" service_pid=""
cleanup() {
  [[ -n $pid ]] && kill -9 "$pid" 2>/dev/null || true
  [[ -n $service_pid ]] && kill "$service_pid" 2>/dev/null || true
  xsession_stop
  rm -rf "$work"
}
trap cleanup EXIT
videos_home_make "$work" "$count" mixed
home="$work/home"
videos_home_service "$work" "$latency" "${programs[0]%/quenvo}/Info.json"

xsession_start 1280x800

peak_mib() { awk '/^VmHWM:/ { print int($2 / 1024) }' "/proc/$1/status"; }
# one PROGRAM DATA NAME PATTERN...: starts the program, waits for each PATTERN in turn in its
# log (DATA.NAME.log), prints its peak MiB at each, and ends it.
one() {
  local program=$1 data=$2 log="$2.$3.log" pattern
  shift 3
  rm -f "$log"
  HOME=$home XDG_CONFIG_HOME=$data/config XDG_DATA_HOME=$data/data XDG_CACHE_HOME=$data/cache \
    QV_BUNDLE_INFO="$work/Info.json" QV_DEBUG=grid,parser DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent \
    QT_QPA_PLATFORM=xcb "$program" >/dev/null 2>"$log" &
  pid=$!
  for pattern in "$@"; do
    until grep -qsE "$pattern" "$log"; do
      kill -0 "$pid" 2>/dev/null || { echo "quenvo ended early" >&2; exit 1; }
      sleep 0.05
    done
    peak_mib "$pid"
  done
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=""
}
median() { sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
for i in $(seq "$runs"); do
  for p in "${!programs[@]}"; do
    data="$work/data.$p.$i"; rm -rf "$data"; mkdir -p "$data"
    parsed="took [0-9.e+-]+ to parse $count items"
    first=$(one "${programs[$p]}" "$data" first "$parsed")
    read -r second settled < <(one "${programs[$p]}" "$data" second "grid shows [1-9]" "$parsed" | paste -sd' ')
    echo "$p $first $second $settled" >>"$work/results"
    echo "run $i ${programs[$p]}: first start $first MiB, second $second MiB at its names, $settled once parsed (load $(cut -d' ' -f1 /proc/loadavg))"
  done
done
for p in "${!programs[@]}"; do
  printf '%s: first start %s MiB, second %s MiB at its names, %s once parsed (medians)\n' "${programs[$p]}" \
    "$(awk -v p="$p" '$1 == p { print $2 }' "$work/results" | median)" \
    "$(awk -v p="$p" '$1 == p { print $3 }' "$work/results" | median)" \
    "$(awk -v p="$p" '$1 == p { print $4 }' "$work/results" | median)"
done
