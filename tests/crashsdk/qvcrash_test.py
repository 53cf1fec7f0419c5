#!/usr/bin/env python3
"""Crashes qvcrash in child processes, every way it knows, and checks the records the
crash capture left: each line valid JSON, the sections in order, the crashed thread and
its frames, thread names and labels, the chained handlers, images, and that nothing
allocated or locked on the crashing thread.

usage: qvcrash_test.py QVCRASH NOALLOC_SHIM PROBE_LIBRARY [unittest args]
"""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

QVCRASH, SHIM, PROBE = (os.path.realpath(p) for p in sys.argv[1:4])
DEPTH = 6
SIGNAL_KINDS = {  # kind: (signal, name, code or None)
    "segv": (signal.SIGSEGV, "SIGSEGV", 1),
    "bus": (signal.SIGBUS, "SIGBUS", 2),
    "fpe": (signal.SIGFPE, "SIGFPE", 1),
    "ill": (signal.SIGILL, "SIGILL", 2),
    "trap": (signal.SIGTRAP, "SIGTRAP", 128),
    "abort": (signal.SIGABRT, "SIGABRT", (1 << 64) - 6),
    "sys": (signal.SIGSYS, "SIGSYS", 1),
    "overflow": (signal.SIGSEGV, "SIGSEGV", None),
    "overflow-queue": (signal.SIGSEGV, "SIGSEGV", None),
    "double-free": (signal.SIGABRT, "SIGABRT", None),
    "assert": (signal.SIGABRT, "SIGABRT", None),
}
ORACLE_KINDS = ("segv", "bus", "fpe", "ill")
SECTIONS = ["threads", "runtime", "dispatch_queue_names", "thread_names", "process_stats", "storage"]
ENV = dict(os.environ, QT_QPA_PLATFORM="offscreen")


def read_lines(path):
    with open(path, "rb") as f:
        lines = [line for line in f.read().split(b"\n") if line]
    records = []
    for index, line in enumerate(lines):
        try:
            records.append(json.loads(line))
        except json.JSONDecodeError:
            # A record may be read while its writer is still appending its last line.
            if index != len(lines) - 1:
                raise
    return records


def symbol_range(name_pattern):
    """(start, end) of the first symbol of qvcrash whose demangled name matches."""
    out = subprocess.run(["nm", "-C", "-S", "--defined-only", QVCRASH], capture_output=True, text=True).stdout
    for line in out.splitlines():
        parts = line.split(None, 3)
        if len(parts) == 4 and re.fullmatch(name_pattern, parts[3]):
            return int(parts[0], 16), int(parts[0], 16) + int(parts[1], 16)
    raise AssertionError("no symbol " + name_pattern)


def build_id(path):
    out = subprocess.run(["readelf", "-n", path], capture_output=True, text=True).stdout
    return re.search(r"Build ID: ([0-9a-f]+)", out).group(1)


def program_headers(path):
    out = subprocess.run(["readelf", "-lW", path], capture_output=True, text=True).stdout
    return out.split("Program Headers:")[1].split("Section to Segment")[0]


def wait_for(predicate, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.02)
    return predicate()


class Run:
    """One qvcrash child and its report directory."""

    def __init__(self, kind, *options, threads=3, depth=DEPTH, preload=None, cwd=None, env=None):
        self.dir = tempfile.mkdtemp(prefix="qvcrash-")
        env = dict(ENV, **(env or {}))
        if preload:
            env["LD_PRELOAD"] = preload
        self.args = [QVCRASH, "--dir", self.dir, "--threads", str(threads), "--depth", str(depth), *options, kind]
        self.process = subprocess.Popen(self.args, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=cwd)

    def finish(self, timeout=20):
        self.stdout, self.stderr = self.process.communicate(timeout=timeout)
        return self.process.returncode

    def path(self, name):
        return os.path.join(self.dir, name)

    def record(self, name="signal.clsrecord"):
        return read_lines(self.path(name))

    def images(self):
        return read_lines(self.path("binary_images.clsrecord")) if os.path.exists(self.path("binary_images.clsrecord")) else []

    def executable_base(self):
        for line in self.images():
            load = line.get("load")
            if load and load["path"] == os.path.realpath(QVCRASH):
                return load["base"]
        raise AssertionError("no load line for qvcrash")

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.communicate()
        shutil.rmtree(self.dir, ignore_errors=True)


