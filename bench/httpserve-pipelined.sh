#!/usr/bin/env bash
# Serves a 20 MB file with httpserve to clients that pipeline a second request 0.3 s after
# the first, and checks that every client receives the whole first answer before the close.
#
#   bash bench/httpserve-pipelined.sh [BUILD_DIR] [RUNS] [CLIENTS_PER_RUN]
set -euo pipefail
build=${1:-build}
runs=${2:-10}
clients=${3:-10}
server="$build/bench/httpserve"
[ -x "$server" ] || { echo "no $server; build the target httpserve first" >&2; exit 2; }

work=$(mktemp -d)
pid=
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
head -c $((20 * 1024 * 1024)) /dev/urandom > "$work/big.bin"

"$server" --port 0 --root "$work" --localhost > "$work/out" 2>&1 &
pid=$!
for _ in $(seq 100); do grep -q "listening on port" "$work/out" && break; sleep 0.05; done
port=$(sed -n 's/.*listening on port \([0-9]*\).*/\1/p' "$work/out")
[ -n "$port" ] || { echo "httpserve did not start" >&2; cat "$work/out" >&2; exit 1; }

python3 - "$port" "$work/big.bin" "$runs" "$clients" <<'PY'
import hashlib, socket, sys, threading, time
port, path, runs, clients = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
expected = hashlib.sha256(open(path, 'rb').read()).hexdigest()
size = len(open(path, 'rb').read())

def client(results, index):
    s = socket.create_connection(('127.0.0.1', port))
    s.sendall(b"GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n")
    sent_second = False
    start = time.monotonic()
    data = bytearray()
    error = None
    s.settimeout(0.05)
    while True:
        if not sent_second and time.monotonic() - start >= 0.3:
            s.sendall(b"GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n")
            sent_second = True
        try:
            chunk = s.recv(262144)
        except socket.timeout:
            continue
        except OSError as e:
            error = e.strerror
            break
        if not chunk:
            break
        data += chunk
        time.sleep(0.0005)  # a reader a little slower than loopback
    s.close()
    head, _, body = bytes(data).partition(b"\r\n\r\n")
    whole = len(body) == size and hashlib.sha256(body).hexdigest() == expected
    results[index] = (whole, len(body), error)

failures = 0
for run in range(1, runs + 1):
    results = [None] * clients
    threads = [threading.Thread(target=client, args=(results, i)) for i in range(clients)]
    for t in threads: t.start()
    for t in threads: t.join()
    whole = sum(1 for r in results if r[0])
    failures += clients - whole
    detail = "" if whole == clients else " " + str([r for r in results if not r[0]])
    print(f"run {run}: {whole}/{clients} whole{detail}")
print(f"total: {runs * clients - failures}/{runs * clients} whole")
sys.exit(1 if failures else 0)
PY
