#!/usr/bin/env bash
# Usage: smoke.sh STANDALONE_EXE SCRATCH_HOME
# Starts the program under Xvfb, lets it run a few seconds, interrupts it and expects a clean exit.
set -u
exe="$1"; home="$2"
rm -rf "$home"; mkdir -p "$home"
export HOME="$home" WEBKIT_DISABLE_DMABUF_RENDERER=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
log="$home/run.log"

xvfb-run -a -s "-screen 0 1920x1200x24" bash -c '
  "$0" > "$1" 2>&1 &
  pid=$!
  sleep 4
  if ! kill -0 "$pid" 2>/dev/null; then wait "$pid"; echo "exited early with $?" >> "$1"; exit 3; fi
  kill -INT "$pid"
  # a loaded machine may take a while to close the window and its web view
  for i in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then kill -9 "$pid"; echo "did not quit" >> "$1"; exit 4; fi
  wait "$pid"
' "$exe" "$log"
rc=$?
if [ "$rc" -ne 0 ]; then
  echo "standalone smoke test failed (code $rc)"; cat "$log"; exit 1
fi
echo "standalone started and quit cleanly"
