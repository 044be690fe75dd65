#!/usr/bin/env bash
# ThreadSanitizer: the tests labelled "threads" (parameter changes, program
# changes and suspends from other threads while audio is processed), built
# with -fsanitize=thread in build-tsan/.
set -euo pipefail
cd "$(dirname "$0")/../.."
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
scripts/test.sh --tsan
