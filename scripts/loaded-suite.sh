#!/usr/bin/env bash
# Runs the whole suite on a loaded machine: one busy loop pinned to each core, ctest at twice
# the cores. The loops are stopped by their pids however the run ends. Prints ctest's summary;
# exits with ctest's status. Usage: scripts/loaded-suite.sh [BUILD_DIR] [extra ctest args]
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
shift || true
cores="$(nproc)"
pids=()
stop_loops() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; wait 2>/dev/null; }
trap stop_loops EXIT
for ((c = 0; c < cores; c++)); do
    taskset -c "$c" sh -c 'while :; do :; done' &
    pids+=("$!")
done
cd "$build"
ctest --output-on-failure --parallel "$((cores * 2))" --timeout 300 "$@"
