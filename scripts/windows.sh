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
  local targets
  targets=$(cmake --build "$1" --target help)  # whole list first: grep -q would cut the pipe
  grep -q "^$2:" <<<"$targets"
}

# --- Cross build ------------------------------------------------------------
say "configuring $win_build"
cmake -S . -B "$win_build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake \
  -DOVRA_WERROR=ON -DOVRA_STRICT_WARNINGS=ON -DOVRA_BUILD_BENCH=OFF >/dev/null
# Test programs that cannot be built for Windows yet, each with its reason.
# They are named in the output on every run; anything else that fails to build
# fails the step.
unportable=()
say "building $win_build"
build_log=$(mktemp)
if ! cmake --build "$win_build" --parallel 2 -- -k 0 2>&1 | tee "$build_log" | grep -v '^\[' ; then :; fi
failed=$(sed -n 's/^FAILED: .*CMakeFiles\/\([^/]*\)\.dir\/.*/\1/p; s/^FAILED: \([^ ]*\)$/\1/p' "$build_log" | sort -u)
rm -f "$build_log"
for name in $failed; do
  known=0
  for u in "${unportable[@]}"; do [[ $name == "$u" || $name == *"/$u.exe" ]] && known=1; done
  ((known)) || fail "cannot build $name for Windows (see above)"
