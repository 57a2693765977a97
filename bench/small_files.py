#!/usr/bin/env python3
"""Times ras2bmp on many small files side by side with its yardsticks.

Each row's commands run in turns (A, B, A, B, ...), RUNS times each, in
one go, and the median of each is given, with the machine's load (the
one-minute figure of /proc/loadavg) before and after the row. A row
measured at a load above 1.5 is measured once more; where the load is
still high, the row says so. Every output folder is removed before each
timed run (not timed). Rows:

  - 50,000 pictures of 64 x 64 in 4,000 folders: -d OUT --files-from LIST
    and -r -d OUT TREE against the plain converter (bench/plain_convert.cpp)
    on as many threads as ras2bmp's default jobs, writing every output into
    one folder (the reference) and, beside it, into the same tree as
    ras2bmp (its folders made as mkdir -p makes them); -j 1 against one
    thread, with beside it the plain converter that also names each file
    whole as ras2bmp does (unnamed, looked at, linked: plain_convert ...
    whole), which shows what that one promise costs alone;
    then -j N against N threads for every N from 1 to the processor count;
  - 1,000 of 4 x 4 in 4 folders, -r -d against cp -r;
  - 1,000 of 4 x 4 in a tree 1,000 folders deep against the plain converter,
    both ways;
  - on two processors (taskset -c 0,1), 500 of 512 x 512 on the disk of
    /tmp (ext4 here) against xargs -P2 ras2bmp -j 1;
  - one 8192 x 8192 picture against cp;
  - 10,000 and 1,000,000 of 4 x 4 (250 a folder): time a file and peak
    memory (/usr/bin/time), --files-from.

  bench/small_files.py                 everything (about 10 minutes)
  ROWS="many tiny" bench/small_files.py   only some rows:
      many series tiny deep two big million
  RUNS=7 WORK=/dev/shm bench/small_files.py
"""

import os
import shutil

from turns import peak_kib, row as timed_row, sh, uptime

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RUNS = int(os.environ.get("RUNS", "5"))
WORK = os.path.join(os.environ.get("WORK", "/dev/shm"), "tolvane-small")
DISK = os.path.join(os.environ.get("DISK", "/tmp"), "tolvane-small-disk")
WANTED = os.environ.get("ROWS", "many series tiny deep two big million").split()
BUILD = os.path.join(ROOT, "build-bench")
RAS2BMP = os.environ.get("RAS2BMP", os.path.join(BUILD, "bin", "ras2bmp"))
PLAIN = os.path.join(BUILD, "bench", "plain_convert")
MAKE_TREE = os.path.join(BUILD, "bench", "make_tree")
PROCESSORS = len(os.sched_getaffinity(0))


def row(name, commands, cwd, prepare, runs=RUNS):
    return timed_row(name, commands, cwd, prepare, runs)


