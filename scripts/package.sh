#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the Debian packages (libmavo1, libmavo-dev, mavo-tools, mavo-doc) from a copy
# of the working tree, checks them with lintian, installs them on this machine
# and runs the installed-host smoke test against the system's files. The
# packages are removed again afterwards unless MAVO_KEEP_PACKAGES=1.
# The .deb, .changes and .buildinfo files are left in out/packages/.
# Needs root or sudo (installing); missing build tools are installed first.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
"$here/scripts/deps.sh"
# Packaging tools, needed here only.
missing=""
for p in build-essential debhelper dpkg-dev fakeroot lintian doxygen; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  $sudo apt-get update -qq
  # shellcheck disable=SC2086
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
    -o DPkg::Lock::Timeout=300 $missing
fi

# The header's version is the release; the Debian changelog must agree.
header_version=$(sed -n 's/^#define MAVO_VERSION_\(MAJOR\|MINOR\|PATCH\) \([0-9]*\)$/\2/p' \
  "$here/include/mavo/mavo.h" | paste -sd.)
deb_version=$(dpkg-parsechangelog -l "$here/debian/changelog" -S Version)
if [ "${deb_version%%-*}" != "$header_version" ]; then
  echo "debian/changelog is at $deb_version, include/mavo/mavo.h at $header_version"; exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/mavo-package.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
src=$work/mavo-$header_version
mkdir -p "$src"
tar -C "$here" --exclude=./.git --exclude='./build*' --exclude=./out -cf - . | tar -C "$src" -xf -

jobs=$(nproc)
[ "$jobs" -gt 6 ] && jobs=6
echo "== dpkg-buildpackage"
(cd "$src" && DEB_BUILD_OPTIONS="parallel=$jobs nocheck" dpkg-buildpackage -us -uc -b) \
  >"$work/build.log" 2>&1 || { tail -60 "$work/build.log"; exit 1; }
grep -E '^dpkg-[a-z]+: warning' "$work/build.log" || true

echo "== lintian"
lintian --fail-on error --tag-display-limit 0 "$work"/mavo_*.changes

mkdir -p "$here/out/packages"
rm -f "$here"/out/packages/*
cp "$work"/*.deb "$work"/*.changes "$work"/*.buildinfo "$here/out/packages/"
for p in libmavo1 libmavo-dev mavo-tools mavo-doc; do
  echo "$p: $(dpkg-deb -f "$work"/${p}_*.deb Version), recommends: $(dpkg-deb -f "$work"/${p}_*.deb Recommends)"
done

echo "== install"
# apt-get waits for a dpkg lock held by another installation.
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
  -o DPkg::Lock::Timeout=300 "$work"/libmavo1_*.deb "$work"/libmavo-dev_*.deb \
  "$work"/mavo-tools_*.deb "$work"/mavo-doc_*.deb >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }

status=0
echo "== installed-host smoke test"
mkdir -p "$work/hosts"
"$here/tests/install/hosts.sh" "$work/hosts" || status=1
man -w mavo >/dev/null || { echo "no manual page for mavo"; status=1; }
for f in /usr/share/doc/mavo-doc/html/index.html /usr/share/doc/mavo-doc/examples/gtk4-player.c \
         /usr/share/doc/mavo-doc/examples/sdl2-player.c /usr/share/doc/mavo-doc/examples/qt6-player.cpp; do
  [ -f "$f" ] || { echo "mavo-doc lacks $f"; status=1; }
done

if [ "${MAVO_KEEP_PACKAGES:-0}" != 1 ]; then
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get purge -y -o DPkg::Lock::Timeout=300 \
    libmavo1 libmavo-dev mavo-tools mavo-doc >/dev/null 2>&1 || true
fi
[ $status -eq 0 ] && echo "packages ok"
exit $status
