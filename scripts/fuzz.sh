#!/usr/bin/env bash
# Usage: fuzz.sh TARGET [SECONDS] [libFuzzer options...]
# A bounded libFuzzer run (default 60 s) of session_state or user_presets, built with clang into
# build/fuzz. New inputs go to build/fuzz/corpus-TARGET; the stored seeds are only read. A crashing
# input is written to build/fuzz/ (crash-...): copy it into tests/fuzz/corpus/TARGET/ once mended.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
TARGET="${1:?usage: fuzz.sh session_state|user_presets [SECONDS] [options...]}"
SECONDS_TO_RUN="${2:-60}"
shift $(( $# >= 2 ? 2 : 1 ))
case "$TARGET" in session_state|user_presets) ;; *) echo "fuzz: unknown target $TARGET" >&2; exit 2 ;; esac

GORRAKIN_FUZZ=1 bash "$ROOT/scripts/setup.sh"
BUILD="$ROOT/build/fuzz"
export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/gorrakin/ccache}"
export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=1
if [ ! -f "$BUILD/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Fuzz -DGORRAKIN_FUZZ=ON \
    -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
fi
cmake --build "$BUILD" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target "fuzz_$TARGET"

BIN="$(find "$BUILD/tests" -type f -perm -u+x -name "fuzz_$TARGET" | head -n 1)"
# The presets target writes and syncs a scratch file per input: on a memory-backed folder where there is one.
if [ "$TARGET" = user_presets ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
WORK="$BUILD/corpus-$TARGET"
mkdir -p "$WORK"
cd "$BUILD"
exec "$BIN" -max_total_time="$SECONDS_TO_RUN" -timeout=10 -rss_limit_mb=4096 "$@" "$WORK" "$ROOT/tests/fuzz/corpus/$TARGET"
