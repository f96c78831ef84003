#!/usr/bin/env bash
# Starts the show in a window, sends Escape through XTest and checks that the
# program leaves through its exit actions with code 0.
set -u
program=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export NEBEL_TRACE_EXIT=1
# ${NEBEL_TEST_DATA} lets later content-aware runs pass a data directory.
NEBEL_TRACE_EXIT=1 "$program" --batch --windowed 320x240 ${NEBEL_TEST_ARGS:-} 2>"$work/err" &
pid=$!
window=""
for _ in $(seq 1 100); do
  window=$(xdotool search --name '^glKELP$' 2>/dev/null | head -1)
  [ -n "$window" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$window" ]; then
  echo "the window never appeared"; cat "$work/err"; kill "$pid" 2>/dev/null; exit 1
fi
xdotool windowfocus --sync "$window" 2>/dev/null || true
sleep 0.3
xdotool key Escape
for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then
  echo "the program did not leave after Escape"; kill "$pid"; cat "$work/err"; exit 1
fi
wait "$pid"; code=$?
cat "$work/err"
if [ "$code" -ne 0 ]; then echo "exit code $code, expected 0"; exit 1; fi
grep -q '^exit: code 0$' "$work/err" || { echo "no orderly exit"; exit 1; }
exit 0
