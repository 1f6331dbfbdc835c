#!/usr/bin/env bash
# Usage: build.sh [TYPE [TARGET...]]
# Configures and builds into build/<type> (default Release; all targets unless some are named).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
TYPE="${1:-Release}"
shift || true
TARGETS=()
for t in "$@"; do TARGETS+=(--target "$t"); done
BUILD="$ROOT/build/$(echo "$TYPE" | tr '[:upper:]' '[:lower:]')"

export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/gorrakin/ccache}"
# Hits across clones in other folders: paths below the clone are hashed relative to it.
export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=1
mkdir -p "$CCACHE_DIR"
ccache --max-size=8G >/dev/null 2>&1 || true

if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE="$TYPE" \
    -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
fi
cmake --build "$BUILD" -j"$(nproc)" "${TARGETS[@]}"
