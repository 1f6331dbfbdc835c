#!/usr/bin/env bash
# Usage: run-under-xvfb.sh SCRATCH_HOME PROGRAM [ARGS...]
# Runs a program on its own virtual display (1920 x 1200, or GK_TEST_SCREEN), with a scratch home,
# retrying when another run took the display number first.
set -u
home="$1"; shift
rm -rf "$home"; mkdir -p "$home"
export HOME="$home" WEBKIT_DISABLE_DMABUF_RENDERER=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
unset XDG_CONFIG_HOME
# The web view's data folder lives in the temporary folder: the program gets one of its own for each
# run, unless the caller chose one (xvfb-run keeps its own files where it always does).
tmp="${TMPDIR:-}"
if [ -z "$tmp" ]; then tmp="$home/tmp"; mkdir -p "$tmp"; fi
for attempt in 1 2 3; do
  xvfb-run -a -s "-screen 0 ${GK_TEST_SCREEN:-1920x1200}x24" env TMPDIR="$tmp" "$@" > "$home/out.txt" 2>&1
  rc=$?
  grep -q "Server is already active for display" "$home/out.txt" || break
  sleep 1
done
grep -v '^ALSA\|^Gtk-Message' "$home/out.txt"
exit "$rc"
