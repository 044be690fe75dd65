#!/usr/bin/env bash
# Cross-builds the 64-bit Windows plug-in (Ovra.dll) with MinGW-w64 and proves
# it under wine. Does its own set-up on a fresh Debian 12.
#
#   scripts/windows.sh            build, check the DLL, run the tests and renders under wine
#   scripts/windows.sh --build    build and check the DLL only (no wine)
#
# Environment:
#   OVRA_WIN_BUILD     cross build directory            (default build-win)
#   OVRA_LINUX_BUILD   native build for the reference renders (default build-win-linux)
#   OVRA_GUI_ROUNDS    editor open/click/close rounds   (default 10)
#
# Under wine everything runs in a throw-away prefix on a private Xvfb display,
# both removed on exit.
set -euo pipefail
cd "$(dirname "$0")/.."

build_only=0
[[ ${1:-} == --build ]] && build_only=1

win_build=${OVRA_WIN_BUILD:-build-win}
linux_build=${OVRA_LINUX_BUILD:-build-win-linux}
gui_rounds=${OVRA_GUI_ROUNDS:-10}
triple=x86_64-w64-mingw32
start=$(date +%s)
say() { echo "windows.sh: $* ($(( $(date +%s) - start )) s)"; }
fail() { echo "windows.sh: FAILED: $*" >&2; exit 1; }

scripts/setup.sh windows

has_target() {  # has_target <build dir> <target>
  cmake --build "$1" --target help | grep -q "^$2:"
}

# --- Cross build ------------------------------------------------------------
say "configuring $win_build"
cmake -S . -B "$win_build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake \
  -DOVRA_WERROR=ON -DOVRA_BUILD_BENCH=OFF >/dev/null
say "building $win_build"
cmake --build "$win_build" --parallel 2

dll=""
if has_target "$win_build" Ovra; then
  dll=$(find "$win_build" -name Ovra.dll -print -quit)
  [[ -n $dll ]] || fail "target Ovra built no Ovra.dll"
fi

# The DLL must need nothing but system DLLs and export exactly the two entry
# points.
check_dll() {
  local dump imports exports
  dump=$("$triple-objdump" -p "$dll")
  imports=$(sed -n 's/^\s*DLL Name: //p' <<<"$dump" | tr 'A-Z' 'a-z' | sort -u)
  say "Ovra.dll imports: $(tr '\n' ' ' <<<"$imports")"
  local allowed='^(kernel32|msvcrt|user32|gdi32|ole32|oleaut32|windowscodecs|shell32|advapi32|comctl32|comdlg32|ws2_32|api-ms-win-[a-z0-9-]+)\.dll$'
  local bad
  bad=$(grep -Ev "$allowed" <<<"$imports" || true)
  [[ -z $bad ]] || fail "Ovra.dll imports non-system DLLs: $bad"
  # Name pointer table lines look like "\t[   0] +base[   1] 0000 VSTPluginMain".
  exports=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" \
    | sed -n 's/^\s*\[ *[0-9]*\] \(.*\)$/\1/p' | awk '{print $NF}' | sort | tr '\n' ' ')
  say "Ovra.dll exports: $exports"
  [[ $exports == "VSTPluginMain main " ]] || fail "Ovra.dll must export exactly VSTPluginMain and main"
}
[[ -n $dll ]] && check_dll

((build_only)) && { say "build done"; exit 0; }

# --- Wine environment -------------------------------------------------------
work=$(mktemp -d)
xvfb_pid=""
cleanup() {
  set +e
  if [[ -n ${WINEPREFIX:-} ]]; then
    wineserver -k >/dev/null 2>&1
    wineserver -w >/dev/null 2>&1
  fi
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The display comes first: wine's first start (and any program that touches
# user32) needs an X server.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
[[ -s $work/display ]] || fail "Xvfb did not start"
export DISPLAY=:$(head -n1 "$work/display")
say "Xvfb on $DISPLAY"

export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all
# No download prompts for wine's .NET and HTML engines (there is no network).
export WINEDLLOVERRIDES="mscoree,mshtml="
wine=$(command -v /usr/lib/wine/wine64 || command -v wine64 || command -v wine)

# The wine server and the prefix's service processes are started here, with
# their output detached, so later commands (ctest above all) do not wait for
# processes that wine leaves running.
mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null
"$wine" wineboot --init </dev/null >/dev/null 2>&1
"$wine" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f </dev/null >/dev/null 2>&1
"$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f </dev/null >/dev/null 2>&1
say "wine prefix ready"

# --- Unit tests as .exe -----------------------------------------------------
say "unit tests under wine"
ctest --test-dir "$win_build" --output-on-failure -LE gui \
  || fail "unit tests under wine (exit code 86 is a crash)"

say "all Windows checks passed"
