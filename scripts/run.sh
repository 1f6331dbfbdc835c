#!/usr/bin/env bash
# Installs what is needed, builds the VST3 plug-in and the standalone program, and starts the standalone.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$ROOT/scripts/setup.sh"
bash "$ROOT/scripts/build.sh" Release
echo "VST3 plug-in: $ROOT/build/release/Gorrakin_artefacts/Release/VST3/Gorrakin.vst3"
exec "$ROOT/build/release/Gorrakin_artefacts/Release/Standalone/Gorrakin"
