#!/bin/sh
# Runs a test program under a private Xvfb server that is started here and stopped afterwards
# (never one that happens to be running). Exit code 77 (skipped) only when Xvfb is missing. The
# program finds the server's process id in XVFB_PID (scripts/editor-cpu.sh reads its CPU).
set -eu
# The system's own programs, whatever PATH the caller has; the test program gets the caller's.
callerPath=$PATH
PATH=/usr/sbin:/usr/bin:/sbin:/bin
xvfbProgram=/usr/bin/Xvfb
if [ ! -x "$xvfbProgram" ]; then
  echo "SKIPPED: Xvfb is not installed (scripts/setup.sh installs the xvfb package)"
  exit 77
fi
tmp=$(mktemp -d)
xvfb=
cleanup() {
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM
# -displayfd: Xvfb picks a free display and writes its number when it is ready. -noreset: by
# default the server resets whenever its last client leaves, and a test that connects during the
# reset is refused (about 3 % of connections made right after one closes).
# The number comes through a FIFO: reading it waits for exactly that moment, however long a
# loaded machine takes, and ends at once (empty) when the server exits without one.
mkfifo "$tmp/display"
"$xvfbProgram" -displayfd 3 -screen 0 2400x1600x24 -nolisten tcp -noreset 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb=$!
display=
read -r display <"$tmp/display" || true
if [ -z "$display" ]; then
  echo "Xvfb did not start:"
  cat "$tmp/xvfb.log"
  exit 1
fi
PATH=$callerPath XVFB_PID=$xvfb DISPLAY=":$display" "$@"
