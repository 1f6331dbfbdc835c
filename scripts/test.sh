#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test: native (CTest), VST3 host, standalone, page.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$ROOT/scripts/setup.sh"
bash "$ROOT/scripts/build.sh" Release
BUILD="$ROOT/build/release"

export WEBKIT_DISABLE_DMABUF_RENDERER=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
mkdir -p "$BUILD/test-home"

status=0
ctest --test-dir "$BUILD" --output-on-failure -j"$(nproc)" || status=1

tool() { find "$BUILD/tests" -type f -perm -u+x -name "$1" -path '*artefacts*' | head -n 1; }
export GORRAKIN_RENDER_SCENARIO="$(tool render-scenario)"
export GORRAKIN_DUMP_IR="$(tool dump-ir)"
js_tests=("$ROOT"/tests/web/*.test.js)
if [ -e "${js_tests[0]}" ]; then
  (cd "$ROOT" && node --test "${js_tests[@]}") || status=1
fi
# The engine, the spaces and the processor again under the address and undefined-behaviour sanitizers.
bash "$ROOT/scripts/build.sh" Sanitize engine_tests spaces_tests processor_tests
SAN="$ROOT/build/sanitize"
mkdir -p "$SAN/test-home"
ctest --test-dir "$SAN" --output-on-failure -j"$(nproc)" -R '^(engine|spaces|processor)\.' || status=1

exit "$status"
