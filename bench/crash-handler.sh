#!/usr/bin/env bash
# What recording a crash costs: `qvcrash segv` 20 times with 1, 16 and 64 parked workers
# 40 frames deep. qvcrash stamps CLOCK_MONOTONIC right before its fault and again in its
# previous signal handler, which the capture calls once the record is closed; the median
# of the difference per worker count is printed (the goal is at most 50 ms at 64).
#
#   bench/crash-handler.sh [BUILD_DIR]   (default: build)
set -euo pipefail
build=$(realpath "${1:-build}")
qvcrash="$build/bench/qvcrash"
[[ -x $qvcrash ]] || { echo "no $qvcrash: build the qvcrash target first" >&2; exit 1; }
work=$(mktemp -d /tmp/crash-handler.XXXXXX)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen

printf '%-8s %-10s %-10s %-10s %s\n' workers median_ms min_ms max_ms threads_recorded
for workers in 1 16 64; do
  times=()
  for run in $(seq 1 20); do
    dir="$work/$workers-$run"
    mkdir -p "$dir"
    "$qvcrash" --dir "$dir" --threads "$workers" --depth 40 segv >/dev/null 2>&1 || true
    fault=$(awk '$1 == "fault_ns" {print $2}' "$dir/qvcrash.prev")
    prev=$(awk '$1 == "prev_ns" {print $2}' "$dir/qvcrash.prev")
    times+=("$(( (prev - fault) / 1000 ))")
  done
  threads=$(python3 -c 'import json,sys
for l in open(sys.argv[1]):
    d = json.loads(l)
    if "threads" in d: print(len(d["threads"]))' "$work/$workers-20/signal.clsrecord")
  printf '%s\n' "${times[@]}" | sort -n | awk -v w="$workers" -v t="$threads" '
    { v[NR] = $1 } END { printf "%-8s %-10.2f %-10.2f %-10.2f %s\n", w, v[int((NR + 1) / 2)] / 1000, v[1] / 1000, v[NR] / 1000, t }'
done
