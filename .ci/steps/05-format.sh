#!/usr/bin/env bash
# The sources follow the repository's .clang-format (scripts/format.sh
# applies it; here it only lists what differs).
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/setup.sh
scripts/format.sh --check || { echo "format: the files above differ from .clang-format (run scripts/format.sh)" >&2; exit 1; }
