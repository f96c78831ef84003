#!/usr/bin/env bash
# Measures the whole show against its frame budget, the same way on every
# machine: the timedemo at 800 x 600 on llvmpipe, the process pinned to two
# processors and llvmpipe told to use two rasteriser threads, so that
# figures from different machines compare. Two runs:
#
#   warm   Mesa's shader cache filled beforehand (a cache directory of this
#          script's own, filled by a run of the show the first time)
#   cold   no shader cache at all (MESA_SHADER_CACHE_DISABLE=true): every
#          state combination is compiled the first time it is met
#
# For each run it prints the loading time, the median, 99th percentile and
# longest frame, the processor time a frame (main thread and all threads),
# and the same per section of the timeline (the stretches between its
# marks, named by the comments on the marks in content/scr/script.sqt).
#
#   scripts/frame-budget.sh [options] [BUILD_DIR]     (default build/)
#     --cpus LIST      processors to pin to (taskset list; default: the last two)
#     --warm | --cold  only that run
#     --runs N         repeat each run N times (each printed on its own)
#     --from S --to S  only that stretch of the show, in seconds
#     --profile        add the timedemo's profile (slower frames: compare
#                      profiles only with profiles)
#     --raw            also print the timedemo's own lines
#
# Other work on the machine shows in every figure: the script prints the
# load average before each run; repeat and compare medians. It is not part
# of ./test.sh (it takes about two and a half minutes a run).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
cpus=""
want_warm=1 want_cold=1 runs=1 profile=0 raw=0
extra=()
while [ $# -gt 0 ]; do
    case "$1" in
        --cpus) cpus=$2; shift 2 ;;
        --warm) want_cold=0; shift ;;
        --cold) want_warm=0; shift ;;
        --runs) runs=$2; shift 2 ;;
        --from|--to) extra+=("$1" "$2"); shift 2 ;;
        --profile) profile=1; shift ;;
        --raw) raw=1; shift ;;
        -h|--help) sed -n '2,28p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        -*) echo "frame-budget: unknown option $1" >&2; exit 2 ;;
        *) build=$1; shift ;;
    esac
done
build=$(cd "$build" && pwd)
[ -x "$build/nebelglanz" ] && [ -d "$build/show" ] || {
    echo "frame-budget: no built show in $build (run the build first)" >&2; exit 2; }
case "$runs" in ''|*[!0-9]*|0) echo "frame-budget: --runs needs a count" >&2; exit 2 ;; esac
if [ -z "$cpus" ]; then
    # The last two processors the process may use.
    mapfile -t allowed < <(taskset -pc $$ | sed 's/.*: //' | tr ',' '\n' |
        awk -F- '{ if (NF == 2) for (i = $1; i <= $2; i++) print i; else print $1 }')
    [ "${#allowed[@]}" -ge 2 ] || { echo "frame-budget: fewer than two processors" >&2; exit 2; }
    cpus="${allowed[-2]},${allowed[-1]}"
fi
script=$root/content/scr/script.sqt
cache=$build/frame-budget-shader-cache
profile_args=()
[ "$profile" = 1 ] && profile_args=(--profile)

# One timedemo; its output in $1.
timedemo() {
    local out=$1; shift
    env "$@" LIBGL_ALWAYS_SOFTWARE=1 NEBEL_BATCH=1 LP_NUM_THREADS=2 \
        xvfb-run -a -s "-screen 0 1280x1024x24 +extension GLX -noreset" \
        taskset -c "$cpus" "$build/nebelglanz" --batch --sound none --data "$build/show" --timedemo \
        --size 800x600 "${extra[@]}" "${profile_args[@]}" >"$out" 2>"$out.err" ||
        { tail -20 "$out.err" >&2; echo "frame-budget: the timedemo failed" >&2; exit 1; }
}

# The timedemo's lines as a summary: the whole show, then a table of sections.
summary() {
    awk -v script="$script" '
        # The number that follows the first "key" in "s".
        function after(s, key,    i) {
            i = index(s, key); if (!i) return "-"
            s = substr(s, i + length(key)); sub(/[^0-9.].*/, "", s); return s
        }
        BEGIN {
            # "marker 480f "kaktus"" (or "marker 480f   # kaktus"): the
            # section from 8 s is "kaktus".
            while ((getline line < script) > 0) {
                if (line !~ /^marker[ \t]+[0-9]+f/) continue
                f = line; sub(/^marker[ \t]+/, "", f); sub(/f.*/, "", f)
                n = line
                if (n ~ /^marker[ \t]+[0-9]+f[ \t]+"/) { sub(/^[^"]*"/, "", n); sub(/".*/, "", n) }
                else if (!sub(/^[^#]*#[ \t]*/, "", n)) n = ""
                name[sprintf("%.3f", f / 60)] = n
            }
        }
        /^timedemo: loading/ { printf "  loading        %s s\n", $3 }
        /^timedemo: frame time min/ {
            printf "  frame          median %s ms, 99th percentile %s ms, longest %s ms\n", after($0, "median "),
                after($0, "99th percentile "), after($0, "max ")
        }
        /^timedemo: processor time a frame/ {
            printf "  processor      %s ms a frame on the main thread, %s ms in all threads\n",
                after($0, "processor time a frame "), after($0, "main thread, ")
        }
        /^timedemo: section/ {
            if (!header++) printf "  %-9s %-16s %7s %8s %8s %8s %9s %8s\n", "from", "section", "frames",
                "median", "p99", "longest", "cpu main", "cpu all"
            from = ($3 == "before") ? "start" : $4
            label = (from in name) ? name[from] : ""
            if (from != "start") from = from " s"
            split($0, a, ": "); split(a[3], c, " ")
            w[1] = after($0, "frame time median "); w[3] = after($0, "99th percentile ")
            w[4] = after($0, "max "); w[5] = after($0, "processor time a frame ")
            w[6] = after($0, "main thread, ")
            printf "  %-9s %-16s %7s %8s %8s %8s %9s %8s\n", from, label, c[1], w[1], w[3], w[4], w[5], w[6]
        }
    ' "$1"
}

run() {
    local kind=$1 i=$2 out
    out=$(mktemp)
    echo "== $kind shader cache, run $i of $runs (processors $cpus; load average $(cut -d' ' -f1-3 /proc/loadavg))"
    if [ "$kind" = warm ]; then
        timedemo "$out" MESA_SHADER_CACHE_DIR="$cache"
    else
        timedemo "$out" MESA_SHADER_CACHE_DISABLE=true
    fi
    summary "$out"
    if [ "$raw" = 1 ]; then grep '^timedemo' "$out" | sed 's/^/  | /'; fi
    if [ "$profile" = 1 ]; then grep -v '^timedemo' "$out" | sed 's/^/  /'; fi
    rm -f "$out" "$out.err"
}

if [ "$want_warm" = 1 ] && [ -z "$(ls -A "$cache" 2>/dev/null)" ]; then
    echo "== filling the shader cache in $cache (a run of the whole show, not counted)"
    mkdir -p "$cache"
    fill=$(mktemp)
    saved=("${extra[@]}"); extra=()
    timedemo "$fill" MESA_SHADER_CACHE_DIR="$cache"
    extra=("${saved[@]}")
    rm -f "$fill" "$fill.err"
fi
for ((i = 1; i <= runs; i++)); do
    [ "$want_warm" = 1 ] && run warm "$i"
    [ "$want_cold" = 1 ] && run cold "$i"
done
