#!/bin/sh
# SPDX-License-Identifier: MIT
# The ABI check of an installed library whose debug information was split off
# into a debug directory, as the -dbgsym package does: the built library is
# copied, its debug information moved to DIR/.build-id/xx/yyyy.debug and the
# copy stripped; scripts/abi.sh must find it there (and say it cannot without).
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
lib=$1
command -v abidw >/dev/null 2>&1 || { echo "abidw not found: not checked"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/mavo-abi-dbg.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
cp "$lib" "$work/libmavo.so.1"
id=$(readelf -n "$work/libmavo.so.1" | sed -n 's/^ *Build ID: *\([0-9a-f]*\)$/\1/p' | head -n 1)
[ -n "$id" ] || { echo "the library has no build ID"; exit 1; }
rest=${id#??}
mkdir -p "$work/debug/.build-id/${id%"$rest"}"
objcopy --only-keep-debug "$work/libmavo.so.1" "$work/debug/.build-id/${id%"$rest"}/$rest.debug"
strip --strip-debug "$work/libmavo.so.1"
status=0
"$here/scripts/abi.sh" check "$work/libmavo.so.1" "$work/debug" || status=$?
[ $status -eq 77 ] && exit 77
[ $status -eq 0 ] || { echo "the split debug information was not used"; exit 1; }
set +e
"$here/scripts/abi.sh" check "$work/libmavo.so.1" "$work/none" >/dev/null
status=$?
set -e
[ $status -eq 77 ] || { echo "no debug information should give 77, not $status"; exit 1; }
echo "split debug information: ok"
