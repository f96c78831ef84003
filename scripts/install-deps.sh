#!/usr/bin/env bash
# Installs every Debian package the project needs, and nothing when all are
# present, then the npm packages of the browser tests from their lock file.
# Every other script calls this one; it is the only package list.
set -euo pipefail

PACKAGES=(
  # build
  build-essential cmake ninja-build pkg-config git
  # locale sources: a test checks the start position under a decimal-comma locale
  locales
  # tests, benchmarks, fuzzing, sanitizers
  libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
  # display: OpenGL, GLU, GLUT, X11 extensions, virtual display, dialogs
  freeglut3-dev libglu1-mesa-dev libgl-dev libgl1-mesa-dri libx11-dev
  libxss-dev libxrandr-dev libxtst-dev libfltk1.3-dev xvfb xauth xdotool x11-utils
  # content files and pictures
  zlib1g-dev libpng-dev zip unzip
  # 3D models: OBJ import for kelp 3ds, and a second 3DS library to check ours against
  libassimp-dev lib3ds-dev
  # sound: decoding, tracker modules, output, spectrum, encoding
  libmpg123-dev libopenmpt-dev openmpt123 portaudio19-dev libkissfft-dev
  xmp
  libmp3lame-dev
  # capture to video
  ffmpeg
  # kelp studio: its web server and JSON, and the browser tests (Chromium, a
  # font for the page's text, Node.js for playwright-core)
  libcpp-httplib-dev nlohmann-json3-dev
  chromium fonts-dejavu-core nodejs
  # reference files for the image benchmark (photographs and drawings)
  python3
  mate-backgrounds
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# Debian's nodejs comes without npm, which is a package of its own there;
# a Node.js that brings its own npm (as some machines have) needs none.
if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}" >&2
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The browser tests' npm packages, exactly as the lock file pins them, again
# only when the lock file changed since the last install. They drive the
# system's chromium: no tool may download a browser of its own.
browser_tests="$(dirname "$0")/../tests/studio"
if [ ! -f "$browser_tests/node_modules/.package-lock.json" ] ||
   [ "$browser_tests/package-lock.json" -nt "$browser_tests/node_modules/.package-lock.json" ]; then
  echo "install-deps: npm ci in tests/studio" >&2
  (cd "$browser_tests" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
fi
