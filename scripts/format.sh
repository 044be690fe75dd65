#!/usr/bin/env bash
# Formats our C++ sources with the repository's .clang-format.
#
#   scripts/format.sh           rewrites every file that differs
#   scripts/format.sh --check   lists the files that differ; exit status 1 if any
#   scripts/format.sh [--check] FILE...   the same for the given files only
#
# Generated sources (the HRTF table) are left alone.
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
if [[ "${1:-}" == "--check" ]]; then
  check=1
  shift
fi

command -v clang-format >/dev/null || { echo "format.sh: clang-format missing (scripts/setup.sh installs it)" >&2; exit 2; }

generated='^src/binaural/HRTFTable\.cpp$'
if [[ $# -gt 0 ]]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files -- 'src/*.cpp' 'src/*.h' 'tools/*.cpp' 'tools/*.h' 'tests/*.cpp' 'tests/*.h' \
                         'bench/*.cpp' 'bench/*.h' | grep -Ev "$generated")
fi

differ=0
for f in "${files[@]}"; do
  [[ "$f" =~ $generated ]] && continue
  if ! clang-format --style=file "$f" | cmp -s - "$f"; then
    differ=1
    if [[ $check -eq 1 ]]; then
      echo "$f"
    else
      clang-format --style=file -i "$f"
    fi
  fi
done
[[ $check -eq 1 ]] && exit $differ
exit 0
