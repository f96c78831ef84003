#!/usr/bin/env bash
# Starts the show in a window, sends Escape through XTest and checks that the
# program leaves through its exit actions with code 0. ctest runs it on a
# virtual X server of its own (tests/support/private_display.sh).
set -u
program=$1
kelp=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A data directory with 40 s of music and a timeline of 30 s without events,
# so that the show is still running when Escape arrives.
mkdir -p "$work/data/scr"
ffmpeg -loglevel error -f lavfi -i "sine=frequency=440:duration=40" -c:a libmp3lame \
  "$work/data/strom.mp3" || { echo "cannot make the music"; exit 1; }
printf 'end 30s\r\n' >"$work/show.txt"
"$kelp" sqp compile "$work/show.txt" "$work/data/scr/script.sqp" || exit 1
NEBEL_TRACE_EXIT=1 "$program" --batch --sound none --data "$work/data" --windowed 320x240 \
  2>"$work/err" &
pid=$!
# Only a mapped window can take the focus: wait until it is visible.
window=""
for _ in $(seq 1 100); do
  window=$(xdotool search --onlyvisible --name '^glKELP$' 2>/dev/null | head -1)
  [ -n "$window" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$window" ]; then
  echo "the window never appeared"; cat "$work/err"; kill "$pid" 2>/dev/null; exit 1
fi
# Loading takes fifteen frames; give it ample time on a loaded machine.
sleep 4
# The key goes to the window with the focus, and without a window manager
# the focus may be the pointer's: both are put on the show's window, right
# before the key. (A key sent while the focus was elsewhere was lost, and
# the test failed as if the program had ignored Escape.)
xdotool mousemove --window "$window" 20 20
if ! xdotool windowfocus --sync "$window"; then
  echo "cannot give the show's window the focus"; kill "$pid"; cat "$work/err"; exit 1
fi
xdotool key Escape
for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then
  echo "the program did not leave after Escape"; kill "$pid"; cat "$work/err"; exit 1
fi
wait "$pid"; code=$?
cat "$work/err"
if [ "$code" -ne 0 ]; then echo "exit code $code, expected 0"; exit 1; fi
grep -q '^exit: code 0$' "$work/err" || { echo "no orderly exit"; exit 1; }
# The show had started: the music's exit action was registered and ran.
grep -q '^exit action: close music$' "$work/err" || { echo "the music was not closed"; exit 1; }
exit 0
