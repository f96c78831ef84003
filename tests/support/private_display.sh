#!/usr/bin/env bash
# private_display.sh COMMAND [ARG...]: runs COMMAND on a virtual X server of
# its own, of the same kind as the one the suite runs under, and exits with
# COMMAND's code.
#
# The tests that send real input (XTest clicks and keys, xdotool) need a
# server nobody else uses: on the suite's shared server a key goes to
# whichever window has the focus, and a search for the show's window by its
# title finds the window of any other test that runs the program at the
# same time. Both have happened: an Escape meant for one test's show ended
# another test's capture, and a test measured the window of another show.
# The server picks a free display number itself (-displayfd), so any number
# of these run side by side.
set -u
[ $# -ge 1 ] || { echo "usage: private_display.sh COMMAND [ARG...]" >&2; exit 2; }
command -v Xvfb >/dev/null || { echo "private_display: Xvfb not found" >&2; exit 1; }

dir=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1280x1024x24 +extension GLX -noreset -nolisten tcp \
  3>"$dir/display" 2>"$dir/log" &
server=$!
stop() {
  kill "$server" 2>/dev/null
  wait "$server" 2>/dev/null
  rm -rf "$dir"
}
trap stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The server writes its number and a newline once it takes connections;
# read succeeds only on the whole line.
number=""
for _ in $(seq 1 200); do
  if read -r number <"$dir/display"; then break; fi
  number=""
  kill -0 "$server" 2>/dev/null || break
  sleep 0.05
done
if [ -z "$number" ]; then
  echo "private_display: the virtual X server did not start" >&2
  cat "$dir/log" >&2
  exit 1
fi

export DISPLAY=":$number"
"$@"
code=$?
exit "$code"
