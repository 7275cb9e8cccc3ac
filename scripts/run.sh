#!/bin/sh
# Builds everything and runs the main job: what a fresh instance reports on this machine.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/deps.sh"
cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$here/build" -j"$(nproc 2>/dev/null || echo 2)"
exec "$here/build/tools/mavo" info "$@"
