#!/usr/bin/env bash
# Windows: cross-builds Ovra.dll with MinGW-w64 and proves it under wine (unit
# tests as .exe, renders equal to the Linux build's, the editor window). The
# Linux renders come from the release build the CI made before this step.
set -euo pipefail
cd "$(dirname "$0")/../.."
OVRA_LINUX_BUILD=build exec scripts/windows.sh
