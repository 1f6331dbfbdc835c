#!/usr/bin/env bash
# Usage: bench/editor/editor-bench.sh [BUILD_DIR] [SECONDS]   (BUILD_DIR: where Gorrakin_artefacts is)
# The real editor under a virtual display, pinned to core 7: first in a host (editor_bench, JUCE's
# VST3 hosting of the built bundle, its editor in a window of the host's making), then in the
# standalone program. Reports per process the CPU (% of one core) over SECONDS (default 10) with the
# editor open and idle, with a note held, and hidden (window unmapped), and for the host the message
# thread's longest stall while the editor opens, closes and sends its batches.
# Needs: xvfb xauth xdotool x11-utils; for paced standalone audio jackd2 and libasound2-plugins.
# GK_STALL_STACKS=DIR: also samples each program's message thread (stall_sampler.c, every 2 ms) and
# writes to DIR, for each, the stalls of 50 ms or more with what the thread did in them.
# GK_THREADS=1: also the standalone program's CPU per thread. GK_ONLY=standalone: skip the host.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../../build/release}" && pwd)"
secs="${2:-10}"
bundle="$build/Gorrakin_artefacts/Release/VST3/Gorrakin.vst3"
# The host program may come from another build (to measure an older bundle with it): GK_EDITOR_BENCH.
bench="${GK_EDITOR_BENCH:-$(find "$build/bench" "$here/../../build/release/bench" -type f -name editor_bench -perm -u+x 2>/dev/null | head -1)}"
standalone="$build/Gorrakin_artefacts/Release/Standalone/Gorrakin"
core="${GK_BENCH_CORE:-7}"
out="$(mktemp -d /tmp/gk-editor-bench.XXXXXX)"
export HOME="$out/home" WEBKIT_DISABLE_DMABUF_RENDERER=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
mkdir -p "$HOME"
unset XDG_CONFIG_HOME

[ -x "$bench" ] || { echo "editor_bench not built in $build" >&2; exit 2; }

stacks="${GK_STALL_STACKS:-}"
sampled=()
if [ -n "$stacks" ]; then
	mkdir -p "$stacks"
	stacks="$(cd "$stacks" && pwd)"
	cc -O2 -shared -fPIC -o "$out/stall_sampler.so" "$here/stall_sampler.c" -ldl -lpthread || exit 2
	sampled=(env "LD_PRELOAD=$out/stall_sampler.so")
fi

only="${GK_ONLY:-}"
if [ "$only" != standalone ]; then
echo "== host: editor_bench ($bundle), ${secs} s per phase, core $core"
xvfb-run -a -s "-screen 0 1920x1200x24 -noreset" taskset -c "$core" ${sampled[@]+"${sampled[@]}"} \
	${stacks:+GK_STALL_STACKS="$stacks/host-samples.txt"} "$bench" "$bundle" --seconds "$secs" 2>"$out/host-stderr.txt"
if [ -n "$stacks" ]; then
	cp "$out/host-stderr.txt" "$stacks/host-stderr.txt"
	python3 "$here/stall_stacks.py" "$stacks/host-samples.txt" 50 "$stacks/host-stderr.txt" > "$stacks/host-stalls.txt"
	echo "(stalls with their stacks: $stacks/host-stalls.txt)"
fi
fi

[ -x "$standalone" ] || { echo "no standalone program in $build"; exit 0; }

# The standalone: JACK's dummy backend paces its audio when installed, else ALSA's null device.
jackpid=""
if command -v jackd >/dev/null && ls /usr/lib/*/alsa-lib/libasound_module_pcm_jack.so >/dev/null 2>&1; then
	export JACK_DEFAULT_SERVER="gk-bench-$$" JACK_NO_AUDIO_RESERVATION=1
	jackd -n "$JACK_DEFAULT_SERVER" --no-realtime -d dummy -r 48000 -p 512 > "$out/jackd.log" 2>&1 &
	jackpid=$!
	for i in $(seq 1 50); do jack_lsp > /dev/null 2>&1 && break; sleep 0.1; done
	printf 'pcm.!default {\n type plug\n slave { pcm "gkjack" }\n}\npcm.gkjack {\n type jack\n playback_ports { 0 system:playback_1 1 system:playback_2 }\n}\n' > "$HOME/.asoundrc"
	audio="JACK dummy backend"
else
	printf 'pcm.!default {\n    type null\n}\n' > "$HOME/.asoundrc"
	audio="ALSA null device (unpaced: the audio thread runs flat out)"
fi

cat > "$out/standalone.sh" <<'INNER'
set -u
bin="$1"; secs="$2"; core="$3"; here="$4"; out="$5"; shift 5
taskset -c "$core" "$@" "$bin" > /dev/null 2>&1 &
pid=$!
win=""
for i in $(seq 1 200); do
	win="$(xdotool search --pid "$pid" --onlyvisible 2>/dev/null | head -1)"
	[ -n "$win" ] && break
	sleep 0.1
done
[ -n "$win" ] || { echo "standalone: no window"; kill "$pid"; exit 1; }
sleep 10   # the page loads and settles
cpu() {
	if [ -n "${GK_THREADS:-}" ]; then
		python3 "$here/thread_cpu.py" "$pid" "$secs" "$1" > "$out/threads.txt" &
		local t=$!
		python3 "$here/proc_cpu.py" "$pid" "$secs" "$1"
		wait "$t"
		cat "$out/threads.txt"
	else
		python3 "$here/proc_cpu.py" "$pid" "$secs" "$1"
	fi
}
cpu "standalone, idle"
eval "$(xdotool getwindowgeometry --shell "$win")"
xdotool mousemove --sync $((X + WIDTH / 2)) $((Y + HEIGHT - 60)) click 1 2>/dev/null
sleep 0.5
xdotool mousemove --sync $((X + 30)) $((Y + 200)) click 1 2>/dev/null   # out of any control
sleep 0.5
xdotool keydown z; sleep 0.5
cpu "standalone, a held note (key Z)"
xdotool keyup z; sleep 1
xdotool windowunmap --sync "$win"; sleep 1
cpu "standalone, window unmapped"
xdotool windowmap --sync "$win"; sleep 0.5
kill "$pid"; wait "$pid" 2>/dev/null
INNER
echo
echo "== standalone ($standalone), audio: $audio, ${secs} s per phase, core $core"
xvfb-run -a -s "-screen 0 1920x1200x24 -noreset" bash "$out/standalone.sh" "$standalone" "$secs" "$core" "$here" "$out" \
	${sampled[@]+"${sampled[@]}"} ${stacks:+GK_STALL_STACKS="$stacks/standalone-samples.txt"}
if [ -n "$stacks" ]; then
	python3 "$here/stall_stacks.py" "$stacks/standalone-samples.txt" 50 > "$stacks/standalone-stalls.txt"
	echo "(stalls with their stacks: $stacks/standalone-stalls.txt)"
fi
[ -n "$jackpid" ] && kill "$jackpid" 2>/dev/null
rm -rf "$out"
