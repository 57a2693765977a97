#!/usr/bin/env python3
"""ras2bmp --format png, checked from outside: every PNG it writes is decoded
here, by zlib and the filters written out below (and by Pillow where it is
installed), its top 5, 6 and 5 bits must give back exactly the ras pixels,
and pngcheck must pass it.

  tests/png_output_test.py RAS2BMP
Exits 77 (skipped) where pngcheck is missing; says so where Pillow is."""

import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"


def make_ras(width, height, seed, cut=None):
    """A ras file of random pixels, factor_a 1 and factor_b the height, and
    the pixels a loader gives for it: those past a cut are 0, a lone last
    byte is its pixel's high byte."""
    rng = random.Random(seed)
    pixels = [rng.randrange(65536) for _ in range(width * height)]
    header = bytearray(14)
    struct.pack_into("<HHH", header, 3, 1, width, height)
    body = b"".join(struct.pack(">H", p) for p in pixels)
    if cut is not None:
        body = body[:cut]
        pixels = [
            (p if 2 * i + 2 <= cut else (p & 0xFF00 if 2 * i + 1 == cut else 0))
            for i, p in enumerate(pixels)
        ]
    return bytes(header) + body, pixels


def chunks_of(data):
    if data[:8] != SIGNATURE:
        raise AssertionError("no PNG signature")
    at = 8
    chunks = []
    while at < len(data):
        (size,) = struct.unpack(">I", data[at:at + 4])
        kind = data[at + 4:at + 8]
        body = data[at + 8:at + 8 + size]
        (crc,) = struct.unpack(">I", data[at + 8 + size:at + 12 + size])
        if zlib.crc32(kind + body) != crc:
            raise AssertionError("bad CRC in " + repr(kind))
        chunks.append((kind, body))
        at += 12 + size
    return chunks


def unfilter(raw, width, height):
    stride = 3 * width
    rows = []
    prior = bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 3] if i >= 3 else 0
            b = prior[i]
            c = prior[i - 3] if i >= 3 else 0
            if kind == 0:
                p = 0
            elif kind == 1:
                p = a
            elif kind == 2:
                p = b
            elif kind == 3:
                p = (a + b) // 2
            elif kind == 4:
                q = a + b - c
                pa, pb, pc = abs(q - a), abs(q - b), abs(q - c)
                p = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
            else:
                raise AssertionError("filter %d" % kind)
            line[i] = (line[i] + p) & 0xFF
        rows.append(bytes(line))
        prior = line
    return rows


def to565(rgb):
    return [
        (rgb[i] >> 3) << 11 | (rgb[i + 1] >> 2) << 5 | rgb[i + 2] >> 3
        for i in range(0, len(rgb), 3)
    ]


def widened(pixel):
    r, g, b = pixel >> 11, (pixel >> 5) & 0x3F, pixel & 0x1F
    return (r << 3 | r >> 2, g << 2 | g >> 4, b << 3 | b >> 2)


CHECKED = []


def check_png(path, width, height, pixels, failures):
    CHECKED.append(path)
    data = open(path, "rb").read()
    try:
        chunks = chunks_of(data)
        kinds = [kind for kind, _ in chunks]
        if kinds[0] != b"IHDR" or kinds[1] != b"sBIT" or kinds[-1] != b"IEND":
            raise AssertionError("chunks %r" % kinds)
        if set(kinds) != {b"IHDR", b"sBIT", b"IDAT", b"IEND"}:
            raise AssertionError("chunks %r" % kinds)
        if struct.unpack(">IIBBBBB", chunks[0][1]) != (width, height, 8, 2, 0, 0, 0):
            raise AssertionError("IHDR %r" % chunks[0][1])
        if chunks[1][1] != bytes([5, 6, 5]):
            raise AssertionError("sBIT %r" % chunks[1][1])
        raw = zlib.decompress(b"".join(body for kind, body in chunks if kind == b"IDAT"))
        if len(raw) != height * (1 + 3 * width):
            raise AssertionError("%d bytes of rows" % len(raw))
        rgb = b"".join(unfilter(raw, width, height))
        if to565(rgb) != pixels:
            raise AssertionError("the top bits are not the ras pixels")
        if rgb != b"".join(bytes(widened(p)) for p in pixels):
            raise AssertionError("a channel is not widened by repeating its top bits")
        try:
            from PIL import Image
        except ImportError:
            Image = None
        if Image is not None:
            with Image.open(path) as picture:
                if picture.mode != "RGB" or picture.size != (width, height):
                    raise AssertionError("Pillow: %s %r" % (picture.mode, picture.size))
                if picture.tobytes() != rgb:
                    raise AssertionError("Pillow reads other pixels")
        checked = subprocess.run(["pngcheck", "-q", path], capture_output=True, text=True)
        if checked.returncode != 0:
            raise AssertionError("pngcheck: " + checked.stdout + checked.stderr)
    except (AssertionError, zlib.error, struct.error, IndexError) as error:
        failures.append("%s (%d x %d): %s" % (path, width, height, error))


def run(ras2bmp, args, folder, stdin=None, stdout=None):
    return subprocess.run([ras2bmp] + args, cwd=folder, input=stdin, stdout=stdout,
                          stderr=subprocess.PIPE, timeout=120)


