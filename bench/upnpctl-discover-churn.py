# The inside of bench/upnpctl-discover-churn.sh: runs upnpctl discover three times (plain,
# with a flood of entries whose descriptions fail, beside a silent host) and prints when
# gmediarender was reported. Runs only inside the UPnP test namespaces.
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
    errors, lines = [], []
    threading.Thread(target=lambda: errors.extend(process.stderr), daemon=True).start()
    def read():
        for line in process.stdout:
            lines.append((time.monotonic() - start, line))
    reader = threading.Thread(target=read)
    reader.start()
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
    process.wait()
    reader.join()
    found = next((when for when, line in lines if "MediaRenderer" in line and "\troot\t" in line), None)
    placed = sum(1 for line in errors if "error loading description for device uuid:flood-" in line)
    print("%-7s renderer reported %s s after the start (announcements sent from 0.30 s to %.2f s); "
          "flood entries placed: %d; exit %d" % (
        kind, "%.2f" % found if found is not None else "never", sent, placed, process.returncode))
    sys.stdout.flush()

for kind in ("plain", "flood", "silent"):
    run(kind)
