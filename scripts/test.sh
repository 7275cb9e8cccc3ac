#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the library, its tools and tests, and runs the whole test suite.
#   scripts/test.sh            release build in build/, all tests
#   scripts/test.sh asan       the same under AddressSanitizer + UBSan (build-asan/)
#   scripts/test.sh tsan       the same under ThreadSanitizer (build-tsan/)
#   scripts/test.sh fuzz [S]   the configuration fuzzer for S seconds (default 60)
#   scripts/test.sh fuzz-all [S]  every fuzzer (configuration, operation table,
#                              ELD probe) for S seconds each (default 60)
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/deps.sh"
jobs=$(nproc 2>/dev/null || echo 2)
mode=${1:-release}

case "$mode" in
release) dir=build; extra="" ;;
asan) dir=build-asan; extra="-DMAVO_SANITIZE=address,undefined -DMAVO_BENCH=OFF" ;;
tsan) dir=build-tsan; extra="-DMAVO_SANITIZE=thread -DMAVO_BENCH=OFF" ;;
fuzz|fuzz-all)
  secs=${2:-60}
  targets=config
  [ "$mode" = fuzz-all ] && targets="config ops eld"
  CC=clang CXX=clang++ cmake -S "$here/tests/fuzz" -B "$here/build-fuzz" >/dev/null
  make -C "$here/build-fuzz" -j"$jobs" --no-print-directory
  # The operation fuzzer runs the software GL, whose process-long allocations
  # are not the library's leaks.
  export LSAN_OPTIONS="suppressions=$here/tests/data/lsan.supp"
  export ASAN_OPTIONS="${ASAN_OPTIONS:-intercept_tls_get_addr=0}"
  for t in $targets; do
    echo "== fuzz_$t for $secs s"
    corpus=$(mktemp -d)
    "$here/build-fuzz/fuzz_$t" -max_total_time="$secs" -max_len=4096 -rss_limit_mb=4096 \
      -print_final_stats=1 "$corpus" "$here/tests/fuzz/corpus-$t"
    rm -rf "$corpus"
  done
  exit 0 ;;
*) echo "usage: scripts/test.sh [release|asan|tsan|fuzz [seconds]|fuzz-all [seconds]]" >&2; exit 2 ;;
esac

# Sanitizer builds keep line tables only and optimise less: a quarter less
# compile time on a small machine, and reports still name files and lines.
case "$mode" in
asan|tsan)
  set -- -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
         -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" ;;
*) set -- ;;
esac
cmake -S "$here" -B "$here/$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo $extra "$@" >/dev/null
cmake --build "$here/$dir" -j"$jobs"
# The leak checker's reading of dynamic TLS (g++ 12's runtime) takes a block
# that happens to sit 16 bytes into a page for an old C library's header and
# reads through it: now and then the check at exit dies with "Tracer caught
# signal 11" after every test has passed. The software GL keeps its state in
# dynamic TLS: the checker is told not to track those blocks (and so not to
# scan them; the suite has no allocation only they point to).
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0}"
[ -f "$here/tests/data/lsan.supp" ] && export LSAN_OPTIONS="suppressions=$here/tests/data/lsan.supp"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
[ -f "$here/tests/data/tsan.supp" ] && export TSAN_OPTIONS="suppressions=$here/tests/data/tsan.supp:halt_on_error=1:second_deadlock_stack=1"
cd "$here/$dir"
ctest --output-on-failure -j"$jobs"
