#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test: native (CTest), VST3 host, standalone, page.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$ROOT/scripts/setup.sh"
bash "$ROOT/scripts/build.sh" Release
BUILD="$ROOT/build/release"

export WEBKIT_DISABLE_DMABUF_RENDERER=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
mkdir -p "$BUILD/test-home"

LOGS="$BUILD/test-logs"
rm -rf "$LOGS"; mkdir -p "$LOGS"

status=0
ctest --test-dir "$BUILD" --output-on-failure -j"$(nproc)" 2>&1 | tee "$LOGS/ctest-release.txt" || status=1

tool() { find "$BUILD/tests" -type f -perm -u+x -name "$1" -path '*artefacts*' | head -n 1; }
export GORRAKIN_RENDER_SCENARIO="$(tool render-scenario)"
export GORRAKIN_DUMP_IR="$(tool dump-ir)"
export GORRAKIN_LIMIT_BLOCK="$(tool limit-block)"
js_tests=("$ROOT"/tests/web/*.test.js)
if [ -e "${js_tests[0]}" ]; then
  (cd "$ROOT" && node --test "${js_tests[@]}") 2>&1 | tee "$LOGS/node.txt" || status=1
fi
# The engine, the spaces, the processor, the fuzz corpora and the editor in the real web view and
# with its export dialog again under the address and undefined-behaviour sanitizers.
bash "$ROOT/scripts/build.sh" Sanitize engine_tests spaces_tests processor_tests \
  fuzz_session_state_corpus fuzz_user_presets_corpus editor_view_tests export_dialog_tests
SAN="$ROOT/build/sanitize"
mkdir -p "$SAN/test-home"
ctest --test-dir "$SAN" --output-on-failure -j"$(nproc)" \
  -R '^((engine|spaces|processor|fuzz)\.|editor\.(view|endToEnd|exportDialog)$)' 2>&1 \
  | tee "$LOGS/ctest-sanitize.txt" || status=1

# One line for all runners together.
passed=0; failed=0
for f in "$LOGS"/ctest-*.txt; do
  line="$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$f" | tail -n 1 || true)"
  if [ -n "$line" ]; then
    total="$(echo "$line" | sed -E 's/.* out of ([0-9]+).*/\1/')"
    bad="$(echo "$line" | sed -E 's/.*passed, ([0-9]+) tests failed.*/\1/')"
    passed=$((passed + total - bad)); failed=$((failed + bad))
  else
    failed=$((failed + 1))
  fi
done
if [ -f "$LOGS/node.txt" ]; then
  np="$(grep -E '^# pass [0-9]+' "$LOGS/node.txt" | tail -n 1 | awk '{print $3}' || true)"
  nf="$(grep -E '^# fail [0-9]+' "$LOGS/node.txt" | tail -n 1 | awk '{print $3}' || true)"
  passed=$((passed + ${np:-0})); failed=$((failed + ${nf:-0}))
fi
[ "$status" -eq 0 ] || [ "$failed" -gt 0 ] || failed=1
echo "all: $passed passed, $failed failed"
exit "$status"
