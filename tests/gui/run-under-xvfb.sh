#!/bin/sh
# Runs a test program under a private Xvfb server that is started here and stopped afterwards
# (never one that happens to be running). Exit code 77 (skipped) only when Xvfb is missing. The
# program finds the server's process id in XVFB_PID (scripts/editor-cpu.sh reads its CPU).
set -eu
if ! command -v Xvfb >/dev/null 2>&1; then
  echo "SKIPPED: Xvfb is not installed (scripts/setup.sh installs the xvfb package)"
  exit 77
fi
tmp=$(mktemp -d)
# -displayfd: Xvfb picks a free display and writes its number when it is ready. -noreset: by
# default the server resets whenever its last client leaves, and a test that connects during the
# reset is refused (about 3 % of connections made right after one closes).
Xvfb -displayfd 3 -screen 0 2400x1600x24 -nolisten tcp -noreset 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb=$!
cleanup() {
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
i=0
while [ ! -s "$tmp/display" ] && [ $i -lt 200 ]; do
  if ! kill -0 "$xvfb" 2>/dev/null; then break; fi
  sleep 0.05
  i=$((i + 1))
done
display=$(head -n 1 "$tmp/display" 2>/dev/null || true)
if [ -z "$display" ]; then
  echo "Xvfb did not start:"
  cat "$tmp/xvfb.log"
  exit 1
fi
XVFB_PID=$xvfb DISPLAY=":$display" "$@"