done
((${#unportable[@]} == 0)) || say "not built for Windows (known portability faults): ${unportable[*]}"
ctest_exclude=$(IFS='|'; echo "^(${unportable[*]})\$")

dll=""
if has_target "$win_build" Ovra; then
  dll=$(find "$win_build" -name Ovra.dll -print -quit)
  [[ -n $dll ]] || fail "target Ovra built no Ovra.dll"
fi

# Each module must need nothing but system DLLs and export exactly its entry
# points: Ovra.dll VSTPluginMain and main, Ovra.clap clap_entry, the VST3
# module GetPluginFactory, InitDll and ExitDll.
check_module() {  # check_module <file> <expected exports, sorted, space-separated>
  local file=$1 expected=$2 name dump imports exports
  name=$(basename "$file")
  dump=$("$triple-objdump" -p "$file")
  imports=$(sed -n 's/^\s*DLL Name: //p' <<<"$dump" | tr 'A-Z' 'a-z' | sort -u)
  say "$name imports: $(tr '\n' ' ' <<<"$imports")"
  local allowed='^(kernel32|msvcrt|user32|gdi32|ole32|oleaut32|windowscodecs|shell32|advapi32|comctl32|comdlg32|ws2_32|api-ms-win-[a-z0-9-]+)\.dll$'
  local bad
  bad=$(grep -Ev "$allowed" <<<"$imports" || true)
  [[ -z $bad ]] || fail "$name imports non-system DLLs: $bad"
  # Name pointer table lines look like "\t[   0] +base[   1] 0000 VSTPluginMain".
  exports=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" \
    | sed -n 's/^\s*\[ *[0-9]*\] \(.*\)$/\1/p' | awk '{print $NF}' | sort | tr '\n' ' ')
  say "$name exports: $exports"
  [[ $exports == "$expected " ]] || fail "$name must export exactly: $expected"
}
[[ -n $dll ]] && check_module "$dll" "VSTPluginMain main"

clap=""
if has_target "$win_build" OvraClap; then
  clap=$(find "$win_build" -name Ovra.clap -print -quit)
  [[ -n $clap ]] || fail "target OvraClap built no Ovra.clap"
  check_module "$clap" "clap_entry"
fi

# The VST3 bundle: Ovra.vst3/Contents/x86_64-win/Ovra.vst3 beside its module
# information, exporting the factory and the Windows module calls.
if has_target "$win_build" OvraVst3; then
  vst3=$(find "$win_build" -path '*Ovra.vst3/Contents/x86_64-win/Ovra.vst3' -type f -print -quit)
  [[ -n $vst3 ]] || fail "target OvraVst3 built no Ovra.vst3/Contents/x86_64-win/Ovra.vst3"
  [[ -f $(dirname "$vst3")/../moduleinfo.json ]] || fail "the VST3 bundle has no Contents/moduleinfo.json"
  check_module "$vst3" "ExitDll GetPluginFactory InitDll"
fi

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
ctest --test-dir "$win_build" --output-on-failure -E "$ctest_exclude" \
  || fail "unit tests under wine (exit code 86 is a crash)"

# --- Head tracking: Winsock receiving datagrams from the Linux side ---------
# The Windows build's tracker listens on 127.0.0.1 under wine; liblo's oscsend
# on the Linux side sends three poses in three address forms; the listener
# prints each pose as the audio thread reads it.
listen=$(find "$win_build" -name ovra-tracking-listen.exe -print -quit)
if [[ -n $listen ]]; then
  say "head tracking under wine"
  port=47450
  log=$work/listen.log
  "$wine" "$listen" "$port" 3 30 </dev/null >"$log" 2>&1 &
  listen_pid=$!
  for _ in $(seq 300); do
    grep -q "Listening" "$log" && break
    kill -0 "$listen_pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -q "Listening" "$log" || fail "the tracker did not listen under wine: $(tr -d '\r' <"$log")"
  oscsend 127.0.0.1 "$port" /ypr fff 30 0 0
  sleep 0.3
  oscsend 127.0.0.1 "$port" /yaw i -45
  sleep 0.3
  # A turn of 60 degrees to the left as a quaternion: (cos 30, 0, 0, sin 30).
  oscsend 127.0.0.1 "$port" /SceneRotator/quaternions ffff 0.8660254 0 0 0.5
  wait "$listen_pid" || fail "the tracker under wine did not get three poses: $(tr -d '\r' <"$log")"
  poses=$(tr -d '\r' <"$log" | grep '^pose' | sed 's/^pose [0-9]*: yaw \([-0-9.]*\).*/\1/' | tr '\n' ' ')
  [[ $poses == "30.0 -45.0 60.0 " ]] || fail "poses under wine: $poses (expected 30.0 -45.0 60.0)"
  say "the Windows tracker took 3 poses from the Linux side: $poses"
fi

# --- Renders equal to the Linux build's ------------------------------------
# The same compiler family, flags and sources must give the same samples: any
# difference is a portability fault. Compared are the samples of the WAV data
# chunks (the two file writers differ in their header chunks).
if [[ -n $dll ]] && has_target "$win_build" ovra-render; then
  say "Linux reference build $linux_build"
  if [[ ! -f $linux_build/CMakeCache.txt ]]; then
    cmake -S . -B "$linux_build" -G Ninja -DOVRA_BUILD_BENCH=OFF -DOVRA_BUILD_TESTS=OFF >/dev/null
  fi
  cmake --build "$linux_build" --parallel 2 --target Ovra ovra-render
  linux_render=$(find "$linux_build" -name ovra-render -type f -print -quit)
  linux_module=$(find "$linux_build" -name Ovra.so -print -quit)
  win_render=$(find "$win_build" -name ovra-render.exe -print -quit)
  renders=$work/renders
  mkdir -p "$renders"
  # name|render options: the demo phrase with the default settings, with a few
  # presets across the feature groups, in double precision, and head-tracked.
  cases=(
    "demo|"
    "disto-direct|--preset 2"
    "frenzy|--preset 21"
    "disorted-mallet|--preset 46"
    "shimmer-glide|--preset 65"
    "lofi-res|--preset 85"
    "split-hi-lo|--preset 100"
    "demo-double|--double"
    "head-turn|--preset 1 --head-track docs/head-turn.txt"
  )
  mismatches=0
  for c in "${cases[@]}"; do
    name=${c%%|*}
    read -r -a opts <<<"${c#*|}"
    "$linux_render" --plugin "$linux_module" --quiet --out "$renders/$name-linux.wav" "${opts[@]}"
    "$wine" "$win_render" --plugin "$dll" --quiet --out "$renders/$name-win.wav" "${opts[@]}" </dev/null \
      || fail "render $name under wine (exit code 86 is a crash)"
    if ! python3 scripts/windows_compare.py "$renders/$name-linux.wav" "$renders/$name-win.wav"; then
      mismatches=$((mismatches + 1))
    fi
  done
  ((mismatches == 0)) || fail "$mismatches of ${#cases[@]} renders differ between Linux and Windows"
  say "all ${#cases[@]} renders identical to the Linux build's"
fi

# --- The editor in a real Win32 window ---------------------------------------
# The probe opens the editor in a window of its own and reports where the
# selected source's Mute switch is; xdotool clicks it through the X server,
# the probe sees the parameter change, takes a screenshot and closes the
# editor; many rounds in a row.
probe=$(find "$win_build" -name windows_editor_probe.exe -print -quit)
# editor_rounds <module> <label>: the rounds for one format's editor.
editor_rounds() {
  local module=$1 label=$2
  say "editor ($label): $gui_rounds open/click/close rounds"
  local shots=$win_build/editor-shots-$label
  rm -rf "$shots"
  mkdir -p "$shots"
  local log=$work/probe-$label.log
  : >"$log"
  "$wine" "$probe" --plugin "$module" --rounds "$gui_rounds" --shots "$shots" </dev/null >"$log" 2>&1 &
  local probe_pid=$!
  local round line
  for round in $(seq "$gui_rounds"); do
    line=""
    for _ in $(seq 300); do
      line=$(tr -d '\r' <"$log" | grep "^click $round " || true)
      [[ -n $line ]] && break
      kill -0 "$probe_pid" 2>/dev/null || break
      sleep 0.1
    done
    [[ -n $line ]] || { cat "$log"; fail "editor ($label) round $round did not open"; }
    read -r _ _ x y <<<"$line"
    xdotool mousemove "$x" "$y" click 1
    for _ in $(seq 300); do
      grep -q "^closed $round " < <(tr -d '\r' <"$log") && break
      kill -0 "$probe_pid" 2>/dev/null || break
      sleep 0.1
    done
  done
  local probe_status=0
  wait "$probe_pid" || probe_status=$?
  tr -d '\r' <"$log" | grep "^closed" | tail -n 3
  ((probe_status == 0)) || { cat "$log"; fail "editor ($label) probe exit code $probe_status (86 is a crash)"; }
  say "editor ($label): every click reached the parameter; screenshots in $shots"
}
if [[ -n $dll && -n $probe ]]; then
  editor_rounds "$dll" vst2
  # The VST3 view as an HWND child of the host's window.
  [[ -n ${vst3:-} ]] && editor_rounds "$vst3" vst3
fi

say "all Windows checks passed"
