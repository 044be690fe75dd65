#!/usr/bin/env bash
# Ardour 7, headless (its Lua session tool, the dummy backend): a session
# with the program "(2F) Wilderness" on a track, saved, Ardour quit, the
# session loaded again and exported, through the LV2 build and the VST 2.4
# build, sample for sample against ovra-render of the same take; and the
# latency Ardour reports for the LV2 build is no more than for the VST 2.4
# build. Ardour comes from the setup group ardour. Uses the release build of
# scripts/test.sh (build/), building it when missing. About a minute.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/setup.sh ardour
source .ci/lib/install_bundle.sh
export LV2_PATH="$prefix/lib/lv2"
module="$prefix/lib/vst/Ovra.so"
[[ -f $module ]] || { echo "cmake --install did not put Ovra.so into <prefix>/lib/vst" >&2; exit 1; }
render=build/tools/render/ovra-render

echo "--- latency at Ardour's usual cycle"
mkdir "$work/latency"
.ci/lib/ardour_latency.sh "$uri" "$module" "$work/latency"

echo "--- LV2: the program, saved, reloaded, exported"
mkdir "$work/lv2"
.ci/lib/ardour_render.sh --program-only "$uri" "$work/lv2" "$render"

echo "--- VST 2.4: the program, saved, reloaded, exported"
mkdir "$work/vst"
.ci/lib/ardour_render.sh --vst --program-only "$module" "$work/vst" "$render"

read -r _ lv2 _ < <(grep '^latency ' "$work/lv2/ardour.txt")
read -r _ vst _ < <(grep '^latency ' "$work/vst/ardour.txt")
echo "latency in the reloaded sessions: LV2 $lv2 frames, VST 2.4 $vst frames"
(( lv2 <= vst )) || { echo "the LV2 build's latency exceeds the VST 2.4 build's" >&2; exit 1; }
echo "ardour reload step passed"
