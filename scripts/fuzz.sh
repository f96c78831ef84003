#!/usr/bin/env bash
# The long fuzzing campaign: every target explores from its committed corpus
# for a long while, and what it finds that grows coverage is merged back into
# fuzz/<module>/corpus_<target> in minimised form, ready to commit.
#   scripts/fuzz.sh --hours H    each target for H hours (fractions allowed)
#   scripts/fuzz.sh --runs N     each target for N inputs
#   ... --target NAME            only this target (repeatable), e.g. fuzz_archive
# At the end it prints one line per target: inputs run, coverage, crashes.
# Crashing inputs are kept in build-fuzz/crashes/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

limit=(-runs=1000000)
only=()
while [ $# -gt 0 ]; do
  case "$1" in
    --hours) limit=(-max_total_time="$(python3 -c "import sys; print(int(float(sys.argv[1]) * 3600))" "$2")"); shift 2 ;;
    --runs) limit=(-runs="$2"); shift 2 ;;
    --target) only+=("$2"); shift 2 ;;
    *) echo "usage: scripts/fuzz.sh [--hours H | --runs N] [--target NAME]..." >&2; exit 2 ;;
  esac
done

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DNEBEL_FUZZ=ON -DNEBEL_TESTS=OFF -DNEBEL_BENCH=OFF -DNEBEL_CONTENT=OFF >/dev/null
cmake --build build-fuzz -j "$(nproc)"

summary=()
for target in build-fuzz/fuzz/*/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  if [ ${#only[@]} -gt 0 ] && [[ ! " ${only[*]} " == *" $name "* ]]; then continue; fi
  module=$(basename "$(dirname "$target")")
  corpus="fuzz/$module/corpus_$name"
  work="build-fuzz/work/$name"
  crashes="build-fuzz/crashes/$name"
  mkdir -p "$corpus" "$work" "$crashes"
  log="build-fuzz/work/$name.log"
  echo "fuzz: $name" >&2
  # Leaks are not looked for (module state outlives an input by design);
  # libFuzzer's own -detect_leaks would still run every input that leaves
  # more allocations than it found a second time, for nothing.
  ASAN_OPTIONS=detect_leaks=0 "$target" "${limit[@]}" -detect_leaks=0 -timeout=10 -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix="$crashes/" "$work" "$corpus" >"$log" 2>&1 || true
  # Keep only what grows coverage, in the committed corpus.
  merged="build-fuzz/work/$name.merged"
  rm -rf "$merged"; mkdir -p "$merged"
  ASAN_OPTIONS=detect_leaks=0 "$target" -merge=1 "$merged" "$corpus" "$work" >/dev/null 2>&1 || true
  if [ -n "$(ls -A "$merged")" ]; then
    rm -f "$corpus"/*; cp "$merged"/* "$corpus"/
  fi
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*')
  found=$(find "$crashes" -type f | wc -l)
  summary+=("$(printf '%-24s %12s inputs  cov %6s  crashes %s' "$name" "${runs:-?}" "${cov:-?}" "$found")")
done
printf '%s\n' "${summary[@]}"
