#!/usr/bin/env bash
# The LV2 plug-in in Ardour, headless: a session made by Ardour's Lua session
# tool keeps and restores all 251 controls. Ardour is large (about 70 Debian
# packages, three minutes to install on a loaded machine; the proof itself
# takes about a minute), so it is installed here only (setup group ardour).
# Uses the release build of scripts/test.sh (build/), building it when missing.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/setup.sh ardour

if [[ ! -f build/CMakeCache.txt ]]; then
  cmake -S . -B build -G Ninja -DOVRA_WERROR=ON >/dev/null
fi
cmake --build build --parallel 2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install build --prefix "$work/prefix" >/dev/null
uri=$(sed -n 's/^<\([^#>]*\)>$/\1/p' "$work/prefix/lib/lv2/Ovra.lv2/manifest.ttl" | head -n 1)
mkdir "$work/run"
LV2_PATH="$work/prefix/lib/lv2" tests/lv2/ardour_state.sh "$uri" "$work/run"
