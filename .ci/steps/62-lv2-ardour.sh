#!/usr/bin/env bash
# The LV2 plug-in in Ardour, headless (its Lua session tool, the dummy
# backend): a session keeps and restores all 251 controls, and Ardour's
# export of a take played through the plug-in equals, sample for sample, the
# VST 2.4 module's render of it through ovra-render. Ardour is large (about
# 70 Debian packages, three minutes to install on a loaded machine; the
# proofs take about a minute), so it is installed here only (setup group
# ardour). Uses the release build of scripts/test.sh (build/), building it
# when missing.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/setup.sh ardour
source .ci/lib/install_bundle.sh
export LV2_PATH="$prefix/lib/lv2"

echo "--- state: all 251 controls saved and restored"
mkdir "$work/state"
.ci/lib/ardour_state.sh "$uri" "$work/state"

echo "--- render: Ardour's export against ovra-render"
mkdir "$work/render"
.ci/lib/ardour_render.sh "$uri" "$work/render" build/tools/render/ovra-render
echo "ardour step passed"
