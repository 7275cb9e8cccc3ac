#!/bin/sh
# SPDX-License-Identifier: MIT
# The library's ABI as libabigail sees it: every exported function with its
# parameter and return types, and every record the public headers define,
# compared with the description committed in abi/libmavo.so.1.abi.
#   scripts/abi.sh check  [LIBRARY [DEBUG_DIR]]   fails on any difference
#   scripts/abi.sh update [LIBRARY [DEBUG_DIR]]   writes the description anew
#                                     (commit it with the change that alters the ABI)
# LIBRARY defaults to build/libmavo.so.1. Its debug information is read from
# the library itself (a RelWithDebInfo or Debug build) or, for an installed
# library whose debug information is in the -dbgsym package, from DEBUG_DIR
# (default /usr/lib/debug, where libmavo1-dbgsym puts .build-id/xx/yyyy.debug).
# Exit status 77: cannot check here.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-check}
lib=${2:-$here/build/libmavo.so.1}
debug_dir=${3:-}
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
# Where the debug information is: in the library, or in a separate file that
# the library's build ID names under a debug directory.
debug_opts=""
if ! readelf -S "$lib" | grep -q '\.debug_info'; then
  build_id=$(readelf -n "$lib" | sed -n 's/^ *Build ID: *\([0-9a-f]*\)$/\1/p' | head -n 1)
  dir=${debug_dir:-/usr/lib/debug}
  rest=${build_id#??}
  file=$dir/.build-id/${build_id%"$rest"}/$rest.debug
  if [ -z "$build_id" ] || [ ! -f "$file" ]; then
    echo "$lib has no debug information and $dir holds none for it (build ID ${build_id:-none};"
    echo "install libmavo1-dbgsym, pass its debug directory, or build with RelWithDebInfo): ABI not checked"
    exit 77
  fi
  debug_opts="--debug-info-dir $dir"
fi

# Both sides go through abidw with the same options, so that the comparison
# sees exactly what the committed description records.
describe() {
  # Source paths are written relative to the checkout, so the description
  # does not depend on where it was made.
  # shellcheck disable=SC2086
  abidw $opts $debug_opts --headers-dir "$here/include/mavo" --no-show-locs --no-comp-dir-path \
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
  *) echo "usage: $0 check|update [LIBRARY [DEBUG_DIR]]"; exit 2 ;;
esac
