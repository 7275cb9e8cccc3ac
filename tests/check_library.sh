#!/bin/sh
# SPDX-License-Identifier: MIT
# Checks the shared library's contract: its NEEDED entries are only libc, libm
# and the dynamic loader, its SONAME is libmavo.so.1, and it exports exactly
# the functions listed in the expected-exports file. It also holds no C++
# run-time support for throwing: an allocation or lock that could throw would
# end the host, so none may be linked in.
set -eu
lib=$1
expected=$2
status=0

needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort)
for n in $needed; do
  case "$n" in
    libc.so.6|libm.so.6|ld-linux-x86-64.so.2|ld-linux-aarch64.so.1) ;;
    *) echo "unexpected NEEDED entry: $n"; status=1 ;;
  esac
done

soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
if [ "$soname" != "libmavo.so.1" ]; then
  echo "SONAME is '$soname', expected libmavo.so.1"; status=1
fi

actual=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TWDBRV]$/ {print $3}' | sed 's/@.*//' | sort -u)
if ! diff_out=$(printf '%s\n' "$actual" | diff "$expected" -); then
  echo "exported symbols differ from $expected:"; echo "$diff_out"; status=1
fi

throwing=$(nm -C "$lib" | grep -E 'std::bad_alloc|__cxa_throw|__cxa_allocate_exception|std::__throw_|operator new' || true)
if [ -n "$throwing" ]; then
  echo "throwing C++ run-time support is linked in:"; echo "$throwing" | head -20; status=1
fi

[ $status -eq 0 ] && echo "library contract ok: $(echo "$needed" | tr '\n' ' ')"
exit $status
