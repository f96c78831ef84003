#!/bin/sh
# Reloads the whole show's content COUNT times in a row (1000 by default), as
# debug mode does on an editor's request, on a virtual display with software
# OpenGL, on two processors (the goal's machine): prints the time of a
# reload and the resident memory after reload 10 and after the last.
#   scripts/reload-show.sh [BUILD_DIR] [COUNT]
set -eu
build=${1:-build}
count=${2:-1000}
cmake --build "$build" --target bench_app_reload_show show
exec env LIBGL_ALWAYS_SOFTWARE=1 NEBEL_BATCH=1 taskset -c 0,1 \
    xvfb-run -a -s "-screen 0 1280x1024x24 +extension GLX -noreset" \
    "$build/bench/app/bench_app_reload_show" "$build/show" "$count"
