#!/usr/bin/env bash
# The memory of a first start over 2,000 videos, against a second: `quenvo` on a private
# Xvfb over ~/Videos (the folder, names and faked product service of
# bench/first-names-vs-find.sh). Each start runs until its catalogue look-ups and the
# identification have ended ("took N to parse 2000 items", not the release-name parser's
# "took N in IMDBParser ...") and its frame grabs have ended too (no "QVFrameGrab" thread
# left: a slot's thread ends 2 s after its last grab), and is then ended; its peak resident
# size (VmHWM) is the last one read before it was gone, the peak of its whole life; its
# settled size is its resident size (VmRSS) just before it was ended, what it keeps once
# the start's work is over. A second start runs over what the first left; its peak is
# also read once it has listed the names. With OTHER_BUILD=DIR that build runs too,
# alternating.
# RUNS runs of each (default 2); prints every run, the load average, and the medians.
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

peak_mib() { awk '/^VmHWM:/ { print int($2 / 1024) }' "/proc/$1/status" 2>/dev/null || true; }
resident_mib() { awk '/^VmRSS:/ { print int($2 / 1024) }' "/proc/$1/status" 2>/dev/null || true; }
grab_threads() { cat "/proc/$1"/task/*/comm 2>/dev/null | grep -c '^QVFrameGrab' || true; }
# one PROGRAM DATA NAME PATTERN...: starts the program, waits for each PATTERN in turn in its
# log (DATA.NAME.log), prints its peak MiB at each, then waits for its frame grabs to end,
# ends it and prints its peak over its whole life, read until it is gone, and its resident
# MiB just before it was ended.
one() {
  local program=$1 data=$2 name=$3 log="$2.$3.log" pattern peak="" settled="" seen=0 idle=0 now
  shift 3
  rm -f "$log"
  HOME=$home XDG_CONFIG_HOME=$data/config XDG_DATA_HOME=$data/data XDG_CACHE_HOME=$data/cache \
    QV_BUNDLE_INFO="$work/Info.json" QV_DEBUG=grid,parser DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent \
    QT_QPA_PLATFORM=xcb "$program" >/dev/null 2>"$log" &
  pid=$!
  for pattern in "$@"; do
    until grep -qsE "$pattern" "$log"; do
      [[ -n $(peak_mib "$pid") ]] || { echo "quenvo ended early; its log ends:" >&2; tail -20 "$log" >&2; exit 1; }
      (( $(grab_threads "$pid") > 0 )) && seen=1
      sleep 0.05
    done
    peak_mib "$pid"
  done
  # The grabs for the cells in view: over once no slot thread has been left for a second
  # (they end 2 s after their last grab); at most 120 s.
  for _ in $(seq 2400); do
    if (( $(grab_threads "$pid") > 0 )); then seen=1 idle=0; else idle=$((idle + 1)); fi
    (( idle >= 20 )) && break
    sleep 0.05
  done
  [[ $name == first ]] && (( !seen )) && echo "no frame grab seen in this first start" >&2
  peak=$(peak_mib "$pid")
  settled=$(resident_mib "$pid")
  kill -TERM "$pid" 2>/dev/null || true
  # Read until it is gone (a process that has ended, a zombie too, has no VmHWM).
  for _ in $(seq 200); do
    now=$(peak_mib "$pid")
    [[ -n $now ]] || break
    peak=$now
    sleep 0.05
  done
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=""
  echo "$peak"
  echo "$settled"
}
median() { { grep -E '^[0-9]+$' || true; } | sort -n | awk '{ a[NR] = $1 } END { if (NR) print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a > 0 && b > 0) printf "%.2f", a / b; else printf "n/a" }'; }
for i in $(seq "$runs"); do
  for p in "${!programs[@]}"; do
    data="$work/data.$p.$i"; rm -rf "$data"; mkdir -p "$data"
    parsed="took [0-9.e+-]+ to parse $count items"
    read -r _ first firstSettled < <(one "${programs[$p]}" "$data" first "$parsed" | paste -sd' ')
    read -r named _ second secondSettled < <(one "${programs[$p]}" "$data" second "grid shows [1-9]" "$parsed" |
      paste -sd' ')
    echo "$p $first $named $second $firstSettled $secondSettled" >>"$work/results"
    echo "run $i ${programs[$p]}: first start $first MiB (settled at $firstSettled);" \
      "second start $second MiB ($named at its names, settled at $secondSettled) (load $(cut -d' ' -f1 /proc/loadavg))"
  done
done
for p in "${!programs[@]}"; do
  first=$(awk -v p="$p" '$1 == p { print $2 }' "$work/results" | median)
  named=$(awk -v p="$p" '$1 == p { print $3 }' "$work/results" | median)
  second=$(awk -v p="$p" '$1 == p { print $4 }' "$work/results" | median)
  firstSettled=$(awk -v p="$p" '$1 == p { print $5 }' "$work/results" | median)
  secondSettled=$(awk -v p="$p" '$1 == p { print $6 }' "$work/results" | median)
  printf '%s: first start %s MiB, second %s MiB (%s at its names), medians; first/second %s× (%s× against the names)\n' \
    "${programs[$p]}" "$first" "$second" "$named" "$(ratio "$first" "$second")" "$(ratio "$first" "$named")"
  printf '%s: settled, first start %s MiB, second %s MiB, medians; first/second %s×\n' \
    "${programs[$p]}" "$firstSettled" "$secondSettled" "$(ratio "$firstSettled" "$secondSettled")"
done
