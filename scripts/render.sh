#!/usr/bin/env bash
# The main job: renders audio through the Ovra plug-in with the offline
# render host. Does its own set-up on a fresh Debian 12.
#
#   scripts/render.sh                      the built-in demo phrase -> out/ovra-demo.wav
#   scripts/render.sh [render-host options] e.g. --in song.wav --out song-ovra.wav --preset "Default"
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -G Ninja -DOVRA_BUILD_BENCH=OFF >/dev/null
if ! grep -q '^ovra-render:' <(cmake --build build --target help | sed 's/^\([^:]*\):.*/\1:/'); then
  echo "render.sh: the render host is not built yet; building and running the test suite instead." >&2
  cmake --build build --parallel 2
  exec ctest --test-dir build --output-on-failure
fi
cmake --build build --parallel 2 --target ovra-render Ovra
mkdir -p out
if [[ $# -eq 0 ]]; then
  exec build/tools/render/ovra-render --out out/ovra-demo.wav
fi
exec build/tools/render/ovra-render "$@"
