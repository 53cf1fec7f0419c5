#!/usr/bin/env bash
# What starting the crash-reporting kit costs the main thread: `keelctl start --time` ten
# times against a silent port (a listener that accepts and never answers, so that nothing
# of the conversation finishes while the program runs), printing the median main-thread
# wall time of Keel::with and of constructing the QGuiApplication, and their ratio (the
# goal is at most 0.5).
#
#   bench/keel-startup.sh [BUILD_DIR]   (default: build)
set -euo pipefail
build=$(realpath "${1:-build}")
keelctl="$build/bench/keelctl"
[[ -x $keelctl ]] || { echo "no $keelctl: build the keelctl target first" >&2; exit 1; }

work=$(mktemp -d /tmp/keel-startup.XXXXXX)
listener=""
cleanup() {
  [[ -n $listener ]] && kill "$listener" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A silent port: accepts connections and never answers.
python3 - "$work/port" <<'PY' &
import socket, sys, time
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(64)
open(sys.argv[1], "w").write(str(server.getsockname()[1]))
held = []
while True:
    connection, _ = server.accept()
    held.append(connection)
PY
listener=$!
for _ in $(seq 50); do [[ -s $work/port ]] && break; sleep 0.1; done
port=$(cat "$work/port")

with=()
app=()
for run in $(seq 10); do
  mkdir -p "$work/$run"/{data,cache,config}
  out=$(XDG_DATA_HOME="$work/$run/data" XDG_CACHE_HOME="$work/$run/cache" XDG_CONFIG_HOME="$work/$run/config" \
        SettingsEndpoint="http://127.0.0.1:$port" ConfigureEndpoint="http://127.0.0.1:$port" \
        QT_QPA_PLATFORM=offscreen "$keelctl" start --time --seconds 0 2>/dev/null || true)
  with+=("$(awk -F'\t' '$1 == "time" && $2 == "with" { print $3 }' <<<"$out")")
  app+=("$(awk -F'\t' '$1 == "time" && $2 == "qguiapplication" { print $3 }' <<<"$out")")
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
with_ms=$(median "${with[@]}")
app_ms=$(median "${app[@]}")
printf 'runs\t10\n'
printf 'with_ms\t%s\n' "$with_ms"
printf 'qguiapplication_ms\t%s\n' "$app_ms"
awk -v w="$with_ms" -v a="$app_ms" 'BEGIN { printf "ratio\t%.3f\t(goal <= 0.5)\n", w / a }'