def main():
    sh(f"cmake -S {ROOT} -B {BUILD} -DCMAKE_BUILD_TYPE=Release -DTOLVANE_BUILD_APP=OFF "
       "-DTOLVANE_BUILD_TESTS=OFF -DTOLVANE_BUILD_BENCH=ON >/dev/null")
    sh(f"cmake --build {BUILD} --parallel {PROCESSORS} --target ras2bmp make_tree plain_convert "
       "make_ras >/dev/null")
    sh(f"rm -rf {WORK} && mkdir -p {WORK}")
    out = os.path.join(WORK, "out")
    fresh = f"rm -rf {out}"
    jobs = len(os.sched_getaffinity(0))  # ras2bmp's default -j without a quota
    print(f"ras2bmp {RAS2BMP}; {PROCESSORS} processors; runs in turns, median of {RUNS}")
    print(f"uptime: {uptime()}")
    print()
    print("| case | command | median | × reference (last) | load before → after |")
    print("|---|---|---:|---:|---|")
    try:
        if "many" in WANTED or "series" in WANTED:
            tree, listing = os.path.join(WORK, "a"), os.path.join(WORK, "a.list")
            sh(f"{MAKE_TREE} {tree} 50000 4000 64 64 {listing}")
            plain = f"{PLAIN} {jobs} {out} {listing}"
            same_tree = (f"plain converter, {jobs} threads, the same tree", plain + " tree")
            if "many" in WANTED:
                row("50000 of 64x64", [
                    ("ras2bmp -d OUT --files-from LIST", f"{RAS2BMP} -q -d {out} --files-from {listing}"),
                    same_tree, (f"plain converter, {jobs} threads", plain)], tree, fresh)
                row("50000 of 64x64", [
                    ("ras2bmp -r -d OUT TREE", f"{RAS2BMP} -q -r -d {out} {tree}"),
                    same_tree, (f"plain converter, {jobs} threads", plain)], tree, fresh)
                row("50000 of 64x64, one job", [
                    ("ras2bmp -j 1 -d OUT --files-from LIST",
                     f"{RAS2BMP} -q -j 1 -d {out} --files-from {listing}"),
                    ("plain converter, 1 thread, the same tree", f"{PLAIN} 1 {out} {listing} tree"),
                    ("plain converter, 1 thread, the same tree, each file named whole",
                     f"{PLAIN} 1 {out} {listing} tree whole"),
                    ("plain converter, 1 thread", f"{PLAIN} 1 {out} {listing}")], tree, fresh)
            if "series" in WANTED:
                for n in range(1, PROCESSORS + 1):
                    row(f"50000 of 64x64, -j {n}", [
                        (f"ras2bmp -j {n} --files-from", f"{RAS2BMP} -q -j {n} -d {out} --files-from {listing}"),
                        (f"plain converter, {n} threads", f"{PLAIN} {n} {out} {listing}")], tree, fresh)
            sh(f"rm -rf {tree}")
        if "tiny" in WANTED:
            tree = os.path.join(WORK, "t")
            sh(f"{MAKE_TREE} {tree} 1000 4 4 4 {WORK}/t.list")
            row("1000 of 4x4", [
                ("ras2bmp -r -d OUT TREE", f"{RAS2BMP} -q -r -d {out} {tree}"),
                ("cp -r", f"cp -r {tree} {out}")], tree, fresh)
        if "deep" in WANTED:
            tree = os.path.join(WORK, "deep")
            sh(f"{MAKE_TREE} {tree} 1000 1000 4 4 {WORK}/deep.list deep")
            row("1000 of 4x4, 1000 deep", [
                ("ras2bmp -r -d OUT TREE", f"{RAS2BMP} -q -r -d {out} {tree}"),
                (f"plain converter, {jobs} threads, the same tree",
                 f"{PLAIN} {jobs} {out} {WORK}/deep.list tree"),
                (f"plain converter, {jobs} threads", f"{PLAIN} {jobs} {out} {WORK}/deep.list")],
                tree, fresh)
        if "two" in WANTED:
            sh(f"rm -rf {DISK} && mkdir -p {DISK}")
            tree = os.path.join(DISK, "b")
            sh(f"{MAKE_TREE} {tree} 500 1 512 512 {DISK}/b.list")
            disk_out = os.path.join(DISK, "out")
            row("2 processors, 500 of 512x512, disk of /tmp", [
                ("ras2bmp -d OUT FILE...",
                 f"taskset -c 0,1 {RAS2BMP} -q -d {disk_out} $(cat {DISK}/b.list)"),
                ("find | xargs -P2 -n 250 ras2bmp -j 1",
                 f"mkdir -p {disk_out} && find . -name '*.ras' -print0 | taskset -c 0,1 "
                 f"xargs -0 -P 2 -n 250 {RAS2BMP} -q -j 1 -d {disk_out}")],
                tree, f"rm -rf {disk_out} && sync")
            shutil.rmtree(DISK)
        if "big" in WANTED:
            tree = os.path.join(WORK, "g")
            sh(f"{MAKE_TREE} {tree} 1 1 8192 8192 {WORK}/g.list")
            picture = os.path.join(tree, open(f"{WORK}/g.list").read().strip())
            row("one 8192x8192", [
                ("ras2bmp IN -o OUT", f"{RAS2BMP} -q {picture} -o {WORK}/big.bmp"),
                ("cp IN OUT", f"cp {picture} {WORK}/big.bmp")], tree, f"rm -f {WORK}/big.bmp")
            shutil.rmtree(tree)
        if "million" in WANTED:
            results = {}
            for count in (10000, 1000000):
                tree, listing = os.path.join(WORK, f"s{count}"), os.path.join(WORK, f"s{count}.list")
                sh(f"{MAKE_TREE} {tree} {count} {count // 250} 4 4 {listing}")
                command = f"{RAS2BMP} -q -d {out} --files-from {listing}"
                medians = row(f"{count} of 4x4", [("ras2bmp -d OUT --files-from LIST", command)],
                              tree, fresh, runs=RUNS if count < 1000000 else 3)
                results[count] = (medians[0] / count, peak_kib(command, tree, fresh))
                shutil.rmtree(tree)
                sh(fresh)
            print()
            for count, (per_file, peak) in results.items():
                print(f"{count} of 4x4: {per_file * 1e6:.2f} µs a file, peak {peak / 1024:.1f} MiB")
            print(f"time a file, 1,000,000 against 10,000: "
                  f"{results[1000000][0] / results[10000][0]:.2f} ×")
    finally:
        # rm, as a tree 1,000 folders deep is deeper than Python's recursion.
        sh(f"rm -rf {WORK} {DISK}")
    print()
    print(f"uptime: {uptime()}")


if __name__ == "__main__":
    main()
