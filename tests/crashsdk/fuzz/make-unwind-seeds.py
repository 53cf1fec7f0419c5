#!/usr/bin/env python3
"""Cuts the unwinder fuzzers' seeds: libc's .eh_frame_hdr and the start of its .eh_frame
(cfi), the compact unwind fixture (compact_unwind) and the symbolication test plugin,
whole and stripped (elf_symbols).

usage: make-unwind-seeds.py PLUGIN.so
"""
import os
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
LIBC = "/lib/x86_64-linux-gnu/libc.so.6"


def write(folder, name, data):
    os.makedirs(os.path.join(HERE, folder), exist_ok=True)
    with open(os.path.join(HERE, folder, name), "wb") as f:
        f.write(data)


def section_offset(path, name):
    out = subprocess.run(["readelf", "-S", "-W", path], capture_output=True, text=True).stdout
    for line in out.splitlines():
        parts = line.replace("[ ", "[").split()
        if len(parts) > 5 and parts[1] == name:
            return int(parts[4], 16)
    raise SystemExit("no section " + name)


def cfi_seeds():
    with open(LIBC, "rb") as f:
        data = f.read()
    start = section_offset(LIBC, ".eh_frame_hdr")
    cut = data[start:start + 60000]
    count = struct.unpack_from("<I", cut, 8)[0]
    for index in (0, 1, 7, 40):
        if index < count:
            location = struct.unpack_from("<i", cut, 12 + 8 * index)[0]
            write("corpus-cfi", f"libc-entry-{index}", struct.pack("<I", location & 0xFFFFFFFF) + cut)


def compact_seeds():
    with open(os.path.join(HERE, "..", "fixtures", "compact-unwind.dylib"), "rb") as f:
        data = f.read()
    at = data.index(b"__unwind_info\0\0\0__TEXT")
    offset = struct.unpack_from("<I", data, at + 48)[0]
    for function in (0x310, 0x333, 0x353, 0x372, 0x393):
        write("corpus-compact-unwind", f"fixture-{function:x}", struct.pack("<II", function, offset) + data)


def elf_seeds(plugin):
    with open(plugin, "rb") as f:
        write("corpus-elf-symbols", "plugin", f.read())
    stripped = os.path.join(HERE, "corpus-elf-symbols", "plugin-stripped")
    subprocess.run(["objcopy", "--strip-all", plugin, stripped], check=True)


if __name__ == "__main__":
    cfi_seeds()
    compact_seeds()
    elf_seeds(sys.argv[1])
