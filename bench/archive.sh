#!/usr/bin/env bash
# Times ras2bmp on whole archives, side by side in one run with the plain
# converter (bench/plain_convert.cpp: what a converter of many files cannot
# beat) and with cp, on a memory file system with every file in the cache:
#
#   - 50,000 pictures of 64 x 64 in 4,000 folders, -d OUT --files-from LIST
#     and -r -d OUT TREE, against the plain converter and cp --parents;
#   - 500 pictures of 512 x 512, -d OUT --files-from LIST;
#   - 1,000 pictures of 4 x 4, -r -d OUT TREE against cp -r, in 4 folders and
#     in a tree 1,000 folders deep;
#   - 10,000, 100,000 and 1,000,000 pictures of 4 x 4 (250 a folder): time
#     per file and peak memory; the million needs about 9 GiB of room and is
#     skipped, with a line that says so, where there is less;
#   - one 8192 x 8192 picture against cp;
#   - on 2 processors (taskset), 500 pictures of 512 x 512 against
#     xargs -P2 ras2bmp -j 1;
#   - strace -c -f on the 1,000 small pictures: system calls per file;
#   - an archive of mixed sizes (64 x 64 to 2048 x 2048) in four shards run
#     at once (--shard K/4), with the default -j and with a quarter of the
#     processors each, against one run, all on the same processors.
#
# Every converter's outputs are checked to hold the plain converter's bytes,
# file for file, and nothing else. Peak memory is that of the check run
# (/usr/bin/time: the largest resident set of the command or of its largest
# child). Everything is made in a folder tolvane-archive inside WORK
# (/dev/shm unless given) and removed at the end; WORK itself, which may
# hold other files, is left alone.
#
#   bench/archive.sh                 the whole table (about 10 minutes)
#   bench/archive.sh --quick         smaller archives, fewer runs (about 1 minute)
#   BASELINE=/path/to/ras2bmp bench/archive.sh   also time another ras2bmp,
#                                    labelled "ras2bmp (baseline)", in the same run
#   RAS2BMP=/path/to/ras2bmp bench/archive.sh    time that ras2bmp, not this tree's
#   CASES="tiny big" bench/archive.sh           only some of the cases (names below)
#   SERIES="1000000" bench/archive.sh           other sizes for the series of 4 x 4
#   WORK=/some/folder RESULTS=dir bench/archive.sh
set -euo pipefail
cd "$(dirname "$0")/.."

quick=false
if [ "${1:-}" = "--quick" ]; then
  quick=true
fi
work=${WORK:-/dev/shm}/tolvane-archive
results=${RESULTS:-$PWD/build-bench/archive-results}
threads=$(nproc)

scripts/setup --no-build hyperfine time strace python3 libbenchmark-dev >/dev/null
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTOLVANE_BUILD_APP=OFF \
  -DTOLVANE_BUILD_TESTS=OFF -DTOLVANE_BUILD_BENCH=ON >/dev/null
cmake --build build-bench --parallel "$threads" --target ras2bmp make_tree plain_convert >/dev/null
bin=$PWD/build-bench
digest="python3 $PWD/bench/outputs_digest.py"
converters=("ras2bmp=$(realpath "${RAS2BMP:-$bin/bin/ras2bmp}")")
if [ -n "${BASELINE:-}" ]; then
  converters+=("ras2bmp (baseline)=$(realpath "$BASELINE")")
fi

rm -rf "$work"
mkdir -p "$work" "$results"
trap 'rm -rf "$work"' EXIT
out=$work/out
table=$results/results.tsv
: >"$table"
echo "ras2bmp: ${converters[0]#*=} (tree at $(git rev-parse --short HEAD))${BASELINE:+, baseline: $BASELINE}" \
  >"$results/about.txt"

# The commands of the next case: label, layout of its outputs (tree: OUT/NAME.bmp
# for each LIST name; flat: OUT/BASENAME.bmp; copy: only counted), command.
labels=() layouts=() commands=()
add() {
  labels+=("$1") layouts+=("$2") commands+=("$3")
}
# The same command for each ras2bmp under test; @ in it stands for the binary.
add_ras2bmp() {
  local label=$1 layout=$2 command=$3 converter
  for converter in "${converters[@]}"; do
    add "${converter%%=*} $label" "$layout" "${command//@/${converter#*=}}"
  done
}

