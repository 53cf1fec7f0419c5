#!/usr/bin/env bash
# Peak memory of `qvsubs captions URL` when the URL serves an endless chunked body, beside
# the same command on an ordinary subtitles file. The download must be refused at its cap
# with one buffer that grows with what arrives: the peak stays under the cap plus 40 MB.
# The peak is read by GNU time, a small process between this script and qvsubs, since a
# child starts with its parent's peak.
#
#   bench/subtitles-endless-body.sh [BUILD_DIR]      (default: build)
# Prints, per case, the exit status, the wall time and the peak resident size in MiB.
# The server listens on 127.0.0.1 only and stops with the script.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-${QV_BUILD_DIR:-$root/build}}" && pwd)"
[[ -x "$build/bench/qvsubs" ]] || cmake --build "$build" --target qvsubs
[[ -x /usr/bin/time ]] || { echo "needs GNU time (/usr/bin/time)" >&2; exit 2; }

out="$(mktemp -d)"
server_pid=
cleanup() {
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null
  rm -rf "$out"
}
trap cleanup EXIT

# /endless.srt: captions for ever, chunked; /normal.srt: 2,000 captions.
python3 - "$out/port" <<'PY' &
import http.server, socketserver, sys

def caption(i):
    return b"%d\r\n00:00:%02d,000 --> 00:00:%02d,500\r\nLine %d of an endless file\r\n\r\n" % (i, i % 60, i % 60, i)

normal = b"".join(caption(i) for i in range(1, 2001))
block = b"".join(caption(i) for i in range(1, 1001))

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Head and body are two writes: without TCP_NODELAY the body would wait for the
    # client's delayed acknowledgement of the head.
    disable_nagle_algorithm = True
    def log_message(self, *args):
        pass
    def do_GET(self):
        if self.path == "/normal.srt":
            self.send_response(200)
            self.send_header("Content-Length", str(len(normal)))
            self.end_headers()
            self.wfile.write(normal)
            return
        self.send_response(200)
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        try:
            while True:
                self.wfile.write(b"%x\r\n%s\r\n" % (len(block), block))
        except (BrokenPipeError, ConnectionResetError):
            pass

class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

with Server(("127.0.0.1", 0), Handler) as httpd:
    with open(sys.argv[1], "w") as f:
        f.write(str(httpd.server_address[1]))
    httpd.serve_forever()
PY
server_pid=$!
for _ in $(seq 100); do [[ -s "$out/port" ]] && break; sleep 0.05; done
port="$(cat "$out/port")"

printf '%-10s %6s %10s %14s\n' case status "wall (s)" "peak (MiB)"
for name in normal endless; do
  set +e
  /usr/bin/time -f '%e %M' -o "$out/$name.time" \
    env HOME="$out/home" XDG_CACHE_HOME="$out/cache" XDG_CONFIG_HOME="$out/config" XDG_DATA_HOME="$out/data" \
    "$build/bench/qvsubs" captions "http://127.0.0.1:$port/$name.srt" >/dev/null 2>"$out/$name.err"
  status=$?
  set -e
  read -r wall peak < <(tail -n 1 "$out/$name.time")
  printf '%-10s %6s %10s %14.1f\n' "$name" "$status" "$wall" "$(echo "$peak / 1024" | bc -l)"
done
echo "endless: $(head -c 200 "$out/endless.err")"
