#!/usr/bin/env python3
"""ras2bmp --format png against ffmpeg's PNG encoder, side by side in one run.

Rows, each run in turns with its yardstick (bench/turns.py: median of RUNS,
the load before and after, measured again above 1.5):

  1. one BIG x BIG picture of the scan pattern (smooth, seeded noise): PNG
     at the default level, the same with -j 1 (one processor: what the
     blocks compressed at once gain), at --png-level 9, and BMP, against
     ffmpeg's default PNG of the same picture: time, peak memory, size;
  2. FILES pictures of SMALL x SMALL (bench/make_tree's), --format png -d
     OUT --files-from LIST, against the same run to BMP;
  3. for each pattern (the scan and the plain smooth one), the PNG's size as
     a ratio of the BMP's, for ras2bmp and for ffmpeg.

Every PNG that ras2bmp writes is checked with pngcheck first.

  bench/png.py
  BIG=2048 FILES=2000 bench/png.py   smaller, for a quick look
  WORK=/some/folder bench/png.py     where the pictures go (about 1 GB)
"""

import os
import subprocess
import sys

from turns import peak_kib, row, sh, uptime

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIG = int(os.environ.get("BIG", "8192"))
FILES = int(os.environ.get("FILES", "50000"))
SMALL = int(os.environ.get("SMALL", "64"))
RUNS = int(os.environ.get("RUNS", "5"))
WORK = os.path.join(os.environ.get("WORK", "/dev/shm"), "tolvane-png")
BUILD = os.path.join(ROOT, "build-bench")
RAS2BMP = os.path.join(BUILD, "bin", "ras2bmp")
MAKE_RAS = os.path.join(BUILD, "bench", "make_ras")
MAKE_TREE = os.path.join(BUILD, "bench", "make_tree")
PROCESSORS = len(os.sched_getaffinity(0))


def ffmpeg_png(side, source, out):
    return (f"ffmpeg -v error -y -f rawvideo -pix_fmt rgb565be -video_size {side}x{side} "
            f"-skip_initial_bytes 14 -i {source} -frames:v 1 -f image2 -c:v png {out}")


def size(name):
    return os.path.getsize(os.path.join(WORK, name))


def main():
    sh(f"{ROOT}/scripts/setup --no-build hyperfine ffmpeg pngcheck time >/dev/null")
    sh(f"cmake -S {ROOT} -B {BUILD} -DCMAKE_BUILD_TYPE=Release -DTOLVANE_BUILD_APP=OFF "
       "-DTOLVANE_BUILD_TESTS=OFF -DTOLVANE_BUILD_BENCH=ON >/dev/null")
    sh(f"cmake --build {BUILD} --parallel {PROCESSORS} --target make_ras make_tree ras2bmp "
       ">/dev/null")
    os.makedirs(WORK, exist_ok=True)
    print(f"ras2bmp {RAS2BMP}; {PROCESSORS} processors; runs in turns, median of {RUNS}")
    print(f"uptime: {uptime()}")
    print()

    # 1. The big picture.
    scan, plain = f"{WORK}/scan{BIG}.ras", f"{WORK}/plain{BIG}.ras"
    if not os.path.exists(scan):
        sh(f"{MAKE_RAS} --scan 1 {BIG} {BIG} {scan}")
    if not os.path.exists(plain):
        sh(f"{MAKE_RAS} {BIG} {BIG} {plain}")
    sh(f"cat {scan} {plain} >/dev/null")  # into the page cache
    big = [
        ("ras2bmp --format png", f"{RAS2BMP} --format png {scan} -o {WORK}/big.png", "big.png"),
        ("ras2bmp --format png -j 1", f"{RAS2BMP} --format png -j 1 {scan} -o {WORK}/big-j1.png",
         "big-j1.png"),
        ("ras2bmp --format png --png-level 9",
         f"{RAS2BMP} --format png --png-level 9 {scan} -o {WORK}/big-9.png", "big-9.png"),
        ("ras2bmp (BMP)", f"{RAS2BMP} {scan} -o {WORK}/big.bmp", "big.bmp"),
        ("ffmpeg PNG", ffmpeg_png(BIG, scan, f"{WORK}/big-ffmpeg.png"), "big-ffmpeg.png"),
    ]
    memory = {label: peak_kib(command, WORK, "true") for label, command, _ in big}
    for png in ("big.png", "big-j1.png", "big-9.png"):
        if subprocess.run(["pngcheck", "-q", f"{WORK}/{png}"], stdout=subprocess.DEVNULL).returncode:
            sys.exit(f"png.py: pngcheck fails {png}")
    if open(f"{WORK}/big.png", "rb").read() != open(f"{WORK}/big-j1.png", "rb").read():
        sys.exit("png.py: -j 1 wrote other bytes")
    print("| case | command | median | × reference (last) | load before → after |")
    print("|---|---|---:|---:|---|")
    row(f"{BIG}² scan", [(label, command) for label, command, _ in big], WORK, "true", RUNS)
    print()
    print(f"| {BIG}² scan | peak memory | size | size / ffmpeg's |")
    print("|---|---:|---:|---:|")
    for label, _, out in big:
        print(f"| {label} | {memory[label] / 1024:.1f} MiB | {size(out) / 2**20:.1f} MiB | "
              f"{size(out) / size('big-ffmpeg.png'):.3f} |")
    print()

    # 2. Many small pictures from a list, to PNG and to BMP. The list names
    # the files relative to its folder.
    tree, listing = f"{WORK}/small", f"{WORK}/small.list"
    if not os.path.exists(listing):
        sh(f"{MAKE_TREE} {tree} {FILES} 50 {SMALL} {SMALL} {listing}")
    out_png, out_bmp = f"{WORK}/out-png", f"{WORK}/out-bmp"
    fresh = f"rm -rf {out_png} {out_bmp}"
    print("| case | command | median | × reference (last) | load before → after |")
    print("|---|---|---:|---:|---|")
    row(f"{FILES} of {SMALL}² from a list", [
        ("ras2bmp --format png -d OUT --files-from LIST",
         f"{RAS2BMP} --format png -q -d {out_png} --files-from {listing}"),
        ("ras2bmp -d OUT --files-from LIST", f"{RAS2BMP} -q -d {out_bmp} --files-from {listing}"),
    ], tree, fresh, RUNS)
    peak = peak_kib(f"{RAS2BMP} --format png -q -d {out_png} --files-from {listing}", tree, fresh)
    print(f"(peak memory of the PNG run: {peak / 1024:.1f} MiB)")
    sh(fresh)
    print()

    # 3. Sizes for each pattern.
    print("| pattern | ras2bmp PNG / BMP | ffmpeg PNG / BMP |")
    print("|---|---:|---:|")
    for pattern in ("scan", "plain"):
        source = f"{WORK}/{pattern}{BIG}.ras"
        sh(f"{RAS2BMP} --format png {source} -o {WORK}/{pattern}.png")
        sh(f"{RAS2BMP} {source} -o {WORK}/{pattern}.bmp")
        sh(ffmpeg_png(BIG, source, f"{WORK}/{pattern}-ffmpeg.png"))
        bmp = size(f"{pattern}.bmp")
        print(f"| {pattern} | {size(f'{pattern}.png') / bmp:.3f} | "
              f"{size(f'{pattern}-ffmpeg.png') / bmp:.3f} |")
    print()
    print(f"uptime: {uptime()}")


if __name__ == "__main__":
    main()
