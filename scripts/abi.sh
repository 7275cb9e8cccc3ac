#!/bin/sh
# SPDX-License-Identifier: MIT
# The library's ABI as libabigail sees it: every exported function with its
# parameter and return types, and every record the public headers define,
# compared with the description committed in abi/libmavo.so.1.abi.
#   scripts/abi.sh check  [LIBRARY]   fails on any difference
#   scripts/abi.sh update [LIBRARY]   writes the description anew (commit it
#                                     with the change that alters the ABI)
# LIBRARY defaults to build/libmavo.so.1; it must carry debug information
# (a RelWithDebInfo or Debug build). Exit status 77: cannot check here.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-check}
lib=${2:-$here/build/libmavo.so.1}
baseline=$here/abi/libmavo.so.1.abi
# Types the public headers only declare (the instance, the decode session)
# are kept opaque; everything reachable from an exported function is kept.
opts="--exported-interfaces-only --drop-private-types"

for tool in abidw abidiff; do
  if ! command -v $tool >/dev/null 2>&1; then
    echo "$tool not found (Debian package abigail-tools): ABI not checked"; exit 77
  fi
done
[ -f "$lib" ] || { echo "no library at $lib"; exit 1; }
if ! readelf -S "$lib" | grep -q '\.debug_info'; then
  echo "$lib has no debug information (build with RelWithDebInfo): ABI not checked"; exit 77
fi

# Both sides go through abidw with the same options, so that the comparison
# sees exactly what the committed description records.
describe() {
  # Source paths are written relative to the checkout, so the description
  # does not depend on where it was made.
  # shellcheck disable=SC2086
  abidw $opts --headers-dir "$here/include/mavo" --no-show-locs --no-comp-dir-path \
    --no-corpus-path "$lib" | sed "s|path='$here/|path='|" >"$1"
}

case "$mode" in
  update)
    describe "$baseline.tmp"
    mv "$baseline.tmp" "$baseline"
    echo "wrote $baseline"
    ;;
  check)
    current=$(mktemp "${TMPDIR:-/tmp}/mavo-abi.XXXXXX")
    trap 'rm -f "$current"' EXIT INT TERM
    describe "$current"
    if out=$(abidiff "$baseline" "$current" 2>&1); then
      echo "ABI matches abi/libmavo.so.1.abi"
    else
      echo "$out"
      echo "The ABI differs from abi/libmavo.so.1.abi. If the change is intended (an addition"
      echo "in a minor release, or a new major with a new SONAME), run scripts/abi.sh update"
      echo "and commit the description with the change."
      exit 1
    fi
    ;;
  *) echo "usage: $0 check|update [LIBRARY]"; exit 2 ;;
esac
