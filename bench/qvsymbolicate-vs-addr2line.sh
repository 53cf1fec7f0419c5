#!/usr/bin/env bash
# Naming a 64-thread crash record: qvsymbolicate beside `addr2line -f -C` on the same
# addresses (one addr2line per image file, addresses relative to the image's base).
# Prints the best of 5 wall-clock times of each.
#
#   bench/qvsymbolicate-vs-addr2line.sh [BUILD_DIR]   (default: build)
set -euo pipefail
build=$(realpath "${1:-build}")
work=$(mktemp -d /tmp/qvsymbolicate-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen
( "$build/bench/qvcrash" --dir "$work" --threads 64 --depth 40 --nofp segv ) >/dev/null 2>&1 || true
python3 - "$work" > "$work/addr2line.sh" <<'PY'
import collections, json, sys
d = sys.argv[1]
loads = [json.loads(l)["load"] for l in open(d + "/binary_images.clsrecord") if '"load"' in l]
threads = next(json.loads(l)["threads"] for l in open(d + "/signal.clsrecord") if '"threads"' in l)
by_file = collections.defaultdict(list)
for thread in threads:
    for address in thread["stacktrace"]:
        for load in loads:
            if load["base"] <= address < load["base"] + load["size"]:
                by_file[load["path"]].append(hex(address - load["base"]))
                break
for path, addresses in by_file.items():
    print("addr2line -f -C -e %s %s > /dev/null" % (path, " ".join(addresses)))
PY
best() {
  local best=999999
  for _ in 1 2 3 4 5; do
    local start=$(date +%s%N)
    "$@" > /dev/null
    local ms=$(( ($(date +%s%N) - start) / 1000000 ))
    (( ms < best )) && best=$ms
  done
  echo "$best"
}
frames=$("$build/bench/qvsymbolicate" "$work" | wc -l)
echo "frames $frames"
echo "qvsymbolicate_ms $(best "$build/bench/qvsymbolicate" "$work")"
echo "addr2line_ms $(best bash "$work/addr2line.sh")"
