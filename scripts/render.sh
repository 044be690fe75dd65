#!/usr/bin/env bash
# The main job: renders audio through the Ovra plug-in with the offline
# render host. Does its own set-up on a fresh Debian 12.
#
#   scripts/render.sh                      the built-in demo phrase -> out/ovra-demo.wav
#   scripts/render.sh [render-host options] e.g. --in song.wav --out song-ovra.wav --preset "Default"
set -euo pipefail
# File paths given relative to where the command was started stay valid after the cd.
args=()
prev=
for a in "$@"; do
  if [[ $prev =~ ^--(in|out|plugin|automate|plot|load-state|save-state|snapshot)$ ]] && [[ $a != /* && $a != - ]]; then
    a="$PWD/$a"
  fi
  args+=("$a")
  prev=$a
done
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/configure.sh release >/dev/null
if ! grep -q '^ovra-render:' <(cmake --build build --target help | sed 's/^\([^:]*\):.*/\1:/'); then
  echo "render.sh: the render host is not built yet; building and running the test suite instead." >&2
  cmake --build build --parallel 2
  exec ctest --test-dir build --output-on-failure
fi
cmake --build build --parallel 2 --target ovra-render Ovra
mkdir -p out
# Without --out the result goes to out/: the demo phrase to out/ovra-demo.wav,
# an input file song.wav to out/song-ovra.wav, several inputs (or a folder)
# each to out/<name>-ovra.wav.
if [[ " ${args[*]-} " != *" --out "* && " ${args[*]-} " != *" --list "* && " ${args[*]-} " != *" --help "* ]]; then
  name=ovra-demo
  inputs=0
  for ((i = 0; i < ${#args[@]}; i++)); do
    if [[ ${args[i]} == --in && $((i + 1)) -lt ${#args[@]} ]]; then
      base=$(basename -- "${args[i + 1]}")
      name="${base%.*}-ovra"
      inputs=$((inputs + 1))
      [[ -d ${args[i + 1]} ]] && inputs=$((inputs + 1))
    fi
  done
  if ((inputs > 1)); then
    args+=(--out out)
  else
    args+=(--out "out/${name}.wav")
  fi
fi
exec build/tools/render/ovra-render "${args[@]}"
