#!/usr/bin/env bash
# Times `castctl scan` against a plain standard-library Python client making the same walk
# (bench/castctl-scan-walk.py: SSDP search, description, recursive BrowseDirectChildren in
# pages), both against minidlna serving MEDIA_COUNT small videos inside private network
# namespaces (tests/Netvane/upnp-namespace.sh), in the same run and in turns. Both must list
# the same files. Prints each median time and the ratio castctl / Python (goal: at most 1.5).
#
#   bench/castctl-scan-vs-python.sh [BUILD_DIR]      (default: build)
# Environment: MEDIA_COUNT (default 500), ROUNDS (default 7; the median of each counts).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
server="Quenvo Test Server"

if [[ -z "${CASTCTL_BENCH_INSIDE:-}" ]]; then
  build="$(cd "${1:-${QV_BUILD_DIR:-$root/build}}" && pwd)"
  [[ -x "$build/bench/castctl" ]] || cmake --build "$build" --target castctl
  exec bash "$root/tests/Netvane/upnp-namespace.sh" --peers --media-count "${MEDIA_COUNT:-500}" \
    env CASTCTL_BENCH_INSIDE=1 CASTCTL="$build/bench/castctl" bash "$0"
fi

# Inside the namespaces, with minidlna's scan finished.
rounds="${ROUNDS:-7}"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

now() { date +%s%N; }
run() { # label command...: appends the wall time in ms to $out/label.times
  local label=$1 start end
  shift
  start=$(now)
  "$@" >"$out/$label.txt"
  end=$(now)
  echo $(((end - start) / 1000000)) >>"$out/$label.times"
}
median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

for ((i = 0; i < rounds; i++)); do
  run castctl "$CASTCTL" scan --server "$server"
  run python python3 "$root/bench/castctl-scan-walk.py" "$server"
done

files=$(wc -l <"$out/castctl.txt")
if ! diff <(sort "$out/castctl.txt") <(sort "$out/python.txt") >"$out/diff"; then
  echo "castctl and the Python walk list different files:" >&2
  head -20 "$out/diff" >&2
  exit 1
fi
castctl_ms=$(median "$out/castctl.times")
python_ms=$(median "$out/python.times")
echo "files listed:   $files (of ${MEDIA_COUNT:-500} videos served by minidlna)"
echo "castctl scan:   ${castctl_ms} ms  (median of $rounds: $(tr '\n' ' ' <"$out/castctl.times"))"
echo "Python walk:    ${python_ms} ms  (median of $rounds: $(tr '\n' ' ' <"$out/python.times"))"
awk -v c="$castctl_ms" -v p="$python_ms" 'BEGIN { printf "ratio castctl / Python: %.2f (goal at most 1.50)\n", c / p }'
