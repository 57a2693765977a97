#!/usr/bin/env bash
# Times ras2bmp on a whole folder of pictures: 500 files of 512 x 512 into a
# fresh output folder, against one cp of the same files into a fresh folder
# (the floor: the same bytes read and written by one process), and against
# the shell's way of using every core, find | xargs -P with ras2bmp -j 1.
# Then one 8192 x 8192 picture against cp into a fresh file. All in one run,
# so that the ratios are comparable even on a noisy machine; the same again
# on two processors only (taskset), for what a small machine can expect.
#
#   bench/batch.sh
#   FILES=2000 SIDE=256 bench/batch.sh
#   WORK=/some/folder bench/batch.sh    where the pictures go (about 0.5 GB)
#   CORES_ALSO="0-3" bench/batch.sh     a second, smaller set of processors
set -euo pipefail
cd "$(dirname "$0")/.."

files=${FILES:-500}
side=${SIDE:-512}
big=${BIG:-8192}
small_cores=${CORES_ALSO:-0,1}
work=${WORK:-${TMPDIR:-/tmp}/tolvane-batch}

scripts/setup hyperfine time libbenchmark-dev >/dev/null
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTOLVANE_BUILD_APP=OFF \
  -DTOLVANE_BUILD_TESTS=OFF -DTOLVANE_BUILD_BENCH=ON >/dev/null
cmake --build build-bench --parallel "$(nproc)" --target make_ras ras2bmp >/dev/null
ras2bmp=$PWD/build-bench/bin/ras2bmp

in=$work/in
mkdir -p "$in"
if [ "$(find "$in" -name '*.ras' | wc -l)" -ne "$files" ]; then
  rm -rf "$in" && mkdir -p "$in"
  build-bench/bench/make_ras "$side" "$side" "$in/scan-00000.ras"
  for ((i = 1; i < files; i++)); do
    cp "$in/scan-00000.ras" "$(printf '%s/scan-%05d.ras' "$in" "$i")"
  done
fi
[ -f "$work/big.ras" ] || build-bench/bench/make_ras "$big" "$big" "$work/big.ras"
cat "$in"/*.ras "$work/big.ras" >/dev/null  # into the page cache, as for every run after the first

# Every converter must write what a plain ras2bmp run writes.
rm -rf "$work/check" "$work/out"
"$ras2bmp" -j 1 -q -d "$work/check" "$in"/*.ras

# The whole list of files, expanded once, so that no run pays for a glob.
list=$(printf '%q ' "$in"/*.ras)

# Runs the three batch forms and the single big file with `prefix` (empty,
# or a taskset) in front of each; writes $work/$name.json.
run_set() {
  local name=$1 prefix=$2 cores=$3
  # xargs gets the files in even shares, one ras2bmp per processor; without
  # -n it would put all of them on one command line, in one process.
  local share=$(((files + cores - 1) / cores))
  local batch="$prefix $ras2bmp -q -d $work/out $list"
  local copy="$prefix cp $list $work/out"
  local shell="find $in -name '*.ras' -print0 | $prefix xargs -0 -P $cores -n $share $ras2bmp -j 1 -q -d $work/out"
  local one="$prefix $ras2bmp $work/big.ras -o $work/big.bmp"
  local one_cp="$prefix cp $work/big.ras $work/big.bmp"

  for command in "$batch" "$shell"; do
    rm -rf "$work/out"
    bash -c "$command"
    if ! diff -r -q "$work/check" "$work/out" >/dev/null; then
      echo "batch.sh: '${command:0:60}...' wrote other files than ras2bmp -j 1" >&2
      exit 1
    fi
  done

  hyperfine --style none --warmup 2 --runs "${RUNS:-15}" --shell bash \
    --prepare "rm -rf $work/out $work/big.bmp && sync" \
    --export-json "$work/$name.batch.json" \
    -n "ras2bmp -d OUT FILE..." "$batch" \
    -n "cp FILE... OUT (OUT made first)" "mkdir $work/out && $copy" \
    -n "find | xargs -P $cores -n $share ras2bmp -j 1" "$shell" >/dev/null
  hyperfine --style none --warmup 1 --runs "${RUNS:-15}" --shell bash \
    --prepare "rm -f $work/big.bmp && sync" \
    --export-json "$work/$name.big.json" \
    -n "ras2bmp ${big}² -o OUT" "$one" -n "cp ${big}² OUT" "$one_cp" >/dev/null

  rm -rf "$work/out"
  /usr/bin/time -f "%M" -o "$work/$name.memory" bash -c "$batch"
  rm -rf "$work/out" "$work/big.bmp"
}

run_set all "" "$(nproc)"
run_set small "taskset -c $small_cores" "$(taskset -c "$small_cores" nproc)"

/usr/bin/python3 - "$work" "$(nproc)" "$(taskset -c "$small_cores" nproc)" "$files" "$side" <<'PY'
import json, sys
work, cores, small, files, side = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
print(f"| processors | command | median | time / cp | time / xargs |")
print("|---|---|---:|---:|---:|")
for name, count in (("all", cores), ("small", small)):
    batch = json.load(open(f"{work}/{name}.batch.json"))["results"]
    ras, cp, xargs = (r["median"] for r in batch)
    for r in batch:
        t = r["median"]
        print(f"| {count} | {r['command']} | {t * 1000:.1f} ms | {t / cp:.2f} | {t / xargs:.2f} |")
    one = json.load(open(f"{work}/{name}.big.json"))["results"]
    one_cp = one[1]["median"]
    for r in one:
        t = r["median"]
        print(f"| {count} | {r['command']} | {t * 1000:.1f} ms | {t / one_cp:.2f} | |")
    memory = int(open(f"{work}/{name}.memory").read().split()[-1])
    print(f"| {count} | peak memory of the ras2bmp batch | {memory / 1024:.1f} MiB | | |")
print()
print(f"{files} files of {side} x {side}; medians of hyperfine runs, the output removed before each.")
PY
