#!/usr/bin/env bash
# The type of ras files as file managers find it, by shared-mime-info's
# rules (GIO's lookup), with the MIME package $1 in a tree of its own beside
# the system's types: *.ras is the ras type, whichever tree comes first,
# though the system gives the extension to another format too.
#   mime_lookup_test.sh PACKAGE.xml
set -euo pipefail
package=$1

for tool in gio update-mime-database; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed (libglib2.0-bin, shared-mime-info)"
    exit 77
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/share/mime/packages" "$work/home" "$work/files"
cp "$package" "$work/share/mime/packages/tolvane.xml"
update-mime-database "$work/share/mime" 2>/dev/null

# A 2 x 1 picture, and the same bytes under other names.
printf '\0\0\0\1\0\2\0\1\0\0\0\0\0\0\xf8\0\0\x1f' >"$work/files/pic.ras"
cp "$work/files/pic.ras" "$work/files/SCAN.RAS"
cp "$work/files/pic.ras" "$work/files/pic.ras.bak"

type_of() {  # FILE XDG_DATA_DIRS
  XDG_DATA_HOME="$work/home" XDG_DATA_DIRS="$2" gio info -a standard::content-type "$1" |
    sed -n 's/^ *standard::content-type: //p'
}
failed=0
expect() {  # FILE XDG_DATA_DIRS TYPE
  local found
  found=$(type_of "$1" "$2")
  if [ "$found" = "$3" ]; then
    echo "ok: $(basename "$1") is $found with XDG_DATA_DIRS=$2"
  else
    echo "FAILED: $(basename "$1") is '$found', not $3, with XDG_DATA_DIRS=$2"
    failed=1
  fi
}

system=/usr/share
if ! grep -q '\*\.ras' "$system/mime/globs2" 2>/dev/null; then
  echo "note: the system's types give *.ras to no other format"
else
  other=$(grep '\*\.ras$' "$system/mime/globs2" | head -n 1 | cut -d: -f2)
  expect "$work/files/pic.ras" "$system" "$other"
fi
# As installed: the package in the system's own tree, one database made of
# both.
mkdir -p "$work/merged/mime/packages"
cp "$system"/mime/packages/*.xml "$work/merged/mime/packages/" 2>/dev/null || true
cp "$package" "$work/merged/mime/packages/tolvane.xml"
update-mime-database "$work/merged/mime" 2>/dev/null
for dirs in "$work/share:$system" "$system:$work/share" "$work/merged"; do
  expect "$work/files/pic.ras" "$dirs" image/x-tolvane-ras
  expect "$work/files/SCAN.RAS" "$dirs" image/x-tolvane-ras
  [ "$(type_of "$work/files/pic.ras.bak" "$dirs")" != image/x-tolvane-ras ] ||
    { echo "FAILED: pic.ras.bak is a ras picture"; failed=1; }
done
exit "$failed"
