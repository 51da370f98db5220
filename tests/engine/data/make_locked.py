#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes the locked-file fixtures for the cipher tests.

A second, deliberately plain implementation of the locked-file format, kept
apart from the C++ code: one register step per keystream bit, straight from
the format's description. The files it writes are committed; the tests only
read them, so running the tests needs no Python.

    python3 make_locked.py [OUTPUT_FOLDER]    (default: this script's folder)

Locked file: nine ASCII bytes of magic ("HSCRYPT32", or the older
"ARCRYPT30"), then the plain bytes XORed with the keystream. The register R
is loaded from the first four key bytes (a shorter key repeats from its
first byte), first byte most significant; R == 0 becomes 0x13579BDF. A step:
when bit 0 of R is set, R = (R ^ 0x40000031) | 0x80000000 and the bit is 1;
otherwise R = R >> 1 and the bit is 0. Eight bits make a keystream byte,
the first one drawn landing in bit 7.
"""

import hashlib
import os
import sys


def load_register(key: bytes) -> int:
    if not key:
        raise ValueError("the fixtures always name their key")
    four = bytes(key[i % len(key)] for i in range(4))
    r = (four[0] << 24) | (four[1] << 16) | (four[2] << 8) | four[3]
    return r if r != 0 else 0x13579BDF


def keystream(r: int):
    while True:
        k = 0
        for _ in range(8):
            if r & 1:
                r = (r ^ 0x40000031) | 0x80000000
                bit = 1
            else:
                r >>= 1
                bit = 0
            k = ((k << 1) | bit) & 0xFF
        yield k


def lock(plain: bytes, key: bytes, magic: bytes) -> bytes:
    assert len(magic) == 9
    ks = keystream(load_register(key))
    return magic + bytes(b ^ next(ks) for b in plain)


def pseudo_random(n: int, seed: str) -> bytes:
    out = bytearray()
    counter = 0
    while len(out) < n:
        out += hashlib.sha256(f"{seed}:{counter}".encode()).digest()
        counter += 1
    return bytes(out[:n])


# name, plain bytes, key bytes, magic
FIXTURES = [
    ("empty", b"", b"secret", b"HSCRYPT32"),
    ("text", b"Meet me at the old mill at nine.\nBring the map.\n", b"pw", b"HSCRYPT32"),
    # 5000 bytes: runs over two 2048-byte block ends; the key has a byte of
    # 0x80 and above (Windows-1252 "\xe9t\xe9"), and the older magic.
    ("binary", pseudo_random(5000, "binary"), b"\xe9t\xe9", b"ARCRYPT30"),
    ("exact2048", pseudo_random(2048, "exact2048"), b"\x80\xff\x00\x7f!", b"HSCRYPT32"),
]


def self_check():
    ks = keystream(0x13579BDF)
    first = bytes(next(ks) for _ in range(16))
    assert first.hex() == "aa29524229454a28a4a855520a5514a2", first.hex()


def main():
    self_check()
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for name, plain, key, magic in FIXTURES:
        with open(os.path.join(folder, name + ".plain"), "wb") as f:
            f.write(plain)
        with open(os.path.join(folder, name + ".locked"), "wb") as f:
            f.write(lock(plain, key, magic))
        print(f"{name}: {len(plain)} bytes, key {key.hex()}, magic {magic.decode()}")


if __name__ == "__main__":
    main()
