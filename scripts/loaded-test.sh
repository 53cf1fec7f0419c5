#!/usr/bin/env bash
# Runs one test program several times at once on a few cores, each of them also running a
# busy loop: the quickest way to see whether an X test holds on a loaded machine. Prints how
# many runs ended with each status; each run's output is kept in /tmp/loaded-test.N.txt.
# Usage: scripts/loaded-test.sh TEST_PROGRAM GTEST_FILTER RUNS CORES   (CORES as for taskset, "2,3")
set -uo pipefail
program=$1 filter=$2 runs=$3 cores=$4
loops=()
stop_loops() { for p in "${loops[@]}"; do kill "$p" 2>/dev/null; done; }
trap stop_loops EXIT
for c in ${cores//,/ }; do
    taskset -c "$c" sh -c 'while :; do :; done' &
    loops+=("$!")
done
runners=()
for i in $(seq 1 "$runs"); do
    (taskset -c "$cores" "$program" --gtest_filter="$filter" > "/tmp/loaded-test.$i.txt" 2>&1
     echo "status $?" >> "/tmp/loaded-test.$i.txt") &
    runners+=("$!")
done
wait "${runners[@]}"
for i in $(seq 1 "$runs"); do tail -n 1 "/tmp/loaded-test.$i.txt"; done | sort | uniq -c
