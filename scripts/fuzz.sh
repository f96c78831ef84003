#!/usr/bin/env bash
# The long fuzzing campaign: every target explores from its committed corpus
# for a long while, and what it finds that grows coverage is merged back into
# fuzz/<module>/corpus_<target> in minimised form, ready to commit.
#   scripts/fuzz.sh --hours H    each target for H hours (fractions allowed)
#   scripts/fuzz.sh --runs N     each target for N inputs
#   ... --target NAME            only this target (repeatable), e.g. fuzz_archive
#   ... --jobs J                 J fuzzing processes a target (default 1): each
#                                runs its share of N inputs (or H hours), from
#                                its own seed, and they pick up each other's
#                                finds from the shared work directory
# At the end it prints one line per target: inputs run, coverage, crashes
# (crashes, timeouts, memory blow-ups) and slow inputs (over ten seconds).
# Those inputs are kept in build-fuzz/crashes/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

limit=(-runs=1000000)
runs_total=""
jobs=1
only=()
while [ $# -gt 0 ]; do
  case "$1" in
    --hours)
      if ! [[ "${2:-}" =~ ^[0-9]+([.][0-9]+)?$ ]]; then
        echo "fuzz: --hours takes a number of hours, not '${2:-}'" >&2; exit 2
      fi
      # libFuzzer takes 0 seconds for no limit at all: a campaign shorter
      # than a second would never end.
      seconds=$(python3 -c "import sys; print(int(float(sys.argv[1]) * 3600))" "$2")
      if [ "$seconds" -lt 1 ]; then
        echo "fuzz: --hours $2 is less than a second" >&2; exit 2
      fi
      limit=(-max_total_time="$seconds"); shift 2 ;;
    --runs)
      if ! [[ "${2:-}" =~ ^[1-9][0-9]*$ ]]; then
        echo "fuzz: --runs takes a whole number of inputs, not '${2:-}'" >&2; exit 2
      fi
      runs_total="$2"; limit=(-runs="$2"); shift 2 ;;
    --target) only+=("$2"); shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    *) echo "usage: scripts/fuzz.sh [--hours H | --runs N] [--target NAME]... [--jobs J]" >&2; exit 2 ;;
  esac
done
if ! [[ "$jobs" =~ ^[1-9][0-9]*$ ]]; then
  echo "fuzz: --jobs takes a whole number of processes, not '$jobs'" >&2; exit 2
fi
# N inputs over J processes: each runs its share, rounded up, so that the
# target runs at least N in all.
if [ -n "$runs_total" ]; then
  limit=(-runs="$(( (runs_total + jobs - 1) / jobs ))")
fi

# Ctrl-C (or SIGTERM) stops the campaign. The fuzzers run in the
# background and so ignore Ctrl-C themselves: they are sent SIGTERM, on
# which libFuzzer stops and prints its figures just the same, and the script
# waits for them all and merges what they found instead of dying with them.
interrupted=0
pids=()
trap 'interrupted=1; [ ${#pids[@]} -eq 0 ] || kill -TERM "${pids[@]}" 2>/dev/null || true' INT TERM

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
  # Absolute: a target may change its working directory while it runs an
  # input (the scene loader runs each in a scratch data directory), and a
  # crash or timeout is written from inside that input.
  crashes="$PWD/build-fuzz/crashes/$name"
  mkdir -p "$corpus" "$work" "$crashes"
  [ "$interrupted" = 0 ] || break
  rm -f "build-fuzz/work/$name".*.log
  echo "fuzz: $name ($jobs process(es))" >&2
  # Leaks are not looked for (module state outlives an input by design);
  # libFuzzer's own -detect_leaks would still run every input that leaves
  # more allocations than it found a second time, for nothing.
  # Every process writes its finds into the shared work directory and
  # reloads it now and then (libFuzzer's -reload), so what one finds the
  # others build on. Each picks its own random seed (libFuzzer's default
  # mixes in the process id).
  pids=()
  for job in $(seq 1 "$jobs"); do
    log="build-fuzz/work/$name.$job.log"
    ASAN_OPTIONS=detect_leaks=0 "$target" "${limit[@]}" -detect_leaks=0 -timeout=10 -rss_limit_mb=4096 \
      -print_final_stats=1 -artifact_prefix="$crashes/" "$work" "$corpus" >"$log" 2>&1 &
    pids+=("$!")
  done
  # A wait cut short by Ctrl-C returns early; wait again until all are done.
  for pid in "${pids[@]}"; do
    while kill -0 "$pid" 2>/dev/null; do wait "$pid" || true; done
  done
  # Keep only what grows coverage, in the committed corpus.
  merged="build-fuzz/work/$name.merged"
  rm -rf "$merged"; mkdir -p "$merged"
  ASAN_OPTIONS=detect_leaks=0 "$target" -merge=1 "$merged" "$corpus" "$work" >/dev/null 2>&1 || true
  if [ -n "$(ls -A "$merged")" ]; then
    rm -f "$corpus"/*; cp "$merged"/* "$corpus"/
  fi
  # Inputs: the sum over the processes; coverage: the most any of them saw.
  runs=0; cov=0
  for log in "build-fuzz/work/$name".*.log; do
    [ -f "$log" ] || continue
    r=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1 || true)
    c=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || true)
    runs=$(( runs + ${r:-0} ))
    if [ "${c:-0}" -gt "$cov" ]; then cov=$c; fi
  done
  # Crashes, timeouts and memory blow-ups are faults; inputs that took
  # over ten seconds without reaching the timeout are only reported.
  found=$(find "$crashes" -type f \( -name 'crash-*' -o -name 'timeout-*' -o -name 'oom-*' -o -name 'leak-*' \) | wc -l)
  slow=$(find "$crashes" -type f -name 'slow-unit-*' | wc -l)
  summary+=("$(printf '%-24s %12s inputs  cov %6s  crashes %s  slow %s' "$name" "$runs" "$cov" "$found" "$slow")")
done
printf '%s\n' "${summary[@]}"
