#!/usr/bin/env bash
# Fuzzes the program and bank chunk parsers for a minute: libFuzzer with
# AddressSanitizer and UndefinedBehaviorSanitizer, clang, starting from the
# committed seeds and from a whole bank of the built-in presets, which is too
# large to commit and is written here by the seed test. The input limit holds
# that bank. New inputs go to build-fuzz/corpus; a crash or a failed check
# leaves its input in build-fuzz/ and fails the step.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/setup.sh

dir=build-fuzz
seconds=${OVRA_FUZZ_SECONDS:-60}
cmake -S . -B "$dir" -G Ninja \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" \
  -DOVRA_SANITIZE=ON -DOVRA_FUZZ=ON -DOVRA_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" --parallel 2 --target chunk_fuzzer fuzz_seeds_test

# The example inputs, the whole bank among them, written by the seed test.
rm -rf "$dir/seeds-generated"
mkdir -p "$dir/corpus" "$dir/seeds-generated"
ASAN_OPTIONS=detect_leaks=1 OVRA_WRITE_FUZZ_SEEDS="$dir/seeds-generated" \
  "$dir/tests/fuzz/fuzz_seeds_test" --gtest_filter=FuzzSeeds.ExamplesPassTheChecks >/dev/null
bank="$dir/seeds-generated/ovra-bank"
[[ -s $bank ]] || { echo "50-fuzz.sh: the seed test wrote no whole bank" >&2; exit 1; }
# Room for the whole bank and some growth beyond it.
max_len=$(( $(stat -c %s "$bank") + 32768 ))
(( max_len >= 262144 )) || max_len=262144
echo "whole bank seed: $(stat -c %s "$bank") bytes; input limit $max_len bytes"

ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  "$dir/tests/fuzz/chunk_fuzzer" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$dir/" "$dir/corpus" tests/fuzz/seeds "$dir/seeds-generated"
