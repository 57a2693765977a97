#!/usr/bin/env bash
# The thumbnailer as `cmake --install` puts it, from the build folder $2:
#   prefixes  under two prefixes, and staged under DESTDIR, the .thumbnailer
#             entry names the program under the prefix given to the install
#             (never the configured one, never with DESTDIR in it), and the
#             program is there;
#   tumbler   installed under a temporary prefix, it makes the thumbnail that
#             the real tumbler service asks for (tumbler_test.sh).
#   thumbnailer_install_test.sh prefixes|tumbler BUILD
set -euo pipefail
mode=$1
build=$2
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
install_into() {  # PREFIX [DESTDIR]
  DESTDIR=${2:-} cmake --install "$build" --prefix "$1" >"$work/install.log" 2>&1 || {
    cat "$work/install.log" >&2
    exit 1
  }
}
entry_value() {  # ENTRY KEY
  sed -n "s/^$2=//p" "$1"
}

if [ "$mode" = tumbler ]; then
  install_into "$work/prefix"
  exec bash "$here/tumbler_test.sh" "$work/prefix/share/thumbnailers/tolvane.thumbnailer" \
    "$work/prefix/share/mime/packages/tolvane.xml"
fi

failed=0
check() {  # ENTRY PROGRAM STAGE
  local program=$2
  if [ "$(entry_value "$1" TryExec)" != "$program" ] ||
    [ "$(entry_value "$1" Exec)" != "$program -s %s %i %o" ]; then
    echo "FAILED: $1 does not name $program:" >&2
    cat "$1" >&2
    failed=1
  elif [ ! -x "$3$program" ]; then
    echo "FAILED: the install has no $3$program" >&2
    failed=1
  else
    echo "ok: $(entry_value "$1" Exec)"
  fi
}
for prefix in "$work/one" "$work/two"; do
  install_into "$prefix"
  check "$prefix/share/thumbnailers/tolvane.thumbnailer" "$prefix/libexec/tolvane-thumbnailer" ""
done
# Staged as a package build stages it: the files below DESTDIR, the entry
# naming where the package puts them.
staged=/opt/tolvane-staged-$$
install_into "$staged" "$work/stage"
check "$work/stage$staged/share/thumbnailers/tolvane.thumbnailer" "$staged/libexec/tolvane-thumbnailer" \
  "$work/stage"
exit "$failed"
