#!/usr/bin/env bash
# Usage: checks.sh CHECK PROBE_EXE
#   pageLoadsWithoutDevLibraryNames: the unversioned library names of the -dev packages are hidden
#                                    (overlay in a private mount namespace); the page still loads.
#   helperEndsWhenHostIsKilled:      the program is killed with the page open; no process it started survives.
set -u
check="$1"; probe="$2"
export WEBKIT_DISABLE_DMABUF_RENDERER=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
scratch="$(mktemp -d)"; trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch/home"; mkdir -p "$HOME"

case "$check" in
pageLoadsWithoutDevLibraryNames)
  libdir=/usr/lib/x86_64-linux-gnu
  names="libwebkit2gtk-4.1.so libjavascriptcoregtk-4.1.so libsoup-3.0.so libgtk-3.so libglib-2.0.so"
  mkdir -p "$scratch/upper" "$scratch/work"
  for n in $names; do mknod "$scratch/upper/$n" c 0 0 || { echo "cannot make whiteouts"; exit 1; }; done
  unshare -m bash -c '
    mount -t overlay overlay -o "lowerdir=$0,upperdir=$1/upper,workdir=$1/work" "$0" || exit 90
    for n in $3; do [ ! -e "$0/$n" ] || { echo "still visible: $n"; exit 91; }; done
    xvfb-run -a timeout 60 "$2"
  ' "$libdir" "$scratch" "$probe" "$names" > "$scratch/out.txt" 2>&1
  rc=$?
  cat "$scratch/out.txt" | grep -v '^ALSA' | head -20
  [ "$rc" -eq 0 ] && grep -q "PAGE LOADED" "$scratch/out.txt"
  ;;
helperEndsWhenHostIsKilled)
  xvfb-run -a bash -c '
    out="$1/out.txt"
    "$0" --hold > "$out" 2>&1 &
    pid=$!
    for i in $(seq 1 300); do grep -q "PAGE LOADED" "$out" && break; sleep 0.1; done
    grep -q "PAGE LOADED" "$out" || { echo "page did not load"; cat "$out"; kill -9 $pid; exit 1; }
    descendants() { local kids; kids=$(pgrep -P "$1"); for k in $kids; do echo "$k"; descendants "$k"; done; }
    procs=$(descendants $pid)
    [ -n "$procs" ] || { echo "no helper process found"; kill -9 $pid; exit 1; }
    kill -9 $pid; wait $pid 2>/dev/null
    sleep 3
    left=""
    for p in $procs; do [ -d /proc/$p ] && left="$left $p"; done
    if [ -n "$left" ]; then
      echo "still running after the host was killed:$left"
      for p in $left; do cat /proc/$p/cmdline | tr "\0" " "; echo; kill -9 $p; done
      exit 1
    fi
    echo "all helpers ended"
  ' "$probe" "$scratch"
  ;;
*) echo "unknown check $check"; exit 2 ;;
esac
