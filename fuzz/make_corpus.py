#!/usr/bin/env python3
"""make_corpus.py FOLDER: writes the seed corpus for fuzz_ras, one file a case:
real pictures, the edge cases of the header and files cut short."""
import os
import struct
import sys


def ras(width, factor_a, factor_b, pixels, lead=b"\0\0\0", tail=b"\0\0\0\0\0"):
    header = lead + struct.pack("<HHH", factor_a, width, factor_b) + tail
    return header + b"".join(struct.pack(">H", p) for p in pixels)


def pattern(width, height):
    return [((x * 31 // max(width - 1, 1)) << 11) | ((y * 63 // max(height - 1, 1)) << 5) |
            ((x ^ y) & 31) for y in range(height) for x in range(width)]


def cases():
    test_picture = ras(3, 1, 2, [0xF800, 0x07E0, 0x001F, 0x1234, 0xFFFF, 0x0841])
    yield "test-picture", test_picture
    yield "factors-2x3", ras(4, 2, 3, pattern(4, 6))
    yield "odd-width", ras(5, 1, 7, pattern(5, 7))
    yield "wide", ras(300, 1, 2, pattern(300, 2))
    yield "tall", ras(1, 40, 10, pattern(1, 400))
    yield "height-zero", ras(4, 0, 3, [1, 2, 3])
    yield "width-zero", ras(0, 2, 3, [1, 2, 3])
    yield "trailing-bytes", test_picture + b"\xee" * 100
    yield "short-pixels", test_picture[:19]
    yield "short-header", test_picture[:8]
    yield "empty", b""
    yield "free-bytes-set", ras(3, 1, 2, pattern(3, 2), lead=b"\xff\xfe\xfd",
                                tail=b"\xfc\xfb\xfa\xf9\xf8")
    yield "huge-claim", ras(65535, 32767, 1, [])
    yield "height-overflow", ras(1, 65535, 65535, [])
    yield "largest-height", ras(0, 32767, 65535, [])


def main(folder):
    os.makedirs(folder, exist_ok=True)
    for name, content in cases():
        with open(os.path.join(folder, name + ".ras"), "wb") as f:
            f.write(content)


if __name__ == "__main__":
    main(sys.argv[1])
