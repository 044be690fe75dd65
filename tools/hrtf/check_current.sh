#!/usr/bin/env bash
# Checks that src/binaural/HRTFTable.cpp is what tools/hrtf/generate_hrtf.py
# makes from the measured data set today. Exit 0: current; 1: stale;
# 77: skipped (no Python with numpy, scipy and netCDF4, or no SOFA file;
# `scripts/setup.sh regen` installs them).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)

python=""
for candidate in python3 /usr/bin/python3; do
  if command -v "$candidate" >/dev/null 2>&1 &&
     "$candidate" -c "import numpy, scipy, netCDF4" >/dev/null 2>&1; then
    python=$candidate
    break
  fi
done
if [[ -z "$python" ]]; then
  echo "check_current.sh: skipped, no python3 with numpy, scipy and netCDF4" >&2
  exit 77
fi
if ! dpkg -L libmysofa1 2>/dev/null | grep -q '/MIT_KEMAR_normal_pinna\.sofa$'; then
  echo "check_current.sh: skipped, libmysofa1's MIT_KEMAR_normal_pinna.sofa is not installed" >&2
  exit 77
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$python" "$here/generate_hrtf.py" --out "$tmp/HRTFTable.cpp" >"$tmp/log"
if cmp -s "$tmp/HRTFTable.cpp" "$root/src/binaural/HRTFTable.cpp"; then
  echo "HRTF table is current"
  exit 0
fi
echo "src/binaural/HRTFTable.cpp differs from the generator's output; run tools/hrtf/generate_hrtf.py" >&2
exit 1