# run_case CASE FILES RUNS DIR LIST: runs each command added since the last
# case in DIR: once to check its outputs (against the first command's, which
# is the plain converter's) and measure its memory, then RUNS times with
# hyperfine, the outputs removed before each. With RUNS 1 the check run is
# the timed one.
run_case() {
  local case=$1 files=$2 runs=$3 dir=$4 list=$5 reference="" i
  for i in "${!labels[@]}"; do
    local label=${labels[i]} layout=${layouts[i]} command=${commands[i]}
    rm -rf "$out"
    if ! (cd "$dir" && /usr/bin/time -f "%e %M" -o "$work/time.txt" bash -c "$command"); then
      echo "archive.sh: $case: '$label' failed: $(head -n 1 "$work/time.txt")" >&2
      free -m >&2
      exit 1
    fi
    local seconds peak
    read -r seconds peak <"$work/time.txt"
    if [ "$layout" = copy ]; then
      local count
      count=$(find "$out" -type f | wc -l)
      if [ "$count" -ne "$files" ]; then
        echo "archive.sh: $case: '$label' made $count files, not $files" >&2
        exit 1
      fi
    else
      local got
      got=$($digest "$list" "$out" "$layout")
      if [ -z "$reference" ]; then
        reference=$got
        if [ "$got" = "${got%" $files names, $files files"}" ]; then
          echo "archive.sh: $case: the reference wrote $got" >&2
          exit 1
        fi
      elif [ "$got" != "$reference" ]; then
        echo "archive.sh: $case: '$label' wrote other bytes than the plain converter" >&2
        echo "  $got" >&2
        echo "  $reference (plain converter)" >&2
        exit 1
      fi
    fi
    local median=$seconds
    if [ "$runs" -gt 1 ]; then
      (cd "$dir" && hyperfine --style none --shell bash --runs "$runs" --warmup 1 \
        --prepare "rm -rf $out" --export-json "$work/run.json" -n "$label" "$command" >/dev/null)
      median=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["median"])' \
        "$work/run.json")
    fi
    rm -rf "$out"
    printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$case" "$label" "$median" "$peak" "$files" "$command" >>"$table"
    printf '  %-28s %-44s %9.4f s %8d KiB\n' "$case" "$label" "$median" "$peak"
  done
  labels=() layouts=() commands=()
}

# CASES="many large tiny deep series big shards" (any of them) runs only those.
want() {
  [ -z "${CASES:-}" ] || [[ " $CASES " == *" $1 "* ]]
}
plain=$bin/bench/plain_convert
if $quick; then
  many=5000 many_folders=400 large=100 big=2048 runs=3 series=(10000 20000)
else
  many=50000 many_folders=4000 large=500 big=8192 runs=10 series=(10000 100000 1000000)
fi
if [ -n "${SERIES:-}" ]; then
  read -r -a series <<<"$SERIES"
fi
q="-q"

echo "Archives in $work; $threads processors"

if want many; then
  # Many small pictures in many folders.
  $bin/bench/make_tree "$work/a" "$many" "$many_folders" 64 64 "$work/a.list"
  add "plain converter, $threads threads" flat "$plain $threads $out $work/a.list"
  add_ras2bmp "-d OUT --files-from LIST" tree "@ $q -d $out --files-from $work/a.list"
  add_ras2bmp "-r -d OUT TREE" tree "@ $q -r -d $out $work/a"
  add "cp --parents (xargs)" copy "mkdir $out && xargs -a $work/a.list cp --parents -t $out"
  run_case "$many of 64x64" "$many" $((runs > 3 ? runs / 2 : runs)) "$work/a" "$work/a.list"
  rm -rf "$work/a"
fi

if want large; then
  # Larger pictures.
  $bin/bench/make_tree "$work/b" "$large" 1 512 512 "$work/b.list"
  add "plain converter, $threads threads" flat "$plain $threads $out $work/b.list"
  add_ras2bmp "-d OUT --files-from LIST" tree "@ $q -d $out --files-from $work/b.list"
  add "cp (xargs)" copy "mkdir $out && xargs -a $work/b.list cp -t $out"
  run_case "$large of 512x512" "$large" "$runs" "$work/b" "$work/b.list"

  # The same on two processors, against one ras2bmp -j 1 per processor.
  two="taskset -c 0,1"
  add "plain converter, 2 threads" flat "$two $plain 2 $out $work/b.list"
  add_ras2bmp "-d OUT FILE..." flat "$two xargs -a $work/b.list @ $q -d $out"
  add_ras2bmp "xargs -P2" flat \
    "$two xargs -a $work/b.list -P 2 -n $(((large + 1) / 2)) @ -j 1 $q -d $out"
  run_case "2 processors, $large of 512x512" "$large" "$runs" "$work/b" "$work/b.list"
  rm -rf "$work/b"
