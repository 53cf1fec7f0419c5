#!/usr/bin/env bash
# The analytics gzip writer against gzip(1): a 32 MiB generated event log compressed by
# FLTGzipCompressFile (bench/tally_gzip) and by `gzip -c`, five times each in turn, in the
# same run; prints the median time of each and their ratio (the goal is at most 1.5).
#
#   bench/tally-gzip.sh [BUILD_DIR]   (default: build)
set -euo pipefail
build=$(realpath "${1:-build}")
tool="$build/bench/tally_gzip"
[[ -x $tool ]] || { echo "no $tool: build the tally_gzip target first" >&2; exit 1; }

work=$(mktemp -d /tmp/tally-gzip.XXXXXX)
trap 'rm -rf "$work"' EXIT

# An event log as the controller writes it: metadata and custom events, each with its
# length field, until 32 MiB.
python3 - "$work/events.log" <<'PY'
import json, random, sys, uuid
random.seed(40)
target = 32 * 1024 * 1024
names = ["played", "paused", "subtitle_loaded", "library_opened", "cast_started"]
with open(sys.argv[1], "wb") as out:
    size, stamp = 0, 1700000000000
    while size < target:
        stamp += random.randint(1, 5000)
        if random.random() < 0.01:
            key, payload = b"metadata", json.dumps({"generator": "Tally Mac SDK/1.2.0", "platform": "Mac",
                                                    "session_id": uuid.uuid4().hex}, separators=(",", ":"))
        else:
            key = b"custom"
            payload = json.dumps({"custom_type": random.choice(names), "predefined_attributes": {},
                                  "custom_attributes": {"title": "Film %d" % random.randint(1, 5000),
                                                        "position": random.randint(0, 7200)},
                                  "eventId": str(uuid.uuid4()).upper()}, separators=(",", ":"))
        payload = payload.encode()
        line = b"%d\t%s\t%d\t%s\n" % (stamp, key, len(payload), payload)
        out.write(line)
        size += len(line)
PY

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
tally=()
gzip=()
for _ in 1 2 3 4 5; do
  tally+=("$("$tool" "$work/events.log" "$work/tally.gz")")
  begun=$(date +%s.%N)
  gzip -c "$work/events.log" >"$work/gzip.gz"
  ended=$(date +%s.%N)
  gzip+=("$(echo "$ended - $begun" | bc -l)")
done
gzip -t "$work/tally.gz"
cmp -s <(gzip -dc "$work/tally.gz") "$work/events.log" || { echo "the writer's stream does not inflate to its input" >&2; exit 1; }

t=$(printf '%s\n' "${tally[@]}" | median)
g=$(printf '%s\n' "${gzip[@]}" | median)
printf 'input\t%d bytes\n' "$(stat -c %s "$work/events.log")"
printf 'FLTGzipCompressFile\t%.3f s\t%d bytes\n' "$t" "$(stat -c %s "$work/tally.gz")"
printf 'gzip -c\t%.3f s\t%d bytes\n' "$g" "$(stat -c %s "$work/gzip.gz")"
printf 'ratio\t%.2f\n' "$(echo "$t / $g" | bc -l)"
