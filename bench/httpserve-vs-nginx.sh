#!/usr/bin/env bash
# Compares the embedded HTTP server (bench/httpserve) with nginx serving the same 1 KiB
# file on loopback, one request per connection (as the embedded server always closes),
# measured with wrk. Prints both rates and their ratio.
#
#   bench/httpserve-vs-nginx.sh [BUILD_DIR]      (default: build)
# Environment: DURATION (seconds, default 10), CONNECTIONS (default 64), THREADS (default 4).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-${QV_BUILD_DIR:-$root/build}}"
duration="${DURATION:-10}"
connections="${CONNECTIONS:-64}"
threads="${THREADS:-4}"

need=()
command -v wrk >/dev/null || need+=(wrk)
command -v nginx >/dev/null || [[ -x /usr/sbin/nginx ]] || need+=(nginx-light)
if ((${#need[@]})); then
  SUDO=""; [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"

if [[ ! -x "$build/bench/httpserve" ]]; then
  cmake --build "$build" --target httpserve
fi

work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/site" "$work/nginx"
python3 -c 'import sys; sys.stdout.write("x" * 1024)' > "$work/site/file.txt"
chmod 755 "$work" "$work/site"   # nginx's workers run as another user
chmod 644 "$work/site/file.txt"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'; }
wait_for() { for _ in $(seq 100); do curl -fs -o /dev/null "$1" && return 0; sleep 0.1; done; echo "no answer from $1" >&2; return 1; }

# Both servers get nginx's default listen backlog (511): with the server's own default of 16,
# wrk's bursts of new connections overflow the accept queue and the dropped SYNs wait a whole
# second for their retransmission, which measures the kernel's time-out, not the server.
backlog=511
ours_port="$(free_port)"
"$build/bench/httpserve" --port "$ours_port" --root "$work/site" --localhost --backlog "$backlog" \
  >"$work/httpserve.log" 2>&1 &
pids+=($!)

nginx_port="$(free_port)"
cat > "$work/nginx/nginx.conf" <<CONF
daemon off;
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_timeout 0;
  sendfile on;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server { listen 127.0.0.1:$nginx_port backlog=$backlog; root $work/site; }
}
CONF
"$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" &
pids+=($!)

wait_for "http://127.0.0.1:$ours_port/file.txt" || { cat "$work/httpserve.log" >&2; exit 1; }
wait_for "http://127.0.0.1:$nginx_port/file.txt" || { cat "$work/nginx/error.log" >&2; exit 1; }

rate() {
  wrk -t "$threads" -c "$connections" -d "${duration}s" -H "Connection: close" "$1" |
    awk '/Requests\/sec:/ { print $2 }'
}
ours="$(rate "http://127.0.0.1:$ours_port/file.txt")"
theirs="$(rate "http://127.0.0.1:$nginx_port/file.txt")"
ratio="$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
echo "httpserve: $ours requests/s"
echo "nginx:     $theirs requests/s"
echo "ratio:     $ratio (httpserve / nginx)"
