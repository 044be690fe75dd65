#!/usr/bin/env bash
# The LV2 editor in a real host: jalv.gtk3 (with a dummy JACK server) under a
# virtual X server opens the bundle's editor embedded in its window; a click
# on a switch changes a parameter, and the state jalv saves shows it.
# Uses the release build of scripts/test.sh (build/), building it when missing.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/setup.sh lv2

source .ci/lib/install_bundle.sh
LV2_PATH="$prefix/lib/lv2" xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \
  .ci/lib/jalv_click.sh "$uri" "$work"
