#!/usr/bin/env bash
# How long `upnpctl discover` takes to report gmediarender when the SSDP group is busy, inside
# private network namespaces (tests/Netvane/upnp-namespace.sh --peers), in three runs:
#   plain    nothing else on the network;
#   flood    1,100 entries announced right after the start, whose descriptions fail
#            (their location is a closed port of the peers' side);
#   silent   32 entries of a host on the control point's side that accepts and never answers.
# Prints per run the seconds from the start of upnpctl to gmediarender's root device, and how
# many flood entries took a place in the table (each failed load is logged once).
#
#   bench/upnpctl-discover-churn.sh [BUILD_DIR]      (default: build)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

if [[ -z "${UPNPCTL_CHURN_INSIDE:-}" ]]; then
  build="$(cd "${1:-${QV_BUILD_DIR:-$root/build}}" && pwd)"
  [[ -x "$build/bench/upnpctl" ]] || cmake --build "$build" --target upnpctl
  exec bash "$root/tests/Netvane/upnp-namespace.sh" --peers \
    env UPNPCTL_CHURN_INSIDE=1 UPNPCTL="$build/bench/upnpctl" python3 - <<'PY'
import os, socket, subprocess, sys, threading, time

UPNPCTL = os.environ["UPNPCTL"]
GROUP = ("239.255.255.250", 1900)

def notify(sender, usn, location):
    sender.sendto(("NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=1800\r\n"
                   "NT: x\r\nNTS: ssdp:alive\r\nUSN: %s\r\nLOCATION: %s\r\n\r\n" % (usn, location)).encode(), GROUP)

def silent_host():
    listener = socket.socket()
    listener.bind(("10.78.0.1", 0))
    listener.listen(64)
    held = []
    def accept():
        while True:
            held.append(listener.accept()[0])
    threading.Thread(target=accept, daemon=True).start()
    return listener.getsockname()[1]

def run(kind):
    env = dict(os.environ, QV_UPNP_DEBUG="1")
    start = time.monotonic()
    process = subprocess.Popen([UPNPCTL, "discover", "--seconds", "12"], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, env=env, text=True)
    errors = []
    threading.Thread(target=lambda: errors.extend(process.stderr), daemon=True).start()
    time.sleep(0.3)  # upnpctl is listening
    sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    if kind == "flood":
        for i in range(1100):
            notify(sender, "uuid:flood-%d::urn:schemas-upnp-org:device:MediaServer:1" % i,
                   "http://10.78.0.2:9/f%d.xml" % i)
            time.sleep(0.0005)
    elif kind == "silent":
        port = silent_host()
        for i in range(32):
            notify(sender, "uuid:silent-%d::urn:schemas-upnp-org:device:MediaServer:1" % i,
                   "http://10.78.0.1:%d/d%d.xml" % (port, i))
    sent = time.monotonic() - start
    found = None
    for line in process.stdout:
        if found is None and "MediaRenderer" in line and "\troot\t" in line:
            found = time.monotonic() - start
    process.wait()
    placed = sum(1 for line in errors if "error loading description for device uuid:flood-" in line)
    print("%-7s renderer after %s s (announcements sent by %.2f s); flood entries placed: %d; exit %d" % (
        kind, "%.2f" % found if found is not None else "never", sent, placed, process.returncode))
    sys.stdout.flush()

for kind in ("plain", "flood", "silent"):
    run(kind)
PY
fi
