#!/usr/bin/env bash
# Configures one of Ovra's build folders. The render and test commands share
# the release folder and its configuration, so whichever runs second reuses
# what the first one built.
#
#   scripts/configure.sh release   build/       (warnings as errors)
#   scripts/configure.sh asan      build-asan/  AddressSanitizer + UBSan
#   scripts/configure.sh tsan      build-tsan/  ThreadSanitizer
#
# Prints the folder's name. Settings already in a folder's cache that are not
# named here (a compiler launcher, say) are kept.
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-release}" in
  release) dir=build;      flags=(-DOVRA_WERROR=ON -DOVRA_STRICT_WARNINGS=ON) ;;
  asan)    dir=build-asan; flags=(-DOVRA_SANITIZE=ON -DOVRA_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  tsan)    dir=build-tsan; flags=(-DOVRA_TSAN=ON -DOVRA_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  *) echo "configure.sh: unknown build '$1' (known: release, asan, tsan)" >&2; exit 2 ;;
esac
cmake -S . -B "$dir" -G Ninja "${flags[@]}" >/dev/null
echo "$dir"
