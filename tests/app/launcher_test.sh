#!/usr/bin/env bash
# The real program with its launcher under a virtual display of its own
# (ctest runs it through tests/support/private_display.sh), driven by
# xdotool as a viewer would:
#  - "Outta here!" ends the program with code 0, without a display and
#    without music;
#  - "No Sound" and "Fullscreen" unticked, then "Let's trip!": the show
#    runs silently in a window of the chosen mode's size, and Escape ends
#    it through the exit actions;
#  - --batch never shows the launcher.
# The launcher appears only outside batch runs, so NEBEL_BATCH is cleared;
# the warnings that then come as dialogs (the virtual display's software
# renderer) are answered with Return.
set -u
program=$1
kelp=$2
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
export NEBEL_BATCH=0
export NEBEL_TRACE_EXIT=1

mkdir -p "$work/data/scr"
ffmpeg -loglevel error -f lavfi -i "sine=frequency=440:duration=40" -c:a libmp3lame \
  "$work/data/strom.mp3" || { echo "cannot make the music"; exit 1; }
printf 'end 30s\r\n' >"$work/show.txt"
"$kelp" sqp compile "$work/show.txt" "$work/data/scr/script.sqp" || exit 1

fail() { echo "FAIL: $*"; for f in "$work"/err*; do echo "--- $f"; cat "$f"; done; exit 1; }

# window NAME PID: the window's id once it is there (empty when the program
# ended first or it never came).
window() {
  local found=""
  for _ in $(seq 1 150); do
    found=$(xdotool search --name "$1" 2>/dev/null | head -1)
    [ -n "$found" ] && break
    kill -0 "$2" 2>/dev/null || break
    sleep 0.1
  done
  echo "$found"
}

# ended PID: waits for the program's end; its exit code goes to $code
# ("running" when it did not end).
ended() {
  for _ in $(seq 1 150); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$1" 2>/dev/null; then code=running; return; fi
  wait "$1"; code=$?
}

click() {  # window x y
  # The server is this test's own, but another window of the program (a
  # dialog, a list's menu) may still lie on top.
  xdotool windowraise "$1"
  xdotool mousemove --window "$1" "$2" "$3" click 1
  sleep 0.3
}

# ---- "Outta here!" ----------------------------------------------------------
"$program" --data "$work/data" 2>"$work/err_quit" &
pid=$!; pids+=("$pid")
launcher=$(window '^glKELP System Launcher$' "$pid")
[ -n "$launcher" ] || fail "the launcher did not appear"
click "$launcher" 150 281
ended "$pid"
[ "$code" = 0 ] || fail "\"Outta here!\": exit code $code, expected 0"
grep -q '^exit: code 0$' "$work/err_quit" || fail "\"Outta here!\": no orderly exit"
# Nothing after the launcher happened: no display (whose software renderer
# would have been reported), no music, no exit action.
if grep -q 'hardware-accelerated\|^exit action:' "$work/err_quit"; then
  fail "\"Outta here!\" went on after the launcher"
fi

# ---- A window of the chosen mode, silent -----------------------------------
"$program" --data "$work/data" 2>"$work/err_show" &
pid=$!; pids+=("$pid")
launcher=$(window '^glKELP System Launcher$' "$pid")
[ -n "$launcher" ] || fail "the launcher did not appear"
# The first mode of the list (the virtual screen's own), picked from the
# list's menu by keyboard; "No Sound", the second driver, likewise.
click "$launcher" 80 43
xdotool key Down; sleep 0.2; xdotool key Return; sleep 0.3
click "$launcher" 80 223
xdotool key Down; sleep 0.2; xdotool key Return; sleep 0.3
click "$launcher" 28 70   # "Fullscreen" off
click "$launcher" 47 281  # "Let's trip!"
# Answer the warnings until the show's window is there and no dialog is left.
# (A dialog that was answered stays as an unmapped window: only the visible
# ones count.)
show=""
for _ in $(seq 1 100); do
  for dialog in $(xdotool search --onlyvisible --name '^Warning$' 2>/dev/null); do
    xdotool windowfocus --sync "$dialog" 2>/dev/null
    xdotool key Return 2>/dev/null
    sleep 0.2
  done
  show=$(xdotool search --onlyvisible --name '^glKELP$' 2>/dev/null | head -1)
  if [ -n "$show" ] && [ -z "$(xdotool search --onlyvisible --name '^Warning$' 2>/dev/null)" ]; then break; fi
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.2
done
[ -n "$show" ] || fail "the show's window did not appear"
read -r screen_w screen_h < <(xdotool getdisplaygeometry)
geometry=$(xdotool getwindowgeometry "$show" | sed -n 's/^ *Geometry: //p')
[ "$geometry" = "${screen_w}x${screen_h}" ] ||
  fail "the show's window is $geometry, expected the chosen mode ${screen_w}x${screen_h}"
sleep 4
# The key goes to the window with the focus, and without a window manager
# the focus may be the pointer's: both are put on the show's window.
xdotool mousemove --window "$show" 20 20
xdotool windowfocus --sync "$show" || fail "cannot give the show's window the focus"
xdotool key Escape
ended "$pid"
[ "$code" = 0 ] || fail "the show: exit code $code, expected 0"
grep -q '^exit action: close music$' "$work/err_show" || fail "the music had not started"
# The silent output was chosen: the default output would have been tried
# (and, without a sound card, reported).
if grep -q 'no output device' "$work/err_show"; then fail "\"No Sound\" did not choose the silent output"; fi

# ---- No display: the window cannot be made --------------------------------
code=0
DISPLAY= "$program" --data "$work/data" 2>"$work/err_nodisplay" || code=$?
[ "$code" = 1 ] || fail "no display: exit code $code, expected 1"
grep -q '^Warning: Launcher: WinRegister failed.$' "$work/err_nodisplay" || fail "no display: no warning"

# ---- Batch runs never ask --------------------------------------------------
"$program" --data "$work/data" --batch --sound none 2>"$work/err_batch" &
pid=$!; pids+=("$pid")
show=$(window '^glKELP$' "$pid")
[ -n "$show" ] || fail "--batch: the show's window did not appear"
[ -z "$(xdotool search --onlyvisible --name '^glKELP System Launcher$' 2>/dev/null)" ] ||
  fail "--batch showed the launcher"
kill "$pid"
exit 0
