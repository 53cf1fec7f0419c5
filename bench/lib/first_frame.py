#!/usr/bin/env python3
"""Times the first frame of a film on an X screen, as a person would see it.

The screen is grabbed at 60 frames a second (ffmpeg x11grab, scaled down by 4 and keyed
on the film's colour, so that each grabbed frame arrives as one byte a pixel: 0 where the
colour shows). Once the grabber delivers, the command is started (or, with --click, the
command is already running and the cell showing the colour is clicked with xdotool), and
the answer is the time from that moment to the arrival of the first grabbed frame in
which the colour covers at least --min-pixels screen pixels.

  first_frame.py --size WxH --colour RRGGBB [--min-pixels N] [--timeout S]
                 [--log FILE] [--click] -- COMMAND...

Prints "first-frame-ms N" (or "first-frame-ms timeout"), and "exec-wall T" (seconds since
1970 of the start, to read beside the program's own log). With --hold-ms N the command
plays on for N ms after its first frame, and "peak-rss-mib M" gives the peak resident
size of the command's process (its VmHWM: the process that exec gives, the same through
env and setpriv) at that moment. The command's process group is ended (SIGTERM, then
SIGKILL) and waited out before it returns: no process of it (a helper the program forked)
is left to run beside the next run.
"""
import argparse
import os
import signal
import subprocess
import sys
import time

SCALE = 4


def grabber(size, colour):
    width, height = (int(v) for v in size.split("x"))
    w, h = width // SCALE, height // SCALE
    command = [
        "ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "x11grab", "-framerate", "60",
        "-draw_mouse", "0", "-video_size", size, "-i", os.environ["DISPLAY"],
        "-vf", f"scale={w}:{h}:flags=neighbor,format=rgba,colorkey=0x{colour}:0.08:0,alphaextract",
        "-f", "rawvideo", "-pix_fmt", "gray", "-flush_packets", "1", "-",
    ]
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, bufsize=0)
    return process, w * h, w


def read_frame(stream, frame_bytes):
    data = bytearray()
    while len(data) < frame_bytes:
        chunk = stream.read(frame_bytes - len(data))
        if not chunk:
            return None
        data += chunk
    return bytes(data)


def group_alive(pgid):
    try:
        os.killpg(pgid, 0)
        return True
    except ProcessLookupError:
        return False
    except PermissionError:
        return True


def end_group(process):
    if process is None:
        return
    pgid = process.pid  # the command leads a session, and a group, of its own
    for sig, seconds in ((signal.SIGTERM, 5), (signal.SIGKILL, 5)):
        try:
            os.killpg(pgid, sig)
        except ProcessLookupError:
            pass
        try:
            process.wait(seconds)
        except subprocess.TimeoutExpired:
            continue
        deadline = time.monotonic() + seconds
        while group_alive(pgid) and time.monotonic() < deadline:
            time.sleep(0.02)
        if not group_alive(pgid):
            return
    process.wait()


def hold(stream, frame_bytes, milliseconds):
    # Keeps draining the grabber so that it never blocks the X server meanwhile.
    end = time.monotonic() + milliseconds / 1000
    while time.monotonic() < end:
        if read_frame(stream, frame_bytes) is None:
            return


def peak_rss_mib(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return round(int(line.split()[1]) / 1024)
    except OSError:
        pass
    return "gone"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--size", required=True)
    parser.add_argument("--colour", required=True)
    parser.add_argument("--min-pixels", type=int, default=96000)
    parser.add_argument("--timeout", type=float, default=30)
    parser.add_argument("--log")
    parser.add_argument("--click", action="store_true")
    parser.add_argument("--hold-ms", type=int, default=0)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    threshold = args.min_pixels // (SCALE * SCALE)

    grab, frame_bytes, row = grabber(args.size, args.colour)
    program = None
    log = open(args.log, "wb") if args.log else subprocess.DEVNULL
    try:
        frame = read_frame(grab.stdout, frame_bytes)
        if frame is None:
            print("first-frame-ms grabber-failed")
            return 1
        if args.click:
            program = subprocess.Popen(command, stdout=log, stderr=log, start_new_session=True)
            # The cell: the colour shows, small (a thumbnail), in the same place for a second.
            deadline = time.monotonic() + 60
            steady, last, target = 0, None, None
            while time.monotonic() < deadline:
                frame = read_frame(grab.stdout, frame_bytes)
                if frame is None:
                    break
                first, final = frame.find(0), frame.rfind(0)
                box = None
                if 0 < frame.count(0) < threshold:
                    at = [i for i in range(first, final + 1) if frame[i] == 0]
                    xs = [i % row for i in at]
                    box = (min(xs), first // row, max(xs), final // row)
                steady = steady + 1 if box is not None and box == last else 0
                last = box
                if steady >= 60:
                    target = ((box[0] + box[2]) // 2 * SCALE, (box[1] + box[3]) // 2 * SCALE)
                    break
            if target is None:
                print("first-frame-ms no-cell")
                return 1
            print(f"click-at {target[0]} {target[1]}")
            time.sleep(0.5)
            subprocess.run(["xdotool", "mousemove", str(target[0]), str(target[1])], check=True)
            time.sleep(0.3)
            start = time.monotonic()
            print(f"exec-wall {time.time():.3f}")
            subprocess.Popen(["xdotool", "click", "1"])
        else:
            print(f"exec-wall {time.time():.3f}")
            start = time.monotonic()
            program = subprocess.Popen(command, stdout=log, stderr=log, start_new_session=True)
        deadline = start + args.timeout
        while time.monotonic() < deadline:
            frame = read_frame(grab.stdout, frame_bytes)
            if frame is None:
                break
            if frame.count(0) >= threshold:
                print(f"first-frame-ms {round((time.monotonic() - start) * 1000)}")
                if args.hold_ms > 0:
                    hold(grab.stdout, frame_bytes, args.hold_ms)
                    print(f"peak-rss-mib {peak_rss_mib(program.pid)}")
                return 0
        print("first-frame-ms timeout")
        return 1
    finally:
        end_group(program)
        grab.kill()
        grab.wait()
        sys.stdout.flush()


if __name__ == "__main__":
    sys.exit(main())
