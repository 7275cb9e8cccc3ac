#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds everything and runs the main job: plays the generated sample (test
# pattern, tone, subtitles) through the back end, writing a contact sheet, the
# frame log and the reports into out/. Works without GPU, display or PipeWire.
# Extra arguments go to `mavo play` (e.g. --window, --present deferred).
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/deps.sh"
cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$here/build" -j"$(nproc 2>/dev/null || echo 2)"
mkdir -p "$here/out"
"$here/build/tools/mavo" info
exec "$here/build/tools/mavo" play "$here/build/tools/mavo-sample.mkv" \
  --contact-sheet "$here/out/contact-sheet.png" --frame-log "$here/out/frames.jsonl" \
  --report "$here/out/report.json" --stats "$@"
