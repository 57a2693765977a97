# Sourced by the tests that run ras2bmp(1)'s examples: set `manual` to the
# page's source first.

# The examples as the page's source holds them, unescaped for the shell:
# the .EX blocks that hold the text $1 and not $2.
example() {
  sed -e 's/\\-/-/g' -e "s/\\\\(aq/'/g" -e 's/\\&//g' -e 's/\\e/\\/g' "$manual" |
    awk -v want="$1" -v shun="$2" '
      /^\.EX$/ { block = ""; inside = 1; next }
      /^\.EE$/ { if (index(block, want) && !(shun != "" && index(block, shun))) printf "%s", block; inside = 0; next }
      inside { block = block $0 "\n" }
    '
}

# An archive of 700 pictures below $1 with the names that lists get wrong:
# spaces, a newline, a leading dash, letters beyond ASCII, upper-case
# extensions; other files beside them are left alone.
make_archive() {
  python3 - "$1" <<'PYTHON'
import os, random, struct, sys

root = sys.argv[1]
folders = ["2019/jan", "2019/feb scans", "2020/-dash", "2020/new\nline", "2021/\u00e5r", "."]
rng = random.Random(17)
for i in range(700):
    folder = os.path.join(root, folders[i % len(folders)])
    os.makedirs(folder, exist_ok=True)
    width, factor_a, factor_b = rng.randint(1, 40), rng.randint(1, 3), rng.randint(1, 20)
    # Header words are little-endian at offsets 3, 5 and 7; pixels follow.
    header = bytes(3) + struct.pack("<HHH", factor_a, width, factor_b) + bytes(5)
    pixels = rng.randbytes(2 * width * factor_a * factor_b)
    extension = ["ras", "RAS", "Ras"][i % 3]
    with open(os.path.join(folder, f"p {i}.{extension}"), "wb") as out:
        out.write(header + pixels)
    if i % 50 == 0:
        with open(os.path.join(folder, f"note {i}.txt"), "w") as out:
            out.write("not a picture\n")
PYTHON
}
