#!/usr/bin/env bash
# Runs the whole suite on a loaded machine: one busy loop pinned to each core it may use, ctest
# at twice those cores. Under `taskset -c 2-7 scripts/loaded-suite.sh` it keeps to cores 2-7,
# leaving the others to another run. The loops are stopped by their pids however the run ends.
# Exits with ctest's status. Usage: scripts/loaded-suite.sh [BUILD_DIR] [extra ctest args]
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
shift || true
# The cores this process may run on, one a line.
mapfile -t cpus < <(python3 -c 'import os; print("\n".join(map(str, sorted(os.sched_getaffinity(0)))))')
cores=${#cpus[@]}
pids=()
stop_loops() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; wait 2>/dev/null; }
trap stop_loops EXIT
for c in "${cpus[@]}"; do
    taskset -c "$c" sh -c 'while :; do :; done' &
    pids+=("$!")
done
cd "$build"
ctest --output-on-failure --parallel "$((cores * 2))" --timeout 300 "$@"
