#!/usr/bin/python3
"""numpy_convert.py IN.ras OUT.bmp: the ras to BMP conversion written the
way one would with numpy, for comparison in compare.sh."""
import struct
import sys

import numpy as np


def main(source, target):
    with open(source, "rb") as f:
        header = f.read(14).ljust(14, b"\0")
    factor_a, width, factor_b = struct.unpack_from("<HHH", header, 3)
    height = factor_a * factor_b
    pixels = np.fromfile(source, dtype=">u2", count=width * height, offset=14)
    pixels = pixels.reshape(height, width)[::-1].astype("<u2")
    stride = (width * 2 + 3) // 4 * 4
    if stride != width * 2:
        pixels = np.pad(pixels, ((0, 0), (0, 1)))
    image_size = stride * height
    bmp_header = struct.pack(
        "<2sIHHIIiiHHIIiiII3I", b"BM", 66 + image_size, 0, 0, 66, 40, width, height,
        1, 16, 3, image_size, 0, 0, 0, 0, 0xF800, 0x07E0, 0x001F)
    with open(target, "wb") as f:
        f.write(bmp_header)
        pixels.tofile(f)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
