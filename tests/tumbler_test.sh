#!/usr/bin/env bash
# A thumbnail of a ras file made by the real tumbler service, as Thunar and
# the other file managers that use it ask for one: tumblerd is started on a
# D-Bus session of the test's own, with its own HOME, cache and data folders
# holding the thumbnailer entry $1 and the MIME package $2 (registered with
# update-mime-database) before the system's (whose image types the service
# reads the PNG by), asked over D-Bus (Queue) and awaited (Ready);
# the PNG must then be in the cache under the MD5 of the file's URI, with
# the picture's aspect. tumblerd and the bus are stopped on every exit.
#   tumbler_test.sh ENTRY.thumbnailer PACKAGE.xml
# Exits 77, with one line, where the programs it needs are missing.
set -euo pipefail
entry=$1
package=$2

if [ "${3:-}" = "--on-private-bus" ]; then
  work=$4
  tumblerd=$5
  tumbler_pid=
  monitor_pid=
  stop() {
    for pid in $monitor_pid $tumbler_pid; do
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    done
  }
  trap stop EXIT
  trap 'exit 1' TERM INT HUP
  "$tumblerd" >"$work/tumblerd.log" 2>&1 &
  tumbler_pid=$!
  service=org.freedesktop.thumbnails.Thumbnailer1
  for ((tries = 0; ; tries++)); do
    owned=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.NameHasOwner "$service")
    [ "$owned" = "(true,)" ] && break
    if ((tries == 300)) || ! kill -0 "$tumbler_pid" 2>/dev/null; then
      echo "FAILED: tumblerd took no name $service on the bus:" >&2
      cat "$work/tumblerd.log" >&2
      exit 1
    fi
    sleep 0.1
  done
  # The service signals only to the caller: a monitor of the bus sees them.
  dbus-monitor --session "type='signal',interface='$service'" >"$work/signals" 2>&1 &
  monitor_pid=$!
  # The monitor's first message is its own name, once it listens.
  for ((tries = 0; tries < 100; tries++)); do
    [ -s "$work/signals" ] && break
    sleep 0.1
  done
  uri=$(<"$work/uri")
  reply=$(gdbus call --session --dest "$service" --object-path /org/freedesktop/thumbnails/Thumbnailer1 \
    --method "$service.Queue" "['$uri']" "['image/x-tolvane-ras']" normal default 0)
  handle=$(sed -n 's/^(uint32 \([0-9]*\),)$/\1/p' <<<"$reply")
  [ -n "$handle" ] || {
    echo "FAILED: Queue answered '$reply'" >&2
    exit 1
  }
  # Each signal: a line naming its member, then its arguments, the handle
  # first.
  signalled() {
    grep -A1 "member=$1\$" "$work/signals" | grep -q "^ *uint32 $handle\$"
  }
  for ((tries = 0; tries < 600; tries++)); do
    signalled Ready && exit 0
    signalled Error && break
    sleep 0.1
  done
  echo "FAILED: no Ready signal for the thumbnail of $uri; the service said:" >&2
  cat "$work/signals" "$work/tumblerd.log" >&2
  exit 1
fi

tumblerd=$(compgen -G '/usr/lib/*/tumbler-1/tumblerd' | head -n 1 || true)
if [ -z "$tumblerd" ]; then
  echo "skipped: tumblerd is not installed (tumbler)"
  exit 77
fi
for tool in dbus-run-session:dbus-daemon dbus-monitor:dbus-bin gdbus:libglib2.0-bin update-mime-database:shared-mime-info \
  python3:python3 file:file; do
  if ! command -v "${tool%%:*}" >/dev/null; then
    echo "skipped: ${tool%%:*} is not installed (${tool#*:})"
    exit 77
  fi
done

work=$(mktemp -d)
bus_pid=
cleanup() {
  # The session, in a process group of its own: the bus, tumblerd, the
  # monitor and the script on the bus go together.
  if [ -n "$bus_pid" ]; then
    kill -TERM -- "-$bus_pid" 2>/dev/null || true
    wait "$bus_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' TERM INT HUP
mkdir -p "$work/home" "$work/cache" "$work/config" "$work/data-home" "$work/data/thumbnailers" \
  "$work/data/mime/packages" "$work/files"
mkdir -m 700 "$work/runtime"
cp "$entry" "$work/data/thumbnailers/tolvane.thumbnailer"
cp "$package" "$work/data/mime/packages/tolvane.xml"
update-mime-database "$work/data/mime" 2>/dev/null

# A 300 x 200 picture, left half red, right half blue, bottom quarter green.
picture=$work/files/scan.ras
python3 - "$picture" "$work/uri" "$work/md5" <<'PY'
import hashlib, pathlib, struct, sys
width, factor_a, factor_b = 300, 2, 100
rows = []
for y in range(factor_a * factor_b):
    row = [0x07E0 if y >= 150 else 0xF800 if x < width // 2 else 0x001F for x in range(width)]
    rows.append(struct.pack(">%dH" % width, *row))
header = b"\0\0\0" + struct.pack("<HHHH", factor_a, width, factor_b, 0) + b"\0\0\0"
pathlib.Path(sys.argv[1]).write_bytes(header + b"".join(rows))
uri = pathlib.Path(sys.argv[1]).resolve().as_uri()
pathlib.Path(sys.argv[2]).write_text(uri)
pathlib.Path(sys.argv[3]).write_text(hashlib.md5(uri.encode()).hexdigest())
PY

env -i PATH="$PATH" HOME="$work/home" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config" \
  XDG_DATA_HOME="$work/data-home" XDG_DATA_DIRS="$work/data:/usr/share" XDG_RUNTIME_DIR="$work/runtime" \
  TMPDIR="${TMPDIR:-/tmp}" \
  setsid dbus-run-session -- bash "$0" "$entry" "$package" --on-private-bus "$work" "$tumblerd" \
  2>"$work/bus.log" &
bus_pid=$!
status=0
wait "$bus_pid" || status=$?
bus_pid=
if [ "$status" -ne 0 ]; then
  cat "$work/bus.log" >&2
  exit 1
fi

thumbnail=$work/cache/thumbnails/normal/$(<"$work/md5").png
if [ ! -f "$thumbnail" ]; then
  echo "FAILED: no thumbnail at $thumbnail; the cache holds:" >&2
  find "$work/cache" >&2
  exit 1
fi
kind=$(file -b "$thumbnail")
if [[ $kind != "PNG image data, 128 x 85,"* ]]; then
  echo "FAILED: the thumbnail is $kind, not a 128 x 85 PNG" >&2
  exit 1
fi
echo "ok: tumblerd made $kind of the 300 x 200 picture through $(sed -n 's/^Exec=//p' "$entry")"
