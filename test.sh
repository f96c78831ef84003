#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test under a virtual X
# display, then runs each fuzz target for a short bounded time.
#   ./test.sh             the normal build, its tests and the fuzz runs
#   ./test.sh --sanitize  the tests built with AddressSanitizer and UBSan
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh

mode=normal
for arg in "$@"; do
  case "$arg" in
    --sanitize) mode=sanitize ;;
    *) echo "usage: ./test.sh [--sanitize]" >&2; exit 2 ;;
  esac
done

jobs=$(nproc)
export NEBEL_BATCH=1
export LIBGL_ALWAYS_SOFTWARE=1

run_tests() {  # build-dir
  xvfb-run -a -s "-screen 0 1280x1024x24 +extension GLX" \
    ctest --test-dir "$1" --output-on-failure -j "$jobs"
}

if [ "$mode" = sanitize ]; then
  cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DNEBEL_SANITIZE=ON -DNEBEL_BENCH=OFF
  cmake --build build-sanitize -j "$jobs"
  export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  run_tests build-sanitize
  exit 0
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
run_tests build

# Fuzz targets: libFuzzer needs clang. Each runs from its seed corpus in
# fuzz/<module>/corpus_<target> (when present) for a bounded time.
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DNEBEL_FUZZ=ON -DNEBEL_TESTS=OFF -DNEBEL_BENCH=OFF
cmake --build build-fuzz -j "$jobs"
fuzz_seconds=${NEBEL_FUZZ_SECONDS:-20}
for target in build-fuzz/fuzz/*/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  module=$(basename "$(dirname "$target")")
  work=$(mktemp -d)
  seeds=()
  if [ -d "fuzz/$module/corpus_$name" ]; then seeds+=("fuzz/$module/corpus_$name"); fi
  echo "fuzz: $name for ${fuzz_seconds}s"
  ASAN_OPTIONS=detect_leaks=0 "$target" -max_total_time="$fuzz_seconds" -timeout=10 \
    -rss_limit_mb=4096 -print_final_stats=0 "$work" "${seeds[@]}" >"$work.log" 2>&1 || {
      tail -n 60 "$work.log"; echo "fuzz: $name FAILED" >&2; exit 1; }
  rm -rf "$work" "$work.log"
done
echo "all tests passed"
