#!/usr/bin/env python3
"""outputs_digest.py LIST DIR tree|flat: one digest of the BMPs written for
the inputs named in LIST, in LIST's order, and how many files DIR holds.

"tree": the output of NAME.ras is DIR/NAME.bmp (ras2bmp -d with -r or
--files-from); "flat": DIR/BASENAME.bmp (plain_convert, or ras2bmp -d with
the files on its command line). Two converters wrote the same bytes for
every input, and nothing else, when their lines are equal. A missing output
counts as its own digest, so it shows too.
"""
import hashlib
import os
import sys


def main():
    sys.setrecursionlimit(10000)  # os.walk recurses once a folder level
    list_path, folder, layout = sys.argv[1:4]
    digest = hashlib.sha256()
    names = 0
    with open(list_path, "rb") as names_file:
        for line in names_file:
            name = line.rstrip(b"\n")
            if name.endswith(b".ras"):
                name = name[:-4]
            if layout == "flat":
                name = name.rsplit(b"/", 1)[-1]
            path = os.path.join(os.fsencode(folder), name + b".bmp")
            try:
                with open(path, "rb") as output:
                    data = output.read()
                digest.update(len(data).to_bytes(8, "little"))
                digest.update(data)
            except FileNotFoundError:
                digest.update(b"missing")
            names += 1
    files = sum(len(found) for _, _, found in os.walk(folder))
    print(f"{digest.hexdigest()} {names} names, {files} files")


if __name__ == "__main__":
    main()
