#!/usr/bin/env bash
# Generated sources are current: regenerate them from their generators and
# compare with what is committed (tests labelled "regen").
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/setup.sh regen
ctest --test-dir build --output-on-failure -L regen
