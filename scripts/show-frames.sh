#!/usr/bin/env bash
# Draws the whole show on the virtual clock at 800 x 600 and prints a hash
# of every 60th frame (one a second of music, about 150 frames over all four
# parts), so that a change can be shown to draw exactly the same pictures:
# run it before and after and compare the two lists.
#
#   scripts/show-frames.sh [BUILD_DIR]       hashes on standard output
#   scripts/show-frames.sh [BUILD_DIR] > a; ...; scripts/show-frames.sh > b; diff a b
#
# Every frame from the start is drawn (the timeline leaves state in the
# records from frame to frame, and grabs of the frame feed back), only the
# sampled ones are read back. The frames are written as PNG files, which
# carry no time stamp, so equal pictures give equal hashes. It needs a built
# show (BUILD_DIR/nebelglanz and BUILD_DIR/show; default build/) and runs on
# a virtual display of its own. NEBEL_FRAMES_KEEP=DIR keeps the PNG files
# in DIR.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
build=$(cd "$build" && pwd)
every=${NEBEL_FRAMES_EVERY:-60}
[ -x "$build/nebelglanz" ] && [ -d "$build/show" ] || {
    echo "show-frames: no built show in $build (run the build first)" >&2; exit 2; }
out=${NEBEL_FRAMES_KEEP:-}
if [ -z "$out" ]; then
    out=$(mktemp -d)
    trap 'rm -rf "$out"' EXIT
fi
mkdir -p "$out"
export LIBGL_ALWAYS_SOFTWARE=1 NEBEL_BATCH=1
xvfb-run -a -s "-screen 0 1024x768x24 +extension GLX -noreset" \
    "$build/nebelglanz" --data "$build/show" --capture "$out" --size 800x600 --every "$every" \
    >"$out/capture.log" 2>&1 || { tail -20 "$out/capture.log" >&2; exit 1; }
count=$(find "$out" -name 'frame_*.png' | wc -l)
[ "$count" -ge 100 ] || { echo "show-frames: only $count frames written" >&2; exit 1; }
(cd "$out" && sha256sum frame_*.png)
