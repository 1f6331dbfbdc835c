#!/usr/bin/env bash
# Usage: noexec-tmp.sh SCRATCH_HOME PROGRAM [ARGS...]
# Runs PROGRAM on a virtual display (run-under-xvfb.sh) with TMPDIR on a tmpfs mounted noexec, in a
# mount namespace of its own. Exits 77 (skipped) where that cannot be arranged.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
home="$1"; shift
if [ "$(id -u)" -eq 0 ]; then ns=(-m); else ns=(-r -m); fi
if ! unshare "${ns[@]}" --propagation private true 2>/dev/null; then
  echo "skipped: no mount namespace can be made here"; exit 77
fi
tmp="$home-tmp"
mkdir -p "$tmp"
unshare "${ns[@]}" --propagation private bash -c '
  tmp="$1"; shift
  if ! mount -t tmpfs -o noexec,nosuid,size=256m tmpfs "$tmp"; then
    echo "skipped: no noexec tmpfs can be mounted here"; exit 77
  fi
  TMPDIR="$tmp" bash "$@"
' bash "$tmp" "$here/../../editor/view/run-under-xvfb.sh" "$home" "$@"
