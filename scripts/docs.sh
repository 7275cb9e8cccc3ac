#!/bin/sh
# SPDX-License-Identifier: MIT
# Renders the API documentation of the public headers with doxygen into
# OUT (default build/docs) and fails on any doxygen warning.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$here/build/docs}
command -v doxygen >/dev/null 2>&1 || { echo "doxygen not found (Debian package doxygen)"; exit 77; }
mkdir -p "$out"
log=$out/warnings.log
(cd "$here" && MAVO_DOCS_OUT="$out" doxygen Doxyfile) 2>"$log"
if [ -s "$log" ]; then
  cat "$log"
  echo "doxygen warned about the headers"
  exit 1
fi
echo "API documentation in $out/html/index.html"
