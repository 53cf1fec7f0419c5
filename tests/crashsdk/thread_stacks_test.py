#!/usr/bin/env python3
"""A stack overflow on each kind of thread the program starts itself (the dispatch
layer's workers, timer and descriptor threads, a network QThread) leaves a complete
signal record, because each such thread maps a signal stack of its own when it starts;
a bare std::thread that does not (the way Qt, libvlc and GStreamer start theirs) dies
with no record.

usage: thread_stacks_test.py THREADSTACKS_CHILD [unittest args]
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

CHILD = os.path.realpath(sys.argv[1])
SECTIONS = ["signal", "threads", "runtime", "dispatch_queue_names", "thread_names", "process_stats", "storage"]


def crash(kind):
    directory = tempfile.mkdtemp(prefix="threadstacks-")
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    done = subprocess.run([CHILD, directory, kind], env=env, capture_output=True, timeout=60)
    return directory, done


def record(directory):
    with open(os.path.join(directory, "signal.clsrecord"), "rb") as f:
        return [json.loads(line) for line in f.read().split(b"\n") if line]


class ThreadStacks(unittest.TestCase):
    def test_an_overflow_on_each_thread_of_the_program_is_recorded(self):
        for kind in ("pool", "timer", "reactor", "network"):
            with self.subTest(kind=kind):
                directory, done = crash(kind)
                try:
                    self.assertEqual(done.returncode, -signal.SIGSEGV, done.stderr[-400:])
                    lines = record(directory)
                    self.assertEqual([next(iter(line)) for line in lines], SECTIONS)
                    self.assertEqual(lines[0]["signal"]["name"], "SIGSEGV")
                    threads = next(line["threads"] for line in lines if "threads" in line)
                    crashed = [t for t in threads if t.get("crashed")]
                    self.assertEqual(len(crashed), 1)
                    self.assertGreater(len(crashed[0]["stacktrace"]), 0)
                finally:
                    shutil.rmtree(directory, ignore_errors=True)

    def test_a_thread_without_the_hook_dies_with_no_record(self):
        directory, done = crash("bare")
        try:
            self.assertEqual(done.returncode, -signal.SIGSEGV, done.stderr[-400:])
            self.assertFalse(os.path.exists(os.path.join(directory, "signal.clsrecord")))
        finally:
            shutil.rmtree(directory, ignore_errors=True)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
