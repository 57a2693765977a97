#!/usr/bin/env bash
# Times ras2bmp against the tools one would use instead (ffmpeg, a numpy
# converter) and against cp of the same file, which is the floor that any
# converter's reads and writes stand on. All in one run, so that the ratios
# are comparable even on a noisy machine.
#
#   bench/compare.sh               pictures of 1024, 4096, 8192 and 16384 squared
#   SIZES="1024 4096" bench/compare.sh
#   WORK=/some/folder bench/compare.sh   where the pictures go (several GB)
set -euo pipefail
cd "$(dirname "$0")/.."

read -r -a sizes <<<"${SIZES:-1024 4096 8192 16384}"
work=${WORK:-${TMPDIR:-/tmp}/tolvane-compare}

scripts/setup hyperfine ffmpeg python3-numpy time >/dev/null
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTOLVANE_BUILD_APP=OFF \
  -DTOLVANE_BUILD_TESTS=OFF -DTOLVANE_BUILD_BENCH=ON >/dev/null
cmake --build build-bench --parallel "$(nproc)" --target make_ras ras2bmp >/dev/null
ras2bmp=$PWD/build-bench/bin/ras2bmp
numpy_convert=$PWD/bench/numpy_convert.py
mkdir -p "$work"

# One command line per converter; IN and OUT are filled in per picture.
converters=(ras2bmp ffmpeg numpy cp)
command_for() {
  local converter=$1 side=$2 in=$3 out=$4
  case $converter in
    ras2bmp) echo "$ras2bmp $in -o $out" ;;
    ffmpeg) echo "ffmpeg -v error -y -f rawvideo -pix_fmt rgb565be -video_size ${side}x${side}" \
      "-skip_initial_bytes 14 -i $in -frames:v 1 -pix_fmt rgb565le -f image2 -c:v bmp $out" ;;
    numpy) echo "env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE /usr/bin/python3 $numpy_convert $in $out" ;;
    cp) echo "cp $in $out" ;;
  esac
}

for side in "${sizes[@]}"; do
  in=$work/$side.ras
  [ -f "$in" ] || build-bench/bench/make_ras "$side" "$side" "$in"
  cat "$in" >/dev/null  # into the page cache, as for every run after the first

  # Each converter runs once first: one that fails (ffmpeg refuses pictures
  # past its size limit) is left out; those that succeed must agree byte for
  # byte with ras2bmp before their times mean anything.
  names=()
  commands=()
  outputs=()
  for converter in "${converters[@]}"; do
    out=$work/$side.$converter.out
    command=$(command_for "$converter" "$side" "$in" "$out")
    rm -f "$out"
    if ! $command 2>"$work/$side.$converter.err"; then
      echo "compare.sh: $converter failed on ${side}x${side}: $(head -c 200 "$work/$side.$converter.err")" >&2
      continue
    fi
    if [ "$converter" != cp ] && ! cmp -s "$work/$side.ras2bmp.out" "$out"; then
      echo "compare.sh: $converter wrote another file than ras2bmp for ${side}x${side}" >&2
      exit 1
    fi
    names+=("$converter")
    commands+=("$command")
    outputs+=("$out")
  done
  printf '%s\n' "${names[@]}" >"$work/$side.names"

  : >"$work/$side.memory"
  for i in "${!names[@]}"; do
    rm -f "${outputs[$i]}"
    /usr/bin/time -f "${names[$i]} %M" -a -o "$work/$side.memory" ${commands[$i]}
  done

  runs=10
  ((side < 8192)) || runs=6
  ((side < 16384)) || runs=4
  hyperfine -N --style none --warmup 1 --runs "$runs" --prepare "rm -f ${outputs[*]}" \
    --export-json "$work/$side.json" "${commands[@]}" >/dev/null
  rm -f "${outputs[@]}"
done

/usr/bin/python3 - "$work" "${sizes[@]}" <<'PY'
import json, sys
work, sizes = sys.argv[1], sys.argv[2:]
names = ["ras2bmp", "ffmpeg", "numpy", "cp"]
print("| picture | converter | median | MB/s | peak memory / picture | time / cp | time / ras2bmp |")
print("|---|---|---:|---:|---:|---:|---:|")
for side in sizes:
    picture = 2 * int(side) ** 2
    ran = open(f"{work}/{side}.names").read().split()
    results = json.load(open(f"{work}/{side}.json"))["results"]
    medians = dict(zip(ran, (r["median"] for r in results)))
    memory = dict(line.split() for line in open(f"{work}/{side}.memory"))
    for name in names:
        if name not in medians:
            print(f"| {side}² | {name} | fails | | | | |")
            continue
        t = medians[name]
        print(f"| {side}² | {name} | {t * 1000:.1f} ms | {picture / t / 1e6:.0f} | "
              f"{int(memory[name]) * 1024 / picture:.2f} | {t / medians['cp']:.2f} | "
              f"{t / medians['ras2bmp']:.2f} |")
PY
