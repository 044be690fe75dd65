#!/usr/bin/env bash
# Fuzzes the program and bank chunk parsers for a minute: libFuzzer with
# AddressSanitizer and UndefinedBehaviorSanitizer, clang, starting from the
# committed seeds. New inputs go to build-fuzz/corpus; a crash or a failed
# check leaves its input in build-fuzz/ and fails the step.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/setup.sh

dir=build-fuzz
seconds=${OVRA_FUZZ_SECONDS:-60}
cmake -S . -B "$dir" -G Ninja \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" \
  -DOVRA_SANITIZE=ON -DOVRA_FUZZ=ON -DOVRA_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" --parallel 2 --target chunk_fuzzer

mkdir -p "$dir/corpus"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  "$dir/tests/fuzz/chunk_fuzzer" -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$dir/" "$dir/corpus" tests/fuzz/seeds
