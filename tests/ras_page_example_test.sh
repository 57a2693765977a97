#!/usr/bin/env bash
# The Python lines of tolvane-ras(5)'s EXAMPLES, taken from the page as man
# shows it (what a reader copies), write a picture that ras2bmp converts
# whole, with no warning, at the size the page gives; and the sample picture
# the README points to is the one they write.
#   ras_page_example_test.sh PAGE RAS2BMP SAMPLE
set -euo pipefail
page=$1
ras2bmp=$2
sample=$3

for tool in man python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed"
    exit 77
  fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

LC_ALL=C.UTF-8 MANWIDTH=80 MAN_KEEP_FORMATTING= man -l "$page" 2>/dev/null |
  sed -n '/^ *import struct$/,/^ *out\.write(/p' >"$work/shown"
python3 -c 'import sys, textwrap; sys.stdout.write(textwrap.dedent(sys.stdin.read()))' \
  <"$work/shown" >"$work/example.py"
if [ "$(wc -l <"$work/example.py")" -lt 3 ]; then
  echo "FAILED: no Python example found in $page" >&2
  exit 1
fi
(cd "$work" && python3 example.py)
"$ras2bmp" "$work/gradient.ras" -o "$work/gradient.bmp" 2>"$work/err" || {
  cat "$work/err" >&2
  exit 1
}
if [ -s "$work/err" ]; then
  echo "FAILED: ras2bmp said of the example's picture: $(<"$work/err")" >&2
  exit 1
fi
size=$(python3 -c '
import struct, sys
bmp = open(sys.argv[1], "rb").read()
width, height = struct.unpack_from("<ii", bmp, 18)
print(width, abs(height))' "$work/gradient.bmp")
if [ "$size" != "64 48" ]; then
  echo "FAILED: the example's picture converts to $size pixels, not 64 48" >&2
  exit 1
fi
if ! cmp -s "$work/gradient.ras" "$sample"; then
  echo "FAILED: $sample is not the picture the example writes" >&2
  exit 1
fi
echo "ok: the example of $(basename "$page") writes a 64 x 48 picture that converts whole"
