#!/usr/bin/env bash
# Installs what is missing, checks the layering of src/, builds, and runs
# every test under a virtual X display: the normal build, the tests of the
# code that runs on several threads built with ThreadSanitizer, each fuzz
# target for a short bounded time, and the whole suite again built with
# AddressSanitizer and UBSan.
#   ./test.sh             all four
#   ./test.sh --sanitize  only the sanitizer build and its tests
#   ./test.sh --threads   only the ThreadSanitizer build and its tests
#   ./test.sh --quick     only the normal build and its tests
#   ./test.sh --fuzz      only the fuzz targets
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh

mode=normal
for arg in "$@"; do
  case "$arg" in
    --sanitize) mode=sanitize ;;
    --quick) mode=quick ;;
    --fuzz) mode=fuzz ;;
    --threads) mode=threads ;;
    *) echo "usage: ./test.sh [--sanitize | --threads | --quick | --fuzz]" >&2; exit 2 ;;
  esac
done

# The modules include only what lies below them, and docs/architecture.md's
# table of what each module uses is what they include; the check checks
# itself first. All are quick, so every mode but --fuzz runs them.
if [ "$mode" != fuzz ]; then
  ./scripts/check-layers.sh --self-test
  ./scripts/check-layers.sh
  ./scripts/check-layers.sh --check-doc
fi

jobs=$(nproc)
export NEBEL_BATCH=1
export LIBGL_ALWAYS_SOFTWARE=1

run_tests() {  # build-dir
  xvfb-run -a -s "-screen 0 1280x1024x24 +extension GLX -noreset" \
    ctest --test-dir "$1" --output-on-failure -j "$jobs"
}

sanitized_suite() {
  # Leak detection is off: Mesa's and X's libraries keep memory to the end.
  cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DNEBEL_SANITIZE=ON -DNEBEL_BENCH=OFF -DNEBEL_CONTENT=OFF
  cmake --build build-sanitize -j "$jobs"
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_tests build-sanitize
}

# ThreadSanitizer: the tests of everything that runs on more than one thread.
# The sound layer mixes on PortAudio's thread (and on the tests' stand-in
# device thread) while the main thread reads the position and the spectrum;
# the music service drives it from the main thread. The live link's library
# reads the editor on a connection thread while the show's main thread takes
# scripts and positions from it. The image decoder splits a large picture
# between the calling thread and a worker. Only these test programs
# are built, in a build of their own, so the stage stays cheap. A new module
# that starts threads adds its test program here.
thread_tests=(
  tests/music/test_music_sound
  tests/music/test_music_device
  tests/music/test_music_service
  tests/platform/test_platform
  tests/live/test_live
  tests/image/test_image_decoder
)
thread_suite() {
  local started=$SECONDS targets=() t
  for t in "${thread_tests[@]}"; do targets+=("$(basename "$t")"); done
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DNEBEL_SANITIZE_THREAD=ON -DNEBEL_BENCH=OFF -DNEBEL_CONTENT=OFF
  cmake --build build-tsan -j "$jobs" --target "${targets[@]}"
  # No suppressions: a report fails the stage. ASLR off for the test
  # programs, as ThreadSanitizer cannot map its shadow memory under the
  # larger address randomisation of some kernels.
  for t in "${thread_tests[@]}"; do
    echo "threads: $(basename "$t")"
    (cd "build-tsan/$(dirname "$t")" &&
      TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
      xvfb-run -a -s "-screen 0 1280x1024x24 +extension GLX -noreset" \
        setarch "$(uname -m)" -R "./$(basename "$t")" --gtest_brief=1)
  done
  echo "threads: clean in $((SECONDS - started)) s"
}

if [ "$mode" = threads ]; then
  thread_suite
  echo "all ThreadSanitizer tests passed"
  exit 0
fi

if [ "$mode" = sanitize ]; then
  sanitized_suite
  echo "all sanitizer tests passed"
  exit 0
fi

if [ "$mode" != fuzz ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build build -j "$jobs"
  run_tests build
  if [ "$mode" = quick ]; then
    echo "all tests passed (quick)"
    exit 0
  fi
  thread_suite
fi

# Fuzz targets: libFuzzer needs clang. Each runs from its seed corpus in
# fuzz/<module>/corpus_<target> (when present) for a fixed number of inputs
# from a fixed seed, so a run here is repeatable: a failure is a real fault
# and fails every time. Exploration belongs to the long campaign of
# scripts/fuzz.sh; the time limit is only a guard against a slow machine.
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DNEBEL_FUZZ=ON -DNEBEL_TESTS=OFF -DNEBEL_BENCH=OFF -DNEBEL_CONTENT=OFF
cmake --build build-fuzz -j "$jobs"
fuzz_runs=${NEBEL_FUZZ_RUNS:-20000}
fuzz_seconds=${NEBEL_FUZZ_SECONDS:-120}
for target in build-fuzz/fuzz/*/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  module=$(basename "$(dirname "$target")")
  work=$(mktemp -d)
  seeds=()
  if [ -d "fuzz/$module/corpus_$name" ]; then seeds+=("fuzz/$module/corpus_$name"); fi
  echo "fuzz: $name, $fuzz_runs inputs"
  # Leaks are not looked for (module state outlives an input by design);
  # libFuzzer's own -detect_leaks would still run every input that leaves
  # more allocations than it found a second time, for nothing.
  ASAN_OPTIONS=detect_leaks=0 "$target" -detect_leaks=0 -seed=1 -runs="$fuzz_runs" \
    -max_total_time="$fuzz_seconds" -timeout=10 \
    -rss_limit_mb=4096 -print_final_stats=0 "$work" "${seeds[@]}" >"$work.log" 2>&1 || {
      tail -n 60 "$work.log"; echo "fuzz: $name FAILED" >&2; exit 1; }
  rm -rf "$work" "$work.log"
done
if [ "$mode" = fuzz ]; then
  echo "all fuzz targets ran clean"
  exit 0
fi

sanitized_suite
echo "all tests passed"
