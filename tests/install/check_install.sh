#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs a build twice into a temporary directory: with DESTDIR under the
# configured prefix, where the layout, the SONAME links and mavo.pc's prefix
# are checked, and under a prefix of its own, against which hosts.sh builds
# and runs the tiny hosts and the player.
# usage: check_install.sh BUILD_DIR PREFIX LIBDIR INCLUDEDIR BINDIR MANDIR VERSION
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$1 prefix=$2 libdir=$3 includedir=$4 bindir=$5 mandir=$6 version=$7
major=${version%%.*}

work=$(mktemp -d "${TMPDIR:-/tmp}/mavo-install.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
status=0
fail() { echo "FAIL: $*"; status=1; }

DESTDIR=$work/dest cmake --install "$build" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; exit 1; }
root=$work/dest$prefix

# Exactly these files: nothing of the tests, benchmarks or static library.
cat >"$work/expected" <<LIST
$bindir/mavo
$includedir/mavo/backend.h
$includedir/mavo/mavo.h
$libdir/cmake/mavo/mavoConfig.cmake
$libdir/cmake/mavo/mavoConfigVersion.cmake
$libdir/cmake/mavo/mavoTargets-*.cmake
$libdir/cmake/mavo/mavoTargets.cmake
$libdir/libmavo.so
$libdir/libmavo.so.$major
$libdir/libmavo.so.$version
$libdir/pkgconfig/mavo.pc
$mandir/man1/mavo.1
LIST
(cd "$root" && find . ! -type d | sed 's|^\./||' | sed 's|mavoTargets-[a-z]*\.cmake|mavoTargets-*.cmake|' | sort) >"$work/actual"
sort "$work/expected" | diff -u - "$work/actual" || fail "installed files differ (- expected, + installed)"

[ "$(readlink "$root/$libdir/libmavo.so")" = "libmavo.so.$major" ] || fail "libmavo.so does not point to libmavo.so.$major"
[ "$(readlink "$root/$libdir/libmavo.so.$major")" = "libmavo.so.$version" ] ||
  fail "libmavo.so.$major does not point to libmavo.so.$version"
soname=$(readelf -d "$root/$libdir/libmavo.so.$version" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = "libmavo.so.$major" ] || fail "SONAME $soname"
# The build tree's player has one run path, the library's folder: no empty
# entry, which the loader would read as the current folder.
runpath=$(readelf -d "$build/tools/mavo" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
case ":$runpath:" in
*::*) fail "tools/mavo's run path has an empty entry: [$runpath]" ;;
esac
[ -n "$runpath" ] || fail "tools/mavo has no run path"
# Installed programs carry no path of the build tree.
if readelf -d "$root/$bindir/mavo" | grep -q 'R.*PATH'; then
  fail "bin/mavo has an RPATH/RUNPATH: $(readelf -d "$root/$bindir/mavo" | grep 'R.*PATH')"
fi
# DESTDIR is where files are staged, not where they end up.
grep -qx "prefix=$prefix" "$root/$libdir/pkgconfig/mavo.pc" || fail "mavo.pc: $(grep '^prefix=' "$root/$libdir/pkgconfig/mavo.pc")"
grep -qx "Version: $version" "$root/$libdir/pkgconfig/mavo.pc" || fail "mavo.pc carries another version"
grep -q "mavo $version" "$root/$mandir/man1/mavo.1" || fail "man page carries another version"

# The Debian changelog names the same release as the header.
changelog=$here/../../debian/changelog
deb_version=$(sed -n '1s/^mavo (\([^)-]*\).*/\1/p' "$changelog")
[ "$deb_version" = "$version" ] || fail "debian/changelog is at $deb_version, the build at $version"

cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; exit 1; }
"$here/hosts.sh" "$work" "$work/prefix" "$libdir" || fail "hosts against the installed tree"

[ $status -eq 0 ] && echo "install ok"
exit $status