fi

if want tiny; then
  # Tiny pictures: the cost of a file.
  $bin/bench/make_tree "$work/t" 1000 4 4 4 "$work/t.list"
  add "plain converter, $threads threads" flat "$plain $threads $out $work/t.list"
  add_ras2bmp "-r -d OUT TREE" tree "@ $q -r -d $out $work/t"
  add "cp -r" copy "cp -r $work/t $out"
  run_case "1000 of 4x4" 1000 "$runs" "$work/t" "$work/t.list"

  # System calls per file, counted on the same 1,000 tiny pictures.
  syscalls() {
    local label=$1 command=$2
    rm -rf "$out"
    (cd "$work/t" && strace -c -f -o "$results/strace-$label.txt" bash -c "exec $command")
    rm -rf "$out"
  }
  syscalls plain "$plain $threads $out $work/t.list"
  for converter in "${converters[@]}"; do
    name=${converter%%=*}
    name=${name// /-}
    name=${name//[()]/}
    syscalls "$name-r" "${converter#*=} $q -r -d $out $work/t"
    syscalls "$name-files-from" "${converter#*=} $q -d $out --files-from $work/t.list"
  done
  # What one conversion does, call by call: two files, one job.
  head -n 2 "$work/t.list" >"$work/t2.list"
  (cd "$work/t" && strace -f -o "$results/strace-two-files.txt" \
    "${converters[0]#*=}" -q -j 1 -d "$out" --files-from "$work/t2.list")
  rm -rf "$work/t" "$out"
fi

if want deep; then
  # A tree 1,000 folders deep, one tiny picture in each.
  $bin/bench/make_tree "$work/deep" 1000 1000 4 4 "$work/deep.list" deep
  add "plain converter, $threads threads" flat "$plain $threads $out $work/deep.list"
  add_ras2bmp "-r -d OUT TREE" tree "@ $q -r -d $out $work/deep"
  add "cp -r" copy "cp -r $work/deep $out"
  run_case "1000 of 4x4, 1000 deep" 1000 "$runs" "$work/deep" "$work/deep.list"
  rm -rf "$work/deep"
fi

if want series; then
  # Many tiny pictures: does the cost of a file, and memory, stay flat?
  for count in "${series[@]}"; do
    if [ "$count" -ge 1000000 ]; then
      room=$(df -k --output=avail "$work" | tail -n 1)
      memory=$(awk '/MemAvailable/ { print $2 }' /proc/meminfo)
      if [ "$room" -lt $((9 * 1024 * 1024)) ] || [ "$memory" -lt $((11 * 1024 * 1024)) ]; then
        echo "  skipped: $count of 4x4 needs about 9 GiB free in $work and 11 GiB of memory" \
          "(there are $((room / 1024 / 1024)) GiB and $((memory / 1024 / 1024)) GiB)" |
          tee "$results/skipped.txt"
        continue
      fi
    fi
    case_runs=$runs
    if [ "$count" -ge 1000000 ]; then
      case_runs=1
    elif [ "$count" -ge 100000 ]; then
      case_runs=3
    fi
    $bin/bench/make_tree "$work/s" "$count" $((count / 250)) 4 4 "$work/s.list"
    add "plain converter, $threads threads" flat "$plain $threads $out $work/s.list"
    add_ras2bmp "-d OUT --files-from LIST" tree "@ $q -d $out --files-from $work/s.list"
    add_ras2bmp "-r -d OUT TREE" tree "@ $q -r -d $out $work/s"
    run_case "$count of 4x4" "$count" "$case_runs" "$work/s" "$work/s.list"
    rm -rf "$work/s"
  done
fi

if want big; then
  # One large picture.
  $bin/bench/make_tree "$work/g" 1 1 "$big" "$big" "$work/g.list"
  add "plain converter, 1 thread" flat "$plain 1 $out $work/g.list"
  add_ras2bmp "IN -o OUT" flat "mkdir $out && @ $work/g/d0000/f0000000.ras -o $out/f0000000.bmp"
  add "cp IN OUT" copy "mkdir $out && cp $work/g/d0000/f0000000.ras $out/"
  run_case "one ${big}x${big}" 1 "$runs" "$work/g" "$work/g.list"
  rm -rf "$work/g"
fi

if want shards; then
  # Mixed sizes, most of the bytes in few files: four shards at once, each
  # its share by bytes, against one run. A shard's failure fails the case.
  if $quick; then
    mixed=(2000 64 64 100 512 512 4 2048 2048)
  else
    mixed=(20000 64 64 1000 512 512 16 2048 2048)
  fi
  mkdir -p "$work/m"
  : >"$work/m.list"
  for part in 0 1 2; do
    count=${mixed[part * 3]}
    $bin/bench/make_tree "$work/m/p$part" "$count" $((count < 50 ? count : 50)) "${mixed[part * 3 + 1]}" \
      "${mixed[part * 3 + 2]}" "$work/m$part.list"
    sed "s|^|p$part/|" "$work/m$part.list" >>"$work/m.list"
  done
  mixed_files=$(wc -l <"$work/m.list")
  quarter=$(((threads + 3) / 4))
  add_ras2bmp "one run, -r -d OUT TREE" tree "@ $q -r -d $out ."
  shards() {
    # (No array: @ stands for the binary.)
    echo "pids=; for k in 1 2 3 4; do @ $q -r -d $out --shard \$k/4 $1 . & pids=\"\$pids \$!\"; done;" \
      "for pid in \$pids; do wait \$pid || exit 1; done"
  }
  add_ras2bmp "4 shards at once" tree "$(shards "")"
  add_ras2bmp "4 shards at once, -j $quarter each" tree "$(shards "-j $quarter")"
  run_case "$mixed_files of mixed sizes" "$mixed_files" "$runs" "$work/m" "$work/m.list"
  rm -rf "$work/m"
fi

python3 - "$table" "$results" <<'PY'
import re, sys
from collections import OrderedDict
table, results = sys.argv[1], sys.argv[2]
cases = OrderedDict()
for line in open(table):
    case, label, median, peak, files, _ = line.rstrip("\n").split("\t")
    cases.setdefault(case, []).append((label, float(median), int(peak), int(files)))
def human(seconds):
    return f"{seconds:.2f} s" if seconds >= 1 else f"{seconds * 1000:.1f} ms"
print()
print("| case | command | median | per file | peak memory | × plain | × cp / xargs |")
print("|---|---|---:|---:|---:|---:|---:|")
for case, rows in cases.items():
    plain = next((t for l, t, _, _ in rows if l.startswith("plain")), None)
    other = next((t for l, t, _, _ in rows if l.startswith("cp") or "xargs -P2" in l and "baseline" not in l), None)
    for label, seconds, peak, files in rows:
        per_file = f"{seconds / files * 1e6:.1f} µs" if files > 1 else ""
        ratio_plain = f"{seconds / plain:.2f}" if plain else ""
        ratio_other = f"{seconds / other:.2f}" if other else ""
        print(f"| {case} | {label} | {human(seconds)} | {per_file} | {peak / 1024:.1f} MiB "
              f"| {ratio_plain} | {ratio_other} |")
import glob, os
traces = sorted(glob.glob(f"{results}/strace-*.txt"))
if len(traces) > 1:
    print()
    print("System calls on 1000 pictures of 4x4 (strace -c -f), per file:")
for path in traces:
    if path.endswith("two-files.txt"):
        continue
    calls = {}
    for line in open(path):
        fields = line.split()
        if len(fields) >= 5 and fields[0][0].isdigit() and not line.startswith("100.00"):
            name = fields[-1]
            count = int(fields[3])
            calls[name] = count
        elif fields and fields[-1] == "total":
            total = int(fields[3])
    top = sorted(calls.items(), key=lambda c: -c[1])[:12]
    print(f"  {os.path.basename(path)[7:-4]}: {total / 1000:.1f} calls a file: " +
          ", ".join(f"{name} {count / 1000:.2f}" for name, count in top))
PY
