#!/usr/bin/env bash
# CI step: the editor tests that need an X display (CTest label "gui"), run
# against a virtual X server. Uses the release build of scripts/test.sh
# (build/), configuring and building it when missing.
set -euo pipefail
cd "$(dirname "$0")/../.."

scripts/setup.sh

if [[ ! -f build/CMakeCache.txt ]]; then
  cmake -S . -B build -G Ninja -DOVRA_WERROR=ON >/dev/null
fi
cmake --build build --parallel 2

xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \
  ctest --test-dir build -L gui --output-on-failure --no-tests=error
