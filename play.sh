#!/usr/bin/env bash
# Installs what is missing, builds the engine, the tools and the content,
# then plays the show. Without a display it captures the show to
# build/nebelglanz.mp4 under a virtual display instead.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh

jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"

show=build/show
if [ ! -f "$show/nyx.dat" ] || [ ! -f "$show/strom.mp3" ]; then
  echo "play.sh: the engine is built, but the show's content does not exist yet" >&2
  echo "play.sh: (build/show/ holds no nyx.dat and strom.mp3)" >&2
  exit 1
fi

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec build/nebelglanz --data "$show" "$@"
fi

echo "play.sh: no display; capturing the show to build/nebelglanz.mp4" >&2
export LIBGL_ALWAYS_SOFTWARE=1
xvfb-run -a -s "-screen 0 1280x1024x24 +extension GLX" \
  build/nebelglanz --data "$show" --batch --sound none --size 960x720 \
  --capture "$PWD/build/nebelglanz.mp4" "$@"
echo "play.sh: the show is in $PWD/build/nebelglanz.mp4"
