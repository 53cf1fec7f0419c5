#!/usr/bin/env python3
"""Independent movie hash: the size plus the little-endian 64-bit words of the first
and last 64 KiB, modulo 2**64 (0 for files under 64 KiB).

    moviehash.py FILE            prints the hash as 16 lower-case hex digits
    moviehash.py --pattern N     prints the hash of the test pattern of N bytes
                                 (byte i is (i * 31 + 7) mod 256)
"""
import struct
import sys

BLOCK = 65536


def movie_hash(size, first, last):
    if len(first) != BLOCK or len(last) != BLOCK:
        return 0
    total = size
    for block in (first, last):
        total += sum(struct.unpack("<%dQ" % (BLOCK // 8), block))
    return total % (1 << 64)


def pattern(n):
    return bytes((i * 31 + 7) % 256 for i in range(n))


if __name__ == "__main__":
    if sys.argv[1] == "--pattern":
        data = pattern(int(sys.argv[2]))
    else:
        with open(sys.argv[1], "rb") as f:
            data = f.read()
    print("%016x" % movie_hash(len(data), data[:BLOCK], data[-BLOCK:] if len(data) >= BLOCK else data))
