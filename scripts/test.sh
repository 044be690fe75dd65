#!/usr/bin/env bash
# Builds Ovra and runs every test. Does its own set-up on a fresh Debian 12.
#
#   scripts/test.sh              release build in build/, all tests
#   scripts/test.sh --sanitize   AddressSanitizer + UBSan build in build-asan/
#   scripts/test.sh --tsan       ThreadSanitizer build in build-tsan/ (threading tests only)
set -euo pipefail
cd "$(dirname "$0")/.."

mode=release
[[ ${1:-} == --sanitize ]] && mode=asan
[[ ${1:-} == --tsan ]] && mode=tsan

scripts/setup.sh

case "$mode" in
  release) dir=build;      flags=(-DOVRA_WERROR=ON) ;;
  asan)    dir=build-asan; flags=(-DOVRA_SANITIZE=ON -DOVRA_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  tsan)    dir=build-tsan; flags=(-DOVRA_TSAN=ON -DOVRA_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
esac

cmake -S . -B "$dir" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$dir" --parallel 2
ctest_args=(--test-dir "$dir" --output-on-failure --parallel 2)
[[ $mode == tsan ]] && ctest_args+=(-L threads)
ctest "${ctest_args[@]}"
