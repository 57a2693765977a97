#!/usr/bin/env bash
# ras2bmp --format png against ffmpeg's PNG encoder, side by side in one run:
#  1. one BIG x BIG picture of the scan pattern (smooth, seeded noise), at
#     the default level, with -j 1 too (one processor: what the blocks
#     compressed at once gain), and at --png-level 9, against ffmpeg's
#     default PNG of the same picture: time, peak memory, size;
#  2. FILES pictures of SMALL x SMALL (bench/make_tree's), --format png -d
#     OUT --files-from LIST,
#     against the same run to BMP;
#  3. for each pattern (the scan and the plain smooth one), the PNG's size
#     as a ratio of the BMP's, for ras2bmp and for ffmpeg.
# Every PNG that ras2bmp writes is checked with pngcheck first.
#
#   bench/png.sh
#   BIG=2048 FILES=2000 bench/png.sh   smaller, for a quick look
#   WORK=/some/folder bench/png.sh     where the pictures go (about 1 GB)
set -euo pipefail
cd "$(dirname "$0")/.."

big=${BIG:-8192}
files=${FILES:-50000}
small=${SMALL:-64}
runs=${RUNS:-5}
work=${WORK:-${TMPDIR:-/tmp}/tolvane-png}

scripts/setup hyperfine ffmpeg pngcheck time >/dev/null
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTOLVANE_BUILD_APP=OFF \
  -DTOLVANE_BUILD_TESTS=OFF -DTOLVANE_BUILD_BENCH=ON >/dev/null
cmake --build build-bench --parallel "$(nproc)" --target make_ras make_tree ras2bmp >/dev/null
ras2bmp=$PWD/build-bench/bin/ras2bmp
make_ras=$PWD/build-bench/bench/make_ras
make_tree=$PWD/build-bench/bench/make_tree
mkdir -p "$work"
: >"$work/memory"

ffmpeg_png() {  # SIDE IN OUT
  echo "ffmpeg -v error -y -f rawvideo -pix_fmt rgb565be -video_size $1x$1 -skip_initial_bytes 14" \
    "-i $2 -frames:v 1 -f image2 -c:v png $3"
}

# 1. The big picture.
scan=$work/scan$big.ras
plain=$work/plain$big.ras
[ -f "$scan" ] || "$make_ras" --scan 1 "$big" "$big" "$scan"
[ -f "$plain" ] || "$make_ras" "$big" "$big" "$plain"
cat "$scan" "$plain" >/dev/null  # into the page cache
names=(ras2bmp-png ras2bmp-png-j1 ras2bmp-png-9 ffmpeg-png ras2bmp-bmp)
commands=(
  "$ras2bmp --format png $scan -o $work/big.png"
  "$ras2bmp --format png -j 1 $scan -o $work/big-j1.png"
  "$ras2bmp --format png --png-level 9 $scan -o $work/big-9.png"
  "$(ffmpeg_png "$big" "$scan" "$work/big-ffmpeg.png")"
  "$ras2bmp $scan -o $work/big.bmp"
)
for i in "${!names[@]}"; do
  /usr/bin/time -f "${names[$i]} %M" -a -o "$work/memory" ${commands[$i]}
done
for png in big.png big-j1.png big-9.png; do
  pngcheck -q "$work/$png" >/dev/null || { echo "png.sh: pngcheck fails $png" >&2; exit 1; }
done
cmp -s "$work/big.png" "$work/big-j1.png" || { echo "png.sh: -j 1 wrote other bytes" >&2; exit 1; }
hyperfine -N --style none --warmup 1 --runs "$runs" --export-json "$work/big.json" \
  "${commands[@]}" >/dev/null

# 3. Sizes for each pattern.
for pattern in scan plain; do
  in=$work/$pattern$big.ras
  $ras2bmp --format png "$in" -o "$work/$pattern.png"
  $ras2bmp "$in" -o "$work/$pattern.bmp"
  $(ffmpeg_png "$big" "$in" "$work/$pattern-ffmpeg.png")
done

# 2. Many small pictures from a list, to PNG and to BMP.
in=$work/small
[ -f "$work/small.list" ] || "$make_tree" "$in" "$files" 50 "$small" "$small" "$work/small.list"
# The list names the files relative to its folder.
( cd "$in" && hyperfine -N --style none --warmup 1 --runs "$runs" \
  --export-json "$work/small.json" --prepare "rm -rf $work/out-png $work/out-bmp" \
  "$ras2bmp --format png -q -d $work/out-png --files-from $work/small.list" \
  "$ras2bmp -q -d $work/out-bmp --files-from $work/small.list" >/dev/null )
rm -rf "$work/out-png" "$work/out-bmp"
( cd "$in" && /usr/bin/time -f "small-png %M" -a -o "$work/memory" \
  "$ras2bmp" --format png -q -d "$work/out-png" --files-from "$work/small.list" )
rm -rf "$work/out-png"

/usr/bin/python3 - "$work" "$big" "$files" "$small" <<'PY'
import json, os, sys
work, big, files, small = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
memory = dict(line.split() for line in open(f"{work}/memory"))
names = ["ras2bmp-png", "ras2bmp-png-j1", "ras2bmp-png-9", "ffmpeg-png", "ras2bmp-bmp"]
outputs = ["big.png", "big-j1.png", "big-9.png", "big-ffmpeg.png", "big.bmp"]
results = json.load(open(f"{work}/big.json"))["results"]
t = dict(zip(names, (r["median"] for r in results)))
size = {n: os.path.getsize(f"{work}/{o}") for n, o in zip(names, outputs)}
print(f"| {big}² scan picture | median | peak memory | size | time / ffmpeg | size / ffmpeg |")
print("|---|---:|---:|---:|---:|---:|")
for n in names:
    print(f"| {n} | {t[n] * 1000:.0f} ms | {int(memory[n]) / 1024:.1f} MiB | "
          f"{size[n] / 2**20:.1f} MiB | {t[n] / t['ffmpeg-png']:.2f} | "
          f"{size[n] / size['ffmpeg-png']:.2f} |")
print()
small_results = json.load(open(f"{work}/small.json"))["results"]
png, bmp = (r["median"] for r in small_results)
print(f"| {files} of {small}² from a list | median | time / BMP run |")
print("|---|---:|---:|")
print(f"| --format png | {png:.2f} s | {png / bmp:.2f} |")
print(f"| BMP | {bmp:.2f} s | 1.00 |")
print(f"(peak memory of the PNG run: {int(memory['small-png']) / 1024:.1f} MiB)")
print()
print("| pattern | ras2bmp PNG / BMP | ffmpeg PNG / BMP |")
print("|---|---:|---:|")
for pattern in ("scan", "plain"):
    bmp = os.path.getsize(f"{work}/{pattern}.bmp")
    print(f"| {pattern} | {os.path.getsize(f'{work}/{pattern}.png') / bmp:.3f} | "
          f"{os.path.getsize(f'{work}/{pattern}-ffmpeg.png') / bmp:.3f} |")
PY
