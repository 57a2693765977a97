#!/usr/bin/env python3
"""archive_compare.py BEFORE.tsv AFTER.tsv: the figures of two bench/archive.sh
runs (their results.tsv) side by side, as one Markdown table: each cell is
"before → after". Ratios are to the plain converter and to cp (or, on two
processors, to xargs -P2 ras2bmp -j 1) of the same run.

archive_compare.py RESULTS.tsv: the same for one run made with BASELINE=...:
"ras2bmp (baseline)" is before, "ras2bmp" after, the yardsticks are shared.
"""
import sys
from collections import OrderedDict


def load(path):
    cases = OrderedDict()
    for line in open(path, encoding="utf-8"):
        case, label, median, peak, files, _ = line.rstrip("\n").split("\t")
        cases.setdefault(case, OrderedDict())[label] = (float(median), int(peak), int(files))
    return cases


def yardsticks(rows):
    plain = next((t for label, (t, _, _) in rows.items() if label.startswith("plain")), None)
    other = next(
        (
            t
            for label, (t, _, _) in rows.items()
            if label.startswith("cp") or label in ("ras2bmp xargs -P2", "xargs -P2")
        ),
        None,
    )
    return plain, other


def seconds(value):
    return f"{value:.2f} s" if value >= 1 else f"{value * 1000:.1f} ms"


def pair(before, after, show):
    left = show(before) if before is not None else "–"
    right = show(after) if after is not None else "–"
    return f"{left} → {right}"


def ratios(before, after, yardstick_before, yardstick_after):
    """Each time over its own run's yardstick; empty where neither run has one."""
    if not (yardstick_before or yardstick_after):
        return ""
    return pair(
        before / yardstick_before if before and yardstick_before else None,
        after / yardstick_after if after and yardstick_after else None,
        lambda r: f"{r:.2f}",
    )


def main():
    if len(sys.argv) == 3:
        before, after = load(sys.argv[1]), load(sys.argv[2])
    else:
        both = load(sys.argv[1])
        before, after = OrderedDict(), OrderedDict()
        for case, rows in both.items():
            before[case], after[case] = OrderedDict(), OrderedDict()
            for label, figures in rows.items():
                if label.startswith("ras2bmp (baseline) "):
                    before[case]["ras2bmp " + label[len("ras2bmp (baseline) ") :]] = figures
                elif label.startswith("ras2bmp "):
                    after[case][label] = figures
                else:
                    before[case][label] = after[case][label] = figures
    print("| case | command | median | per file | peak memory | × plain | × cp or xargs |")
    print("|---|---|---:|---:|---:|---:|---:|")
    for case in OrderedDict.fromkeys(list(before) + list(after)):
        rows_before = before.get(case, OrderedDict())
        rows_after = after.get(case, OrderedDict())
        plain_b, other_b = yardsticks(rows_before)
        plain_a, other_a = yardsticks(rows_after)
        for label in OrderedDict.fromkeys(list(rows_before) + list(rows_after)):
            b = rows_before.get(label)
            a = rows_after.get(label)
            files = (a or b)[2]
            tb = b[0] if b else None
            ta = a[0] if a else None
            cells = [
                pair(tb, ta, seconds),
                pair(tb, ta, lambda t: f"{t / files * 1e6:.1f} µs") if files > 1 else "",
                pair(b[1] if b else None, a[1] if a else None, lambda k: f"{k / 1024:.1f} MiB"),
                ratios(tb, ta, plain_b, plain_a),
                ratios(tb, ta, other_b, other_a),
            ]
            print(f"| {case} | {label} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
