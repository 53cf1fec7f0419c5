#!/usr/bin/env python3
"""The call-frame interpreter over whole system libraries (qvcfi): every FDE runs, rows at
random PCs of libc equal readelf's, and the compact unwind fixture's entries equal
llvm-objdump's.

usage: cfi_test.py QVCFI FIXTURES [ELF_FILE...]
"""
import random
import re
import subprocess
import sys
import unittest

QVCFI, FIXTURES = sys.argv[1:3]
EXTRA = sys.argv[3:]
LIBDIR = "/lib/x86_64-linux-gnu"
LIBRARIES = ["libc.so.6", "libstdc++.so.6", "libQt6Core.so.6", "libQt6Widgets.so.6", "libvlc.so.5"]
REGISTERS = ["rax", "rdx", "rcx", "rbx", "rsi", "rdi", "rbp", "rsp", "r8", "r9", "r10", "r11", "r12", "r13", "r14",
             "r15", "ra"]


def run(*args, check=True):
    return subprocess.run(args, capture_output=True, text=True, check=check).stdout


def readelf_rows(path):
    """[(begin, end, [(loc, {column: rule})])] from readelf's interpreted frames."""
    fdes = []
    columns = []
    for line in run("readelf", "--debug-dump=frames-interp", path, check=False).splitlines():
        m = re.match(r"[0-9a-f]+ [0-9a-f]+ [0-9a-f]+ FDE cie=[0-9a-f]+ pc=([0-9a-f]+)\.\.([0-9a-f]+)", line)
        if m:
            fdes.append((int(m.group(1), 16), int(m.group(2), 16), []))
            columns = []
            continue
        if line.strip().startswith("LOC"):
            columns = line.split()[1:]
            continue
        m = re.match(r"([0-9a-f]{16}) (.*)", line)
        if m and fdes and columns:
            cells = m.group(2).split()
            fdes[-1][2].append((int(m.group(1), 16), dict(zip(columns, cells))))
    return fdes


def our_rows(path, pcs):
    rows = {}
    row = None
    for line in run(QVCFI, path, "--at", ",".join(hex(pc) for pc in pcs)).splitlines():
        name, rule = line.split(" ", 1)
        if name == "pc":
            row = rows.setdefault(int(rule, 16), {})
        else:
            row[name] = rule
    return rows


def normalize_cfa(cell):
    return cell if cell == "exp" else cell.replace("+-", "-")


class WholeLibraries(unittest.TestCase):
    def test_every_fde_runs(self):
        for name in LIBRARIES:
            with self.subTest(library=name):
                first = run(QVCFI, f"{LIBDIR}/{name}").splitlines()[0]
                self.assertRegex(first, r"^FDEs [1-9][0-9]* failed 0$")
        for path in EXTRA:
            with self.subTest(file=path):
                self.assertRegex(run(QVCFI, path).splitlines()[0], r"^FDEs [1-9][0-9]* failed 0$")

    def test_rows_at_random_pcs_of_libc_equal_readelf(self):
        path = f"{LIBDIR}/libc.so.6"
        fdes = [f for f in readelf_rows(path) if f[2]]
        rng = random.Random(38)
        picks = []
        for _ in range(200):
            begin, end, rows = rng.choice(fdes)
            pc = rng.randrange(begin, end)
            picks.append((pc, [cells for loc, cells in rows if loc <= pc][-1]))
        ours_by_pc = our_rows(path, [pc for pc, _ in picks])
        for pc, expected in picks:
            ours = ours_by_pc[pc]
            with self.subTest(pc=hex(pc)):
                self.assertNotIn("failed", ours)
                self.assertEqual(normalize_cfa(ours["cfa"]), expected["CFA"])
                for column, cell in expected.items():
                    if column == "CFA":
                        continue
                    rule = ours.get(column, "u")
                    self.assertEqual(rule, "u" if cell == "s" else cell, column)


class CompactUnwind(unittest.TestCase):
    def test_every_function_matches_llvm_objdump(self):
        dylib = f"{FIXTURES}/compact-unwind.dylib"
        listing = run("llvm-objdump-14", "--macho", "--unwind-info", dylib)
        expected = []
        for m in re.finditer(r"\[\d+\]: function offset=0x([0-9a-f]+), encoding\[\d+\]=0x([0-9a-f]+)", listing):
            encoding = int(m.group(2), 16)
            expected.append(f"0x{m.group(1)} " + ("none" if encoding == 0 else f"0x{encoding:08x}"))
        self.assertGreaterEqual(len(expected), 6)
        self.assertEqual(run(QVCFI, dylib).splitlines(), expected)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
