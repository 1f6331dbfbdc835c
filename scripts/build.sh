#!/usr/bin/env bash
# Configures and builds everything into build/<type> (default Release). Used by run.sh and test.sh.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
TYPE="${1:-Release}"
BUILD="$ROOT/build/$(echo "$TYPE" | tr '[:upper:]' '[:lower:]')"

export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/gorrakin/ccache}"
mkdir -p "$CCACHE_DIR"
ccache --max-size=8G >/dev/null 2>&1 || true

if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE="$TYPE" \
    -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
fi
cmake --build "$BUILD" -j"$(nproc)"
