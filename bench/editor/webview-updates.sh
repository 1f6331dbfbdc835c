#!/usr/bin/env bash
# Usage: bench/editor/webview-updates.sh [BUILD_DIR] [SECONDS]   (BUILD_DIR: where Gorrakin_artefacts is)
# How often the web view updates the screen, and how large each update is, with the editor open in
# editor_bench: idle and with a note held. WebKitGTK without compositing paints each update's damaged
# box into a new shared-memory bitmap (memfd_create + ftruncate to its size), so tracing those calls
# in the WebKit web process for SECONDS (default 2) counts the updates and their area.
# Needs: xvfb xauth strace. Pinned to core 7 (GK_BENCH_CORE) like editor-bench.sh.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../../build/release}" && pwd)"
secs="${2:-2}"
bundle="$build/Gorrakin_artefacts/Release/VST3/Gorrakin.vst3"
bench="${GK_EDITOR_BENCH:-$(find "$build/bench" "$here/../../build/release/bench" -type f -name editor_bench -perm -u+x 2>/dev/null | head -1)}"
core="${GK_BENCH_CORE:-7}"
[ -x "$bench" ] || { echo "editor_bench not built in $build" >&2; exit 2; }
command -v strace > /dev/null || { echo "needs strace" >&2; exit 2; }
out="$(mktemp -d /tmp/gk-webview-updates.XXXXXX)"
export HOME="$out/home" WEBKIT_DISABLE_DMABUF_RENDERER=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
mkdir -p "$HOME"
unset XDG_CONFIG_HOME

cat > "$out/inner.sh" <<'INNER'
set -u
bench="$1"; bundle="$2"; secs="$3"; core="$4"; out="$5"
taskset -c "$core" "$bench" "$bundle" --seconds 10 --opens 1 > /dev/null 2> "$out/marks.txt" &
pid=$!
# The WebKit web process below the helper below editor_bench.
webOf() { for h in $(pgrep -P "$pid"); do pgrep -P "$h" -x WebKitWebProces; done | head -1; }
trace() {   # PHASE FILE: waits for the phase's mark, then traces the web process
	until grep -q "$1" "$out/marks.txt" 2>/dev/null; do
		kill -0 "$pid" 2>/dev/null || return 1
		sleep 0.2
	done
	sleep 1
	local web; web="$(webOf)"
	[ -n "$web" ] || { echo "no web process"; return 1; }
	timeout "$secs" strace -qq -e trace=ftruncate -p "$web" -o "$2" 2>/dev/null
}
trace "editor open, idle" "$out/idle.txt"
trace "editor open, a held note" "$out/held.txt"
kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
INNER
xvfb-run -a -s "-screen 0 1920x1200x24 -noreset" bash "$out/inner.sh" "$bench" "$bundle" "$secs" "$core" "$out"

echo "== web view screen updates in editor_bench ($bundle), ${secs} s per phase, core $core"
printf '%-26s %10s %14s %14s %10s\n' phase "updates/s" "px/update med" "px/update max" "Mpx/s"
for phase in idle held; do
	f="$out/$phase.txt"
	name="editor open, idle"; [ "$phase" = held ] && name="editor open, a held note"
	[ -f "$f" ] || { printf '%-26s %10s\n' "$name" "(not traced)"; continue; }
	# ftruncate(FD, BYTES) = 0: a bitmap of BYTES / 4 pixels.
	sed -n 's/^ftruncate([0-9]*, \([0-9]*\)).*/\1/p' "$f" | sort -n | awk -v secs="$secs" -v name="$name" '
		{ px[NR] = $1 / 4; sum += $1 / 4 }
		END {
			med = NR ? px[int((NR + 1) / 2)] : 0; max = NR ? px[NR] : 0
			printf "%-26s %10.1f %14d %14d %10.2f\n", name, NR / secs, med, max, sum / secs / 1e6
		}'
done
rm -rf "$out"
