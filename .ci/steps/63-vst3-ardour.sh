#!/usr/bin/env bash
# The VST3 bundle in Ardour, headless: cmake --install puts Ovra.vst3 under
# <prefix>/lib/vst3, Ardour's scanner (ardour-vst3-scanner) indexes it, and
# the Lua session tool adds it by its class id, sets all 251 parameters,
# saves the session and restores them all from it; and Ardour's export of a
# take played through it (the program "(2F) Wilderness" chosen as from
# Ardour's preset menu, a dozen parameters set after it) equals, sample for
# sample, ovra-render's render of the same take with the same state through
# the bundle (--format vst3) and through the VST 2.4 module. The same
# scripts as the LV2 and VST 2.4 proofs, in their --vst3 mode. Ardour comes from the
# setup group ardour (large: installed here only). Uses the release build
# of scripts/test.sh (build/), building it when missing.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/setup.sh ardour
source .ci/lib/install_bundle.sh
vst3="$prefix/lib/vst3/Ovra.vst3"
for f in Contents/x86_64-linux/Ovra.so Contents/moduleinfo.json; do
  [[ -f $vst3/$f ]] || { echo "cmake --install did not put $f into <prefix>/lib/vst3/Ovra.vst3" >&2; exit 1; }
done

echo "--- state: all 251 parameters saved and restored"
mkdir "$work/vst3-state"
.ci/lib/ardour_state.sh --vst3 "$vst3" "$work/vst3-state"

echo "--- render: Ardour's export against ovra-render"
mkdir "$work/vst3-render"
.ci/lib/ardour_render.sh --vst3 "$vst3" "$work/vst3-render" build/tools/render/ovra-render
echo "vst3 ardour step passed"
