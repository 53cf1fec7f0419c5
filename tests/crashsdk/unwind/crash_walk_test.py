#!/usr/bin/env python3
"""The unwinder in real crashes (qvcrash --nofp: no frame pointers, through libc's qsort):
crashed stacks beside libunwind's walk of the same context, parked workers and calls to
no code (a null and a wild function pointer) beside gdb,
an uncaught exception beside libunwind's walk from the terminate handler, and the names
qvsymbolicate gives beside addr2line's.

usage: crash_walk_test.py QVCRASH QVSYMBOLICATE
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

QVCRASH, QVSYMBOLICATE = (os.path.realpath(p) for p in sys.argv[1:3])
DEPTH = 5
ENV = dict(os.environ, QT_QPA_PLATFORM="offscreen")


class Run:
    """One qvcrash child with --nofp and its report directory."""

    def __init__(self, kind, *options, threads=2, depth=DEPTH):
        self.dir = tempfile.mkdtemp(prefix="qvcrash-unwind-")
        self.oracle = os.path.join(self.dir, "oracle.txt")
        args = [QVCRASH, "--dir", self.dir, "--threads", str(threads), "--depth", str(depth), "--nofp",
                "--oracle", self.oracle, *options, kind]
        self.process = subprocess.Popen(args, env=ENV, stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def finish(self):
        self.process.communicate(timeout=60)

    def lines(self, name):
        with open(os.path.join(self.dir, name), "rb") as f:
            return [json.loads(line) for line in f.read().split(b"\n") if line]

    def section(self, record, name):
        return next(line[name] for line in self.lines(record) if name in line)

    def crashed_stack(self, record="signal.clsrecord"):
        return next(t for t in self.section(record, "threads") if t.get("crashed"))["stacktrace"]

    def oracle_frames(self):
        with open(self.oracle) as f:
            return [int(line, 16) for line in f if line.strip()]

    def load(self, path_end):
        for line in self.lines("binary_images.clsrecord"):
            if "load" in line and line["load"]["path"].endswith(path_end):
                return line["load"]
        raise AssertionError("no load line for " + path_end)

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.communicate()
        shutil.rmtree(self.dir, ignore_errors=True)


def symbolicated(directory):
    out = subprocess.run([QVSYMBOLICATE, directory], capture_output=True, text=True, check=True).stdout
    return [line.split("\t") for line in out.splitlines()]


def dynamic_symbol_range(path, name):
    out = subprocess.run(["nm", "-D", "-S", "--defined-only", path], capture_output=True, text=True).stdout
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 4 and parts[3].split("@")[0] == name:
            return int(parts[0], 16), int(parts[0], 16) + int(parts[1], 16)
    raise AssertionError("no symbol " + name)


class CrashedStacks(unittest.TestCase):
    def test_crashed_stack_equals_libunwind(self):
        for kind in ("segv", "bus", "fpe", "ill", "overflow"):
            with self.subTest(kind=kind):
                run = Run(kind)
                try:
                    run.finish()
                    ours, oracle = run.crashed_stack(), run.oracle_frames()
                    if kind == "overflow":
                        self.assertEqual(len(ours), 512)
                        oracle = oracle[:512]
                    else:
                        self.assertGreater(len(ours), DEPTH + 4)
                    self.assertEqual([hex(a) for a in ours], [hex(a) for a in oracle])
                finally:
                    run.close()

    def test_parked_workers_equal_gdb(self):
        run = Run("segv", "--stop", threads=4)
        try:
            deadline = time.monotonic() + 30
            while not os.path.exists(os.path.join(run.dir, "qvcrash.stopped")) and time.monotonic() < deadline:
                time.sleep(0.05)
            out = subprocess.run(["gdb", "-nx", "-batch", "-p", str(run.process.pid), "-ex", "thread apply all bt"],
                                 capture_output=True, text=True, timeout=120).stdout
            gdb = {}
            name = None
            for line in out.splitlines():
                m = re.match(r'Thread \d+ \(Thread 0x[0-9a-f]+ \(LWP \d+\) "([^"]*)"\)', line)
                if m:
                    name = m.group(1)
                    gdb[name] = []
                    continue
                m = re.match(r"#(\d+)\s+0x([0-9a-f]+) in ", line)
                if m and name and int(m.group(1)) > 0:
                    gdb[name].append(int(m.group(2), 16))
            names = run.section("signal.clsrecord", "thread_names")
            threads = run.section("signal.clsrecord", "threads")
            workers = [(n, t) for n, t in zip(names, threads) if n.startswith("qvcrash-w")]
            self.assertEqual(len(workers), 3)
            for worker, thread in workers:
                with self.subTest(worker=worker):
                    self.assertGreater(len(thread["stacktrace"]), DEPTH + 4)
                    self.assertEqual([hex(a) for a in thread["stacktrace"][1:]], [hex(a) for a in gdb[worker]])
        finally:
            run.close()

    def test_calls_to_no_code_equal_gdb(self):
        # A call through a null pointer and one to an unmapped address: the crashed thread's
        # frames beside gdb's walk of the same stopped process, from the frame the signal
        # interrupted on (gdb's real frames, not the inlined ones it shows beside them,
        # past main to the thread's start as the kit walks).
        script = (
            "set backtrace past-main on\n"
            "python\n"
            "for thread in gdb.selected_inferior().threads():\n"
            "    thread.switch()\n"
            "    frame, frames = gdb.newest_frame(), []\n"
            "    while frame is not None:\n"
            "        if frame.type() != gdb.INLINE_FRAME:\n"
            "            frames.append('%d:%x' % (frame.type(), frame.pc()))\n"
            "        frame = frame.older()\n"
            "    print('FRAMES ' + ' '.join(frames))\n"
            "end\n")
        for kind in ("null-call", "wild-call"):
            with self.subTest(kind=kind):
                run = Run(kind, "--stop")
                try:
                    deadline = time.monotonic() + 30
                    while not os.path.exists(os.path.join(run.dir, "qvcrash.stopped")) and time.monotonic() < deadline:
                        time.sleep(0.05)
                    script_path = os.path.join(run.dir, "frames.gdb")
                    with open(script_path, "w") as f:
                        f.write(script)
                    out = subprocess.run(["gdb", "-nx", "-batch", "-p", str(run.process.pid), "-x", script_path],
                                         capture_output=True, text=True, timeout=120).stdout
                    gdb = None
                    for line in out.splitlines():
                        if not line.startswith("FRAMES "):
                            continue
                        frames = [tuple(int(v, 16) if i else int(v) for i, v in enumerate(f.split(":")))
                                  for f in line.split()[1:]]
                        trampolines = [i for i, (kind_, _) in enumerate(frames) if kind_ == 4]  # SIGTRAMP_FRAME
                        if trampolines:
                            gdb = [pc for _, pc in frames[trampolines[0] + 1:]]
                    self.assertIsNotNone(gdb, out[-2000:])
                    ours = run.crashed_stack()
                    self.assertGreater(len(ours), DEPTH + 4)
                    self.assertEqual([hex(a) for a in ours], [hex(a) for a in gdb])
                finally:
                    run.close()

    def test_uncaught_exception_stack_ends_as_libunwind_walks_it(self):
        run = Run("throw-runtime")
        try:
            run.finish()
            ours, oracle = run.crashed_stack("exception.clsrecord"), run.oracle_frames()
            libstdcxx = run.load("libstdc++.so.6")
            start, end = dynamic_symbol_range(libstdcxx["path"], "__cxa_throw")
            # A return address: __cxa_throw ends in its call to std::terminate.
            in_throw = [a for a in oracle if start < a - libstdcxx["base"] <= end]
            self.assertEqual(len(in_throw), 1)
            tail = oracle[oracle.index(in_throw[0]):]
            self.assertGreaterEqual(len(tail), DEPTH + 3)
            self.assertEqual([hex(a) for a in ours[-len(tail):]], [hex(a) for a in tail])
        finally:
            run.close()


class Symbolication(unittest.TestCase):
    def test_the_crashed_chain_is_named_in_order(self):
        run = Run("segv")
        try:
            run.finish()
            frames = [f for f in symbolicated(run.dir) if f[0] == "0*"]
            names = [f[3] for f in frames]
            self.assertEqual(names[0], "qvcrash::compare(void const*, void const*)")
            first_descend = names.index("qvcrash::descend(int)")
            libc = frames[1:first_descend]
            self.assertTrue(libc and all(f[5] == "libc.so.6" for f in libc), libc)
            self.assertTrue(any(n.startswith("msort_with_tmp") for n in names[1:first_descend]), names)
            self.assertEqual(names[first_descend:first_descend + DEPTH + 1], ["qvcrash::descend(int)"] * DEPTH + ["main"])
            base = run.load("/qvcrash")["base"]
            for frame in frames:
                if frame[5] != "qvcrash":
                    continue
                out = subprocess.run(["addr2line", "-f", "-C", "-e", QVCRASH, hex(int(frame[2], 16) - base)],
                                     capture_output=True, text=True).stdout.splitlines()
                self.assertEqual(frame[3], out[0], frame)
        finally:
            run.close()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