def section(lines, name):
    return next(line[name] for line in lines if name in line)


def crashed_threads(lines):
    return [t for t in section(lines, "threads") if t.get("crashed")]


class SignalKinds(unittest.TestCase):
    def check_record(self, kind, lines, expected_name, expected_code):
        keys = [next(iter(line)) for line in lines]
        self.assertEqual(keys, ["signal"] + SECTIONS, kind)
        sig = lines[0]["signal"]
        self.assertEqual(sig["name"], expected_name, kind)
        if expected_code is not None:
            self.assertEqual(sig["code"], expected_code, kind)
        threads = section(lines, "threads")
        count = len(threads)
        self.assertEqual(len(section(lines, "thread_names")), count)
        self.assertEqual(len(section(lines, "dispatch_queue_names")), count)
        self.assertEqual(len(crashed_threads(lines)), 1, kind)

    def test_each_kind_dies_by_its_signal_with_a_complete_record(self):
        for kind, (signo, name, code) in SIGNAL_KINDS.items():
            with self.subTest(kind=kind):
                run = Run(kind)
                try:
                    self.assertEqual(run.finish(), -signo, run.stderr[-400:])
                    lines = run.record()
                    self.check_record(kind, lines, name, code)
                    self.assertEqual(lines[0]["signal"]["number"], int(signo))
                    if kind == "segv":
                        self.assertEqual(lines[0]["signal"]["address"], 0)
                    base = run.executable_base()
                    rip = crashed_threads(lines)[0]["registers"]["rip"] - base
                    if kind in ("segv", "bus", "fpe", "ill", "trap", "sys"):
                        start, end = symbol_range(r"qvcrash::descend\(int\)")
                        self.assertTrue(start <= rip < end, (kind, hex(rip)))
                    if kind == "overflow":
                        start, end = symbol_range(r"qvcrash::overflow\(int\)")
                        self.assertTrue(start <= rip < end, (kind, hex(rip)))
                    if kind == "overflow-queue":
                        index = section(lines, "threads").index(crashed_threads(lines)[0])
                        self.assertEqual(section(lines, "dispatch_queue_names")[index], "qvcrash.overflow")
                finally:
                    run.close()

    def test_first_frames_match_libunwind(self):
        for kind in ORACLE_KINDS:
            with self.subTest(kind=kind):
                run = Run(kind, "--oracle", "ORACLE")
                run.args[run.args.index("ORACLE")] = os.path.join(run.dir, "oracle.txt")
                run.process.kill()
                run.process.communicate()
                run.process = subprocess.Popen(run.args, env=ENV, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                try:
                    run.finish()
                    with open(run.path("oracle.txt")) as f:
                        oracle = [int(line, 16) for line in f if line.strip()]
                    frames = crashed_threads(run.record())[0]["stacktrace"]
                    self.assertGreaterEqual(len(oracle), DEPTH + 1)
                    self.assertEqual(frames[: DEPTH + 1], oracle[: DEPTH + 1])
                finally:
                    run.close()

    def test_nothing_allocates_or_locks_on_the_crashing_thread(self):
        for kind, (signo, _, _) in SIGNAL_KINDS.items():
            if kind in ("double-free", "assert"):
                continue  # glibc allocates itself before it aborts
            with self.subTest(kind=kind):
                run = Run(kind, preload=SHIM)
                try:
                    self.assertEqual(run.finish(), -signo, run.stderr[-400:])
                    self.assertEqual(len(crashed_threads(run.record())), 1)
                finally:
                    run.close()

    def test_glibc_abort_messages_are_recorded(self):
        for kind, text in (("double-free", b"double free"), ("assert", b"qvcrash assertion")):
            with self.subTest(kind=kind):
                run = Run(kind, threads=8)
                try:
                    started = time.monotonic()
                    self.assertEqual(run.finish(timeout=30), -signal.SIGABRT)
                    self.assertLess(time.monotonic() - started, 5)
                    entries = section(run.record(), "runtime")["crash_info_entries"]
                    self.assertTrue(any(text in bytes.fromhex(e) for e in entries), entries)
                finally:
                    run.close()

    def test_sent_signal_kills_after_the_record(self):
        run = Run("wait")
        try:
            self.assertTrue(wait_for(lambda: os.path.exists(run.path("qvcrash.ready")), 10))
            run.process.send_signal(signal.SIGSEGV)
            self.assertEqual(run.finish(), -signal.SIGSEGV)
            sig = run.record()[0]["signal"]
            self.assertEqual((sig["number"], sig["code"]), (11, 0))
        finally:
            run.close()

    def test_second_crashing_thread_waits_for_the_first_record(self):
        run = Run("twin")
        try:
            status = run.finish()
            self.assertIn(status, (-signal.SIGSEGV, 1))
            lines = run.record()
            self.assertEqual([next(iter(line)) for line in lines], ["signal"] + SECTIONS)
        finally:
            run.close()

    def test_previous_handler_gets_the_signal_with_its_mask(self):
        run = Run("segv")
        try:
            run.finish()
            with open(run.path("qvcrash.prev")) as f:
                prev = dict(line.split() for line in f)
            self.assertEqual(prev["signal"], "11")
            self.assertEqual(prev["mask_usr2"], "1")
            self.assertGreater(int(prev["prev_ns"]), int(prev["fault_ns"]))
        finally:
            run.close()

    def test_under_a_debugger_nothing_is_installed(self):
        directory = tempfile.mkdtemp(prefix="qvcrash-gdb-")
        try:
            out = subprocess.run(["gdb", "-nx", "-batch", "-ex", "run", "--args", QVCRASH, "--dir", directory, "segv"],
                                 env=ENV, capture_output=True, text=True, timeout=60)
            self.assertFalse(os.path.exists(os.path.join(directory, "signal.clsrecord")))
            self.assertNotIn("non-Faultline handler", out.stdout + out.stderr)
            with open(os.path.join(directory, "sdk.log")) as f:
                self.assertIn("Debugger present - not installing handlers", f.read())
        finally:
            shutil.rmtree(directory, ignore_errors=True)


class Threads(unittest.TestCase):
    def test_names_labels_and_a_silent_worker(self):
        run = Run("segv", "--odd-name", "--block-worker", threads=4)
        try:
            started = time.monotonic()
            run.finish()
            self.assertLess(time.monotonic() - started, 5)
            lines = run.record()
            names = section(lines, "thread_names")
            labels = section(lines, "dispatch_queue_names")
            threads = section(lines, "threads")
            self.assertIn('a"b\\c', names)
            self.assertIn("qvcrash-w2", names)
            self.assertIn("qvcrash.queue", labels)
            # The worker that blocks every signal keeps an entry without state.
            silent = threads[names.index("qvcrash-w2")]
            self.assertEqual(silent["stacktrace"], [])
            self.assertEqual(silent["registers"]["rip"], 0)
            with open(run.path("sdk.log")) as f:
                self.assertIn("failed to get thread state", f.read())
        finally:
            run.close()

    def test_debugger_sees_the_recorded_threads_running_on(self):
        run = Run("segv", "--stop", threads=4)
        try:
            self.assertTrue(wait_for(lambda: os.path.exists(run.path("qvcrash.stopped")), 20))
            pid = run.process.pid
            tids = sorted(int(t) for t in os.listdir(f"/proc/{pid}/task"))
            lines = run.record()
            names = section(lines, "thread_names")
            threads = section(lines, "threads")
            self.assertEqual(len(threads), len(tids))
            comms = []
            for t in tids:
                with open(f"/proc/{pid}/task/{t}/comm") as f:
                    comms.append(f.read().strip())
            comms.sort()
            self.assertEqual(sorted(names), comms)
            out = subprocess.run(["gdb", "-nx", "-batch", "-p", str(pid), "-ex", "info threads",
                                  "-ex", "thread apply all printf \"TID %d RSP %lu\\n\", $_gthread, $rsp"],
                                 capture_output=True, text=True, timeout=60).stdout
            gdb_tids = sorted(int(t) for t in re.findall(r"LWP (\d+)", out.split("TID")[0]))
            self.assertEqual(sorted(set(gdb_tids)), tids, out)
            rsps = {int(r) for r in re.findall(r"RSP (\d+)", out)}
            for i, name in enumerate(names):
                if name.startswith("qvcrash-w"):
                    self.assertIn(threads[i]["registers"]["rsp"], rsps, name)
        finally:
            run.close()


class Exceptions(unittest.TestCase):
    def test_uncaught_exceptions(self):
        cases = [("throw-int", "int", ""), ("throw-runtime", "std::runtime_error", "qvcrash"),
                 ("throw-text", "char const*", "qvcrash text"),
                 ("throw-string", "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >",
                  "qvcrash string"),
                 ("throw-pointer", "std::runtime_error*", "qvcrash marked"),
                 ("throw-in-slot", "std::runtime_error", "qvcrash")]
        for kind, name, reason in cases:
            with self.subTest(kind=kind):
                run = Run(kind)
                try:
                    self.assertEqual(run.finish(), -signal.SIGABRT)
                    lines = run.record("exception.clsrecord")
                    self.assertEqual([next(iter(line)) for line in lines], ["exception"] + SECTIONS)
                    exception = lines[0]["exception"]
                    self.assertEqual(exception["type"], "c++")
                    self.assertEqual(bytes.fromhex(exception["name"]).decode(), name)
                    self.assertEqual(bytes.fromhex(exception["reason"]).decode(), reason)
                    self.assertEqual(len(crashed_threads(lines)), 1)
                    # The previous terminate handler ran, and the second terminate reached only it.
                    with open(run.path("qvcrash.prev")) as f:
                        self.assertEqual(re.findall(r"terminate (\d+)", f.read()), ["1", "2"])
                finally:
                    run.close()


    @unittest.skipIf(os.environ.get("QV_SANITIZED"),
                     "the shim's allocator cannot be preloaded ahead of AddressSanitizer's")
    def test_the_terminate_handler_neither_allocates_nor_locks(self):
        # qvcrash marks the crash when std::terminate begins (the throw itself allocates,
        # and libunwind's unwinder locks): from there the shim ends the process with
        # status 97 at any allocation or mutex lock on the throwing thread, through the
        # kit's terminate handler, the previous one and the abort that follows.
        run = Run("throw-marked", preload=SHIM)
        try:
            self.assertEqual(run.finish(), -signal.SIGABRT, run.stderr[-400:])
            lines = run.record("exception.clsrecord")
            self.assertEqual([next(iter(line)) for line in lines], ["exception"] + SECTIONS)
            exception = lines[0]["exception"]
            self.assertEqual(bytes.fromhex(exception["name"]).decode(), "qvcrash::(anonymous namespace)::ProbeError")
            self.assertEqual(bytes.fromhex(exception["reason"]).decode(), "qvcrash marked")
            self.assertEqual(len(crashed_threads(lines)), 1)
            # The abort after the record reaches the earlier signal handler, and records nothing more.
            with open(run.path("qvcrash.prev")) as f:
                prev = f.read()
            self.assertEqual(re.findall(r"terminate (\d+)", prev), ["1", "2"])
            self.assertIn("signal 6", prev)
            self.assertFalse(os.path.exists(run.path("signal.clsrecord")))
        finally:
            run.close()

    def test_a_terminate_while_the_exception_queue_is_held_is_recorded(self):
        # A task holds the kit's exception queue for good: the terminate handler must not
        # wait for it.
        run = Run("throw-queue-held")
        try:
            started = time.monotonic()
            self.assertEqual(run.finish(timeout=30), -signal.SIGABRT, run.stderr[-400:])
            self.assertLess(time.monotonic() - started, 10)
            lines = run.record("exception.clsrecord")
            self.assertEqual([next(iter(line)) for line in lines], ["exception"] + SECTIONS)
            self.assertEqual(bytes.fromhex(lines[0]["exception"]["name"]).decode(), "std::runtime_error")
        finally:
            run.close()


class BadCalls(unittest.TestCase):
    def test_a_call_to_no_code_keeps_the_whole_crashed_stack(self):
        # The fault comes on the call's target: frame 0 is that address, and the callers
        # follow from the return address the call left, down through every descend frame.
        depth = 8
        descend = symbol_range(r"qvcrash::descend\(int\)")
        main = symbol_range(r"main")
        for kind in ("null-call", "wild-call"):
            with self.subTest(kind=kind):
                run = Run(kind, threads=2, depth=depth)
                try:
                    self.assertEqual(run.finish(), -signal.SIGSEGV, run.stderr[-400:])
                    lines = run.record()
                    self.assertEqual([next(iter(line)) for line in lines], ["signal"] + SECTIONS)
                    crashed = crashed_threads(lines)[0]
                    frames = crashed["stacktrace"]
                    rip = crashed["registers"]["rip"]
                    self.assertEqual(frames[0], rip)
                    if kind == "null-call":
                        self.assertEqual(rip, 0)
                    else:
                        self.assertGreaterEqual(rip, 0xdead0000)
                    self.assertGreaterEqual(len(frames), depth + 1, [hex(f) for f in frames])
                    # Every caller is code of a recorded image, none a stack address.
                    loads = [line["load"] for line in run.images() if "load" in line]
                    for frame in frames[1:]:
                        self.assertTrue(any(l["base"] <= frame < l["base"] + l["size"] for l in loads), hex(frame))
                    base = run.executable_base()
                    offsets = [f - base for f in frames[1:depth + 2]]
                    self.assertTrue(all(descend[0] < o <= descend[1] for o in offsets[:depth]),
                                    [hex(o) for o in offsets])
                    self.assertTrue(main[0] < offsets[depth] <= main[1], hex(offsets[depth]))
                finally:
                    run.close()


class Images(unittest.TestCase):
    def loads(self, run):
        return [line["load"] for line in run.images() if "load" in line]

    def test_load_and_unload_lines(self):
        run = Run("wait", "--load", PROBE, "--close-after", "1500")
        try:
            probe = os.path.realpath(PROBE)
            self.assertTrue(wait_for(lambda: any(l["path"] == probe for l in self.loads(run)), 2.5))
            load = next(l for l in self.loads(run) if l["path"] == probe)
            self.assertEqual(load["uuid"], build_id(PROBE))
            self.assertGreater(load["size"], 0)
            self.assertGreater(load["base"], 4096)
            self.assertTrue(wait_for(lambda: any("unload" in line and line["unload"]["base"] == load["base"]
                                                 for line in run.images()), 4))
        finally:
            run.close()

    def test_library_loaded_just_before_the_crash_is_found(self):
        run = Run("segv", "--load-late", PROBE)
        try:
            run.finish()
            self.assertIn(os.path.realpath(PROBE), [l["path"] for l in self.loads(run)])
        finally:
            run.close()

    # Names by which the loader finds the probe in the folder the process starts in, and
    # the environment that lets it: a relative path, and a bare name found through an
    # empty search-path entry (as "LD_LIBRARY_PATH=$LD_LIBRARY_PATH:/x" leaves one).
    RELATIVE_NAMES = [("./" + os.path.basename(PROBE), {}),
                      (os.path.basename(PROBE), {"LD_LIBRARY_PATH": ":/nonexistent"})]

    def test_a_relative_library_path_is_recorded_canonical(self):
        for name, env in self.RELATIVE_NAMES:
            with self.subTest(name=name):
                run = Run("wait", "--load", name, cwd=os.path.dirname(PROBE), env=env)
                try:
                    probe = os.path.realpath(PROBE)
                    self.assertTrue(wait_for(lambda: any(l["path"] == probe for l in self.loads(run)), 2.5),
                                    [l["path"] for l in self.loads(run)])
                    self.assertNotIn(name, [l["path"] for l in self.loads(run)])
                    self.assertIn("linux-vdso.so.1", [l["path"] for l in self.loads(run)])
                finally:
                    run.close()

    def test_a_relative_library_path_just_before_the_crash_is_recorded_canonical(self):
        # No refresh comes before the crash (one a minute): the crash-time pass records the
        # library, by the path of the file the kernel mapped.
        for name, env in self.RELATIVE_NAMES:
            with self.subTest(name=name):
                run = Run("segv", "--refresh-ms", "60000", "--load-late", name, cwd=os.path.dirname(PROBE), env=env)
                try:
                    self.assertEqual(run.finish(), -signal.SIGSEGV, run.stderr[-400:])
                    paths = [l["path"] for l in self.loads(run)]
                    self.assertIn(os.path.realpath(PROBE), paths)
                    self.assertNotIn(name, paths)
                finally:
                    run.close()

    def test_a_library_replaced_by_a_twin_at_its_base_is_told_apart(self):
        # Neither twin has a build-id and their program headers are equal: only their files
        # tell them apart. The first is seen by the refresh; the second replaces it just
        # before the crash, where the crash-time pass must record the first's unload and
        # the second's load.
        first, second = (os.path.realpath(os.path.join(os.path.dirname(PROBE), f"libqvcrash_twin_{n}.so"))
                         for n in (1, 2))
        self.assertEqual(program_headers(first), program_headers(second))
        run = Run("segv", "--refresh-ms", "100", "--load", first, "--swap-after", "800", "--load-late", second)
        try:
            self.assertEqual(run.finish(), -signal.SIGSEGV, run.stderr[-400:])
            lines = run.images()
            loaded = {line["load"]["path"]: (i, line["load"]) for i, line in enumerate(lines) if "load" in line}
            self.assertIn(first, loaded)
            self.assertIn(second, loaded, [line for line in lines if "load" not in line])
            (first_at, first_load), (second_at, second_load) = loaded[first], loaded[second]
            self.assertEqual(first_load["uuid"], "")
            self.assertEqual(first_load["base"], second_load["base"], "the loader put the twin elsewhere")
            unloads = [i for i, line in enumerate(lines)
                       if "unload" in line and line["unload"]["base"] == first_load["base"]]
            self.assertEqual(len(unloads), 1, lines)
            self.assertTrue(first_at < unloads[0] < second_at, (first_at, unloads, second_at))
        finally:
            run.close()

    def test_a_missing_report_folder_is_made(self):
        parent = tempfile.mkdtemp(prefix="qvcrash-")
        try:
            directory = os.path.join(parent, "not", "yet")
            done = subprocess.run([QVCRASH, "--dir", directory, "segv"], env=ENV, capture_output=True, timeout=20)
            self.assertEqual(done.returncode, -signal.SIGSEGV, done.stderr[-400:])
            self.assertTrue(os.path.exists(os.path.join(directory, "signal.clsrecord")))
        finally:
            shutil.rmtree(parent, ignore_errors=True)

    def test_a_crash_right_after_start_up_has_a_whole_report(self):
        # No worker to start: the fault comes as the capture's start returns, while its
        # background part may still write the image table and the metadata. The handler
        # is armed already, and its record waits for that part.
        for attempt in range(5):
            with self.subTest(attempt=attempt):
                run = Run("segv", threads=0)
                try:
                    self.assertEqual(run.finish(), -signal.SIGSEGV, run.stderr[-400:])
                    self.assertEqual([next(iter(line)) for line in run.record()], ["signal"] + SECTIONS)
                    executable = section(run.record("metadata.clsrecord"), "executable")
                    self.assertEqual(executable["uuid"], build_id(QVCRASH))
                    self.assertEqual(executable["base"], run.executable_base())
                finally:
                    run.close()

    def test_executable_metadata(self):
        run = Run("segv")
        try:
            run.finish()
            executable = section(run.record("metadata.clsrecord"), "executable")
            self.assertEqual(executable["architecture"], "x86_64")
            self.assertEqual(executable["uuid"], build_id(QVCRASH))
            self.assertFalse(executable["encrypted"])
            self.assertEqual(executable["base"], run.executable_base())
        finally:
            run.close()


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[4:], verbosity=2)
