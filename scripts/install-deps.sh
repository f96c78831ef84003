#!/usr/bin/env bash
# Installs every Debian package the project needs, and nothing when all are
# present. Every other script calls this one; it is the only package list.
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

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}" >&2
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
