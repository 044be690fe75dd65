#!/usr/bin/env bash
# The LV2 editor in a real host: jalv.gtk3 (with a dummy JACK server) under a
# virtual X server opens the bundle's editor embedded in its window; a click
# on a switch changes a parameter, and the state jalv saves shows it.
# Uses the release build of scripts/test.sh (build/), building it when missing.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/setup.sh lv2

if [[ ! -f build/CMakeCache.txt ]]; then
  cmake -S . -B build -G Ninja -DOVRA_WERROR=ON >/dev/null
fi
cmake --build build --parallel 2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install build --prefix "$work/prefix" >/dev/null
uri=$(sed -n 's/^<\([^#>]*\)>$/\1/p' "$work/prefix/lib/lv2/Ovra.lv2/manifest.ttl" | head -n 1)
LV2_PATH="$work/prefix/lib/lv2" xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \
  tests/lv2/jalv_click.sh "$uri" "$work"
