#!/usr/bin/env python3
"""One run of the real program scrolled through its grid, for bench/thumbnails-scroll-window.sh.

Starts PROGRAM (its environment already set by the caller) with its log in LOG, waits for
the log line PATTERN (the first start's catalogue look-ups have ended), puts the pointer
over the grid and turns the wheel down CLICKS notches, one every 16 ms, as a person
scrolling steadily to the end. It samples /proc/PID all along: the most threads at once
before the scroll, and from the first notch until the grabs have ended (no thread named
QVFrameGrab left, at most 60 s after the scroll) the most threads at once, their names
then, and the peak resident size (VmHWM) at the end. Prints one line:
"SCROLL-THREADS MIB BEFORE-THREADS LAST-PICTURE-MS PICTURES NAME×COUNT ..." (the
time from the grid's last move to the last picture a cell received, -1 when none came
after it, and how many came after it). Ends the program with SIGTERM
(SIGKILL after 10 s).

usage: window_scroll.py PROGRAM LOG PATTERN CLICKS
"""
import collections, datetime, os, re, signal, subprocess, sys, time

program, log_path, pattern, clicks = sys.argv[1], sys.argv[2], re.compile(sys.argv[3]), int(sys.argv[4])


def tasks(pid):
    try:
        return os.listdir("/proc/%d/task" % pid)
    except OSError:
        return []


def names(pid, ids):
    counts = collections.Counter()
    for tid in ids:
        try:
            with open("/proc/%d/task/%s/comm" % (pid, tid)) as comm:
                counts[comm.read().strip()] += 1
        except OSError:
            pass
    return counts


def peak_mib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) // 1024
    return -1


with open(log_path, "wb") as log:
    child = subprocess.Popen([program], stdout=subprocess.DEVNULL, stderr=log)
peak, peak_names = 0, collections.Counter()


def sample():
    global peak, peak_names
    ids = tasks(child.pid)
    if len(ids) > peak:
        peak, peak_names = len(ids), names(child.pid, ids)
    return ids


try:
    while True:
        if child.poll() is not None:
            sys.exit("the program ended early")
        sample()
        with open(log_path, errors="replace") as log:
            if pattern.search(log.read()):
                break
        time.sleep(0.02)
    window = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--pid", str(child.pid)],
                            capture_output=True, text=True).stdout.split()[-1]
    geometry = dict(re.findall(r"(\w+)=(\d+)", subprocess.run(
        ["xdotool", "getwindowgeometry", "--shell", window], capture_output=True, text=True).stdout))
    # Over the grid: right of the sidebar, below the bar, in the window's middle.
    x = int(geometry["X"]) + int(geometry["WIDTH"]) * 2 // 3
    y = int(geometry["Y"]) + int(geometry["HEIGHT"]) // 2
    subprocess.run(["xdotool", "mousemove", str(x), str(y)], check=True)
    before, peak, peak_names = peak, 0, collections.Counter()
    wheel = subprocess.Popen(["xdotool", "click", "--repeat", str(clicks), "--delay", "16", "5"])
    while wheel.poll() is None:
        sample()
        time.sleep(0.02)
    ended = time.monotonic()
    while time.monotonic() - ended < 60:
        ids = sample()
        if "QVFrameGrab" not in names(child.pid, ids):
            break
        time.sleep(0.02)
    mib = peak_mib(child.pid)
    # When the grid last moved (its "grid scrolled" lines, with QV_DEBUG=grid: the wheel
    # may go on after the grid has reached its end), and the pictures cells received after
    # that (the "image" lines, with QV_DEBUG=image).
    def stamp(line):
        return datetime.datetime.strptime(line[:23], "%Y-%m-%d %H:%M:%S.%f").timestamp()
    stopped, delivered = None, []
    with open(log_path, errors="replace") as log:
        lines = log.readlines()
    for line in lines:
        if "(grid): grid scrolled to " in line:
            stopped = stamp(line)
    for line in lines:
        if stopped is not None and "(image): picture of " in line and line.rstrip().endswith(" delivered"):
            if stamp(line) >= stopped:
                delivered.append(stamp(line))
    last_ms = int((max(delivered) - stopped) * 1000) if delivered else -1
    print(peak, mib, before, last_ms, len(delivered), " ".join("%s×%d" % (name, count) for name, count in
                              sorted(peak_names.items(), key=lambda item: (-item[1], item[0]))))
finally:
    if child.poll() is None:
        child.send_signal(signal.SIGTERM)
        try:
            child.wait(10)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()
