#!/bin/sh
# Runs a command on a private Xvfb display that this script starts and
# stops. Xvfb picks a free display number itself (-displayfd), so tests can
# run in parallel.
set -u
tmp=$(mktemp -d)
env -u LD_PRELOAD Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp \
    3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb=$!
i=0
while [ ! -s "$tmp/display" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done
if [ ! -s "$tmp/display" ]; then
  echo "with-xvfb: Xvfb did not start" >&2; cat "$tmp/xvfb.log" >&2
  kill $xvfb 2>/dev/null; rm -rf "$tmp"; exit 1
fi
DISPLAY=:$(cat "$tmp/display")
export DISPLAY
"$@"
rc=$?
kill $xvfb 2>/dev/null
wait $xvfb 2>/dev/null
rm -rf "$tmp"
exit $rc
