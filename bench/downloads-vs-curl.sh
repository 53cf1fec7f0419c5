#!/usr/bin/env bash
# Fetches one 1 GiB file served by the embedded HTTP server (bench/httpserve) on
# loopback with qvdownloads and with `curl -o`, into the same folder, and prints both
# rates and their ratio.
#
#   bench/downloads-vs-curl.sh [BUILD_DIR]      (default: build)
# Environment: SIZE_MB (default 1024), ROUNDS (default 3; the best of each counts).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-${QV_BUILD_DIR:-$root/build}}"
size_mb="${SIZE_MB:-1024}"

for target in httpserve qvdownloads; do
  [[ -x "$build/bench/$target" ]] || cmake --build "$build" --target "$target"
done

work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/site" "$work/out" "$work/home"
head -c "$((size_mb * 1024 * 1024))" /dev/urandom > "$work/site/big.bin"
bytes=$(stat -c %s "$work/site/big.bin")

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'; }
port="$(free_port)"
"$build/bench/httpserve" --port "$port" --root "$work/site" --localhost >"$work/httpserve.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do curl -fsI -o /dev/null "http://127.0.0.1:$port/big.bin" && break; sleep 0.1; done

seconds() { python3 -c 'import time; print(time.monotonic())'; }

mkdir -p "$work/home/config"
echo "XDG_DOWNLOAD_DIR=\"$work/out\"" > "$work/home/config/user-dirs.dirs"

# Rounds alternate the two programs and the best time of each counts, so that neither
# always pays for the other's dirty pages being written back.
rounds="${ROUNDS:-3}"
curl_s=999999
qv_s=999999
for _ in $(seq "$rounds"); do
  start=$(seconds)
  curl -fs -o "$work/out/curl.bin" "http://127.0.0.1:$port/big.bin"
  curl_s=$(python3 -c "print(min($curl_s, $(seconds) - $start))")
  rm -f "$work/out/curl.bin"

  # qvdownloads on folders of its own, whose Downloads folder is the same output folder.
  rm -rf "$work/home/data" "$work/out/big.bin"
  start=$(seconds)
  HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config" \
    XDG_CACHE_HOME="$work/home/cache" \
    "$build/bench/qvdownloads" --wait "http://127.0.0.1:$port/big.bin" > "$work/qvdownloads.log"
  qv_s=$(python3 -c "print(min($qv_s, $(seconds) - $start))")
  cmp -s "$work/site/big.bin" "$work/out/big.bin" || { echo "qvdownloads: the file differs" >&2; exit 1; }
done

python3 - "$bytes" "$curl_s" "$qv_s" <<'PY'
import sys
size, curl_s, qv_s = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3])
curl_rate, qv_rate = size / curl_s / 1e6, size / qv_s / 1e6
print(f"curl        {curl_rate:9.1f} MB/s ({curl_s:.2f} s)")
print(f"qvdownloads {qv_rate:9.1f} MB/s ({qv_s:.2f} s)")
print(f"ratio       {qv_rate / curl_rate:9.2f}")
PY
