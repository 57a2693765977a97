#!/usr/bin/env bash
# A thumbnail of a ras file made by GNOME's thumbnail factory (through
# Python's GObject introspection), as GNOME's file manager asks for one, with
# a HOME and cache of the test's own: the factory must run the installed
# thumbnailer and give back the picture with its aspect kept, and save it in
# the cache under the MD5 of the file's URI. The factory runs every
# thumbnailer in a bubblewrap sandbox that shows only /usr, so this works
# only with the package installed; it skips, with one line, without it.
#   gnome_thumbnail_test.sh
set -euo pipefail

if ! dpkg-query -W -f='${Status}' tolvane 2>/dev/null | grep -q "install ok installed"; then
  echo "skipped: GNOME's thumbnail factory runs thumbnailers in a sandbox that shows only /usr, so it needs the tolvane package installed"
  exit 77
fi
# The system's Python: the one with the distribution's GObject bindings.
python=/usr/bin/python3
if ! "$python" -c "import gi; gi.require_version('GnomeDesktop', '3.0')" 2>/dev/null; then
  echo "skipped: GNOME's thumbnail factory is not installed (python3-gi, gir1.2-gnomedesktop-3.0)"
  exit 77
fi
if ! command -v bwrap >/dev/null; then
  echo "skipped: bwrap, the factory's sandbox, is not installed (bubblewrap)"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 1' TERM INT HUP
mkdir -p "$work/home" "$work/cache" "$work/files"

env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_CACHE_HOME="$work/cache" \
  "$python" - "$work/files/scan.ras" "$work/cache" <<'PY'
import hashlib, os, pathlib, struct, sys

import gi
gi.require_version("GnomeDesktop", "3.0")
from gi.repository import GnomeDesktop

# 300 x 200: left half red, right half blue, bottom quarter green.
width, factor_a, factor_b = 300, 2, 100
rows = []
for y in range(factor_a * factor_b):
    row = [0x07E0 if y >= 150 else 0xF800 if x < width // 2 else 0x001F for x in range(width)]
    rows.append(struct.pack(">%dH" % width, *row))
path = pathlib.Path(sys.argv[1])
path.write_bytes(b"\0\0\0" + struct.pack("<HHHH", factor_a, width, factor_b, 0) + b"\0\0\0" + b"".join(rows))
uri = path.as_uri()
mtime = int(os.stat(path).st_mtime)

factory = GnomeDesktop.DesktopThumbnailFactory.new(GnomeDesktop.DesktopThumbnailSize.NORMAL)
if not factory.can_thumbnail(uri, "image/x-tolvane-ras", mtime):
    sys.exit("FAILED: the factory knows no thumbnailer for image/x-tolvane-ras")
pixbuf = factory.generate_thumbnail(uri, "image/x-tolvane-ras")
if pixbuf is None or (pixbuf.get_width(), pixbuf.get_height()) != (128, 85):
    sys.exit("FAILED: the factory made %s, not a 128 x 85 thumbnail"
             % (None if pixbuf is None else (pixbuf.get_width(), pixbuf.get_height())))
red = pixbuf.get_pixels()[0:3]
if tuple(red) != (255, 0, 0):
    sys.exit("FAILED: the thumbnail's top-left pixel is %s, not red" % (tuple(red),))
factory.save_thumbnail(pixbuf, uri, mtime)
saved = pathlib.Path(sys.argv[2]) / "thumbnails/normal" / (hashlib.md5(uri.encode()).hexdigest() + ".png")
if not saved.is_file():
    sys.exit("FAILED: no thumbnail saved at %s" % saved)
print("ok: GNOME's thumbnail factory made a 128 x 85 thumbnail of the 300 x 200 picture")
PY
