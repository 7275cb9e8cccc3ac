#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the tiny host twice against an installed mavo, once with only
# `pkg-config --cflags --libs mavo` and once with only `find_package(mavo 1)`,
# runs both, and runs the installed player. With a prefix, the installation
# under it is used; without one, the system's.
# usage: hosts.sh WORKDIR [PREFIX LIBDIR]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$1
prefix=${2:-}
libdir=${3:-}
cc=${CC:-cc}

if [ -n "$prefix" ]; then
  PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
  export PKG_CONFIG_PATH
  LD_LIBRARY_PATH=$prefix/$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
  export LD_LIBRARY_PATH
  cmake_prefix="-DCMAKE_PREFIX_PATH=$prefix"
  player=$prefix/bin/mavo
else
  cmake_prefix=""
  player=mavo
fi

flags=$(pkg-config --cflags --libs mavo)
echo "pkg-config --cflags --libs mavo: $flags"
# shellcheck disable=SC2086
"$cc" -std=c99 -Wall -Wextra -Werror -o "$work/pc_host" "$here/host.c" $flags
"$work/pc_host"

# shellcheck disable=SC2086
cmake -S "$here/cmake_host" -B "$work/cmake_host" $cmake_prefix -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" >"$work/cmake_host.log" 2>&1 ||
  { cat "$work/cmake_host.log"; exit 1; }
cmake --build "$work/cmake_host" >>"$work/cmake_host.log" 2>&1 ||
  { cat "$work/cmake_host.log"; exit 1; }
"$work/cmake_host/cmake_host"

"$player" info --json --config '{"gl":"off","audio":"off","log":"quiet"}' >"$work/info.json"
grep -q '"ready"' "$work/info.json" || { echo "mavo info printed:"; cat "$work/info.json"; exit 1; }
echo "installed player ok"
