#!/usr/bin/env bash
# Builds Ovra and runs every test. Does its own set-up on a fresh Debian 12.
#
#   scripts/test.sh              release build in build/, all tests
#   scripts/test.sh --sanitize   AddressSanitizer + UBSan build in build-asan/
#   scripts/test.sh --tsan       ThreadSanitizer build in build-tsan/ (threading tests only)
#
# The editor tests open real windows: they run on a private virtual X server
# (Xvfb), one after another, after the other tests have run two at a time.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=release
[[ ${1:-} == --sanitize ]] && mode=asan
[[ ${1:-} == --tsan ]] && mode=tsan

scripts/setup.sh

dir=$(scripts/configure.sh "$mode")

if [[ $mode == tsan ]]; then
  # Only the threading tests (their programs are named *_threads_test) run
  # here, so only they and what they load are built.
  targets=$(cmake --build "$dir" --target help | sed -n 's/^\([A-Za-z0-9_]*_threads_test\):.*/\1/p')
  [[ -n $targets ]] || { echo "test.sh: no *_threads_test target" >&2; exit 1; }
  # shellcheck disable=SC2086
  cmake --build "$dir" --parallel 2 --target $targets
  exec ctest --test-dir "$dir" --output-on-failure --parallel 2 -L threads --no-tests=error
fi

cmake --build "$dir" --parallel 2

# Both runs happen even when the first fails; either failing fails the command.
xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" bash -c '
  status=0
  ctest --test-dir "$1" --output-on-failure --parallel 2 -LE gui || status=1
  echo "--- editor tests on a virtual X server"
  ctest --test-dir "$1" --output-on-failure -L gui --no-tests=error || status=1
  exit $status' run-tests "$dir"