def main():
    ras2bmp = os.path.realpath(sys.argv[1])
    if shutil.which("pngcheck") is None:
        print("png_output_test: skipped: pngcheck is not installed")
        return 77
    try:
        import PIL  # noqa: F401
    except ImportError:
        print("png_output_test: Pillow is not installed: decoded here only")
    failures = []
    folder = tempfile.mkdtemp()
    try:
        def expect(result, status, what, warning=None):
            err = result.stderr.decode()
            if result.returncode != status:
                failures.append("%s: status %d: %s" % (what, result.returncode, err))
            elif warning is not None and warning not in err:
                failures.append("%s: no warning %r in %r" % (what, warning, err))

        cases = [(w, h) for w in range(1, 6) for h in (1, 2, 3)]
        cases += [(65535, 1), (1, 65535), (300, 700)]
        # Files named on the command line, -r and -d: every size at once.
        os.mkdir(os.path.join(folder, "scans"))
        expected = {}
        for n, (w, h) in enumerate(cases):
            data, pixels = make_ras(w, h, n)
            name = "p%d_%dx%d" % (n, w, h)
            open(os.path.join(folder, "scans", name + ".ras"), "wb").write(data)
            expected[name] = (w, h, pixels)
        expect(run(ras2bmp, ["--format", "png", "-r", "-d", "out", "scans"], folder), 0, "-r -d")
        written = {}
        for name, (w, h, pixels) in expected.items():
            path = os.path.join(folder, "out", name + ".png")
            check_png(path, w, h, pixels, failures)
            written[path] = open(path, "rb").read()
        # Again with -n: every whole PNG of its picture is kept, silently;
        # one cut short is kept with a warning.
        cut = sorted(written)[0]
        open(cut, "wb").write(written[cut][:-1])
        again = run(ras2bmp, ["--format", "png", "-n", "-r", "-d", "out", "scans"], folder)
        expect(again, 0, "-n")
        lines = again.stderr.decode().splitlines()
        if len(lines) != 1 or "which is not a whole picture" not in lines[0]:
            failures.append("-n said %r" % lines)
        for path, data in written.items():
            if path != cut and open(path, "rb").read() != data:
                failures.append("-n changed " + path)

        # The same bytes whatever the number of jobs, and at every level.
        big = os.path.join(folder, "scans", "p%d_300x700.ras" % (len(cases) - 1))
        one = run(ras2bmp, ["--format", "png", "-j", "1", big, "-o", "-"], folder,
                  stdout=subprocess.PIPE).stdout
        many = run(ras2bmp, ["--format", "png", "-j", "6", big, "-o", "-"], folder,
                   stdout=subprocess.PIPE).stdout
        if one != many or one != open(os.path.join(folder, "out", os.path.basename(big)[:-4] +
                                                    ".png"), "rb").read():
            failures.append("the PNG depends on the number of jobs")
        w, h, pixels = expected[os.path.basename(big)[:-4]]
        for level in ("0", "1", "9"):
            out = "level%s.png" % level
            expect(run(ras2bmp, ["--format", "png", "--png-level", level, big, "-o", out], folder),
                   0, "--png-level " + level)
            check_png(os.path.join(folder, out), w, h, pixels, failures)

        # Short files: a warning, the rest black; with --strict a failure
        # and nothing written.
        for n, (w, h, cut) in enumerate([(3, 4, 7), (5, 3, 0), (65535, 2, 131071), (1, 9, 17)]):
            data, pixels = make_ras(w, h, 100 + n, cut)
            name = "short%d" % n
            open(os.path.join(folder, name + ".ras"), "wb").write(data)
            expect(run(ras2bmp, ["--format", "png", name + ".ras"], folder), 0, name,
                   "warning: the file ends after")
            check_png(os.path.join(folder, name + ".png"), w, h, pixels, failures)
            os.remove(os.path.join(folder, name + ".png"))
            expect(run(ras2bmp, ["--format", "png", "--strict", name + ".ras"], folder), 1,
                   name + " --strict")
            if os.path.exists(os.path.join(folder, name + ".png")):
                failures.append(name + " --strict left an output")

        # Stream inputs, whole and cut short, to a file and to a pipe.
        for n, (w, h, cut) in enumerate([(4, 5, None), (7, 300, None), (3, 3, 9)]):
            data, pixels = make_ras(w, h, 200 + n, cut)
            to_file = run(ras2bmp, ["--format", "png", "-", "-o", "stream.png"], folder,
                          stdin=data)
            expect(to_file, 0, "stream to a file")
            check_png(os.path.join(folder, "stream.png"), w, h, pixels, failures)
            piped = run(ras2bmp, ["--format", "png", "-", "-o", "-"], folder, stdin=data,
                        stdout=subprocess.PIPE)
            expect(piped, 0, "stream to a pipe")
            open(os.path.join(folder, "piped.png"), "wb").write(piped.stdout)
            check_png(os.path.join(folder, "piped.png"), w, h, pixels, failures)

        # An empty picture is refused before any file is touched.
        empty, _ = make_ras(0, 5, 1)
        open(os.path.join(folder, "empty.ras"), "wb").write(empty)
        open(os.path.join(folder, "empty.png"), "wb").write(b"kept")
        expect(run(ras2bmp, ["--format", "png", "empty.ras"], folder), 1, "empty picture")
        if open(os.path.join(folder, "empty.png"), "rb").read() != b"kept":
            failures.append("an empty picture changed the existing output")
    finally:
        shutil.rmtree(folder)
    for failure in failures:
        print("png_output_test: FAILED: " + failure)
    print("png_output_test: %d files decoded, %d failures" % (len(CHECKED), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
