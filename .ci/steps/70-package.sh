#!/usr/bin/env bash
# The release packages (scripts/package.sh) and the proof that they install
# where hosts look:
#   .deb  lintian finds no errors; installed on this machine with dpkg -i,
#         lv2ls lists the plug-in, Ardour's VST scanner indexes
#         /usr/lib/vst/Ovra.so (and its VST3 scanner /usr/lib/vst3/Ovra.vst3
#         once there is a VST3 build), the installed ovra-render loads the CLAP
#         plug-in from /usr/lib/clap and the VST 2.4 one from /usr/lib/vst;
#         dpkg -r then leaves none of its files behind.
#   .exe  the NSIS installer under wine with /S puts Ovra.dll into the VST 2.4
#         folder (the default one, then one chosen with /VST2DIR=), Ovra.clap
#         into Common Files\CLAP and registers its uninstaller; our Windows
#         render host loads both from there; the uninstaller (/S) removes
#         every file and the registration.
# Reuses the release build (build/) and the Windows cross build (build-win/,
# from the Windows step); builds what is missing.
set -euo pipefail
cd "$(dirname "$0")/../.."

scripts/setup.sh package windows ardour
sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"
out=out/packages
rm -rf "$out"
scripts/package.sh --out "$out"
version=$(sed -n 's/^project(Ovra VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
deb=$(ls "$out"/ovra_"$version"_*.deb)
setup=$out/ovra-$version-windows-x64-setup.exe
(cd "$out" && sha256sum -c --quiet SHA256SUMS)
fail() { echo "70-package: FAILED: $*" >&2; exit 1; }

echo "--- lintian"
lintian --fail-on error "$deb"

echo "--- dpkg -i"
if dpkg-query -W ovra >/dev/null 2>&1; then $sudo dpkg -r ovra >/dev/null; fi
$sudo dpkg -i "$deb"
mapfile -t files < <(dpkg -L ovra | while read -r f; do [[ -f $f ]] && echo "$f"; done)
((${#files[@]} > 5)) || fail "dpkg -L lists only ${#files[@]} files"

uri=$(sed -n 's/^<\(urn:[^>#]*\)>.*$/\1/p' /usr/lib/lv2/Ovra.lv2/manifest.ttl | head -n1)
[[ -n $uri ]] || uri=$(grep -o '<urn:[^>#]*>' /usr/lib/lv2/Ovra.lv2/manifest.ttl | head -n1 | tr -d '<>')
env -u LV2_PATH lv2ls | grep -qx "$uri" || fail "lv2ls does not list $uri"
echo "lv2ls lists $uri"

scanner=$(ls -d /usr/lib/ardour*/ardour-vst-scanner | head -n1)
[[ -x $scanner ]] || fail "no Ardour VST scanner under /usr/lib/ardour*"
scan=$(LD_LIBRARY_PATH=$(dirname "$scanner") "$scanner" -f -v /usr/lib/vst/Ovra.so 2>&1)
grep -q '<VST2Info [^>]*name="Ovra"' <<<"$scan" || { echo "$scan"; fail "Ardour's VST scanner does not index Ovra.so"; }
grep -q 'n_inputs="2" n_outputs="2"' <<<"$scan" || fail "Ardour's VST scanner sees the wrong channels"
echo "Ardour's VST scanner indexes /usr/lib/vst/Ovra.so"
if [[ -d /usr/lib/vst3/Ovra.vst3 ]]; then
  scanner3=$(dirname "$scanner")/ardour-vst3-scanner
  scan3=$(LD_LIBRARY_PATH=$(dirname "$scanner") "$scanner3" -f -v /usr/lib/vst3/Ovra.vst3 2>&1)
  grep -q 'name="Ovra"' <<<"$scan3" || { echo "$scan3"; fail "Ardour's VST3 scanner does not index Ovra.vst3"; }
  echo "Ardour's VST3 scanner indexes /usr/lib/vst3/Ovra.vst3"
fi

work=$(mktemp -d)
cleanup() {
  set +e
  if [[ -n ${WINEPREFIX:-} ]]; then
    wineserver -k >/dev/null 2>&1
    wineserver -w >/dev/null 2>&1
  fi
  rm -rf "$work"
}
trap cleanup EXIT
/usr/bin/ovra-render --format clap --list >"$work/clap.txt"
grep -q 'Source 3 Feedback Damp' "$work/clap.txt" || fail "ovra-render does not find the CLAP plug-in in /usr/lib/clap"
/usr/bin/ovra-render --format clap --plugin /usr/lib/clap/Ovra.clap --quiet --tail 1 --out "$work/clap.wav"
/usr/bin/ovra-render --plugin /usr/lib/vst/Ovra.so --quiet --tail 1 --out "$work/vst.wav"
echo "the installed ovra-render loads /usr/lib/clap/Ovra.clap and /usr/lib/vst/Ovra.so"

echo "--- dpkg -r"
$sudo dpkg -r ovra
for f in "${files[@]}"; do [[ ! -e $f ]] || fail "dpkg -r left $f"; done
for d in /usr/lib/lv2/Ovra.lv2 /usr/share/doc/ovra /usr/share/ovra; do [[ ! -e $d ]] || fail "dpkg -r left $d"; done
echo "dpkg -r removed all ${#files[@]} files"

echo "--- the Windows installer under wine"
export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=$(command -v /usr/lib/wine/wine64 || command -v wine64 || command -v wine)
mkdir -p "$WINEPREFIX"
"$wine" wineboot --init </dev/null >/dev/null 2>&1
wineserver -w
c=$WINEPREFIX/drive_c
common=$c/"Program Files/Common Files"
win_render=$(find build-win -name ovra-render.exe -print -quit)
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Ovra'
for round in default chosen; do
  if [[ $round == default ]]; then
    "$wine" "$setup" /S </dev/null
    vst2=$common/VST2
    vst2_win='C:\Program Files\Common Files\VST2'
  else
    "$wine" "$setup" /S '/VST2DIR=C:\Audio\VSTPlugins' </dev/null
    vst2="$c/Audio/VSTPlugins"
    vst2_win='C:\Audio\VSTPlugins'
  fi
  wineserver -w
  installed=("$vst2/Ovra.dll" "$common/CLAP/Ovra.clap" "$c/Program Files/Ovra/uninstall.exe"
             "$c/Program Files/Ovra/docs/manual.md")
  # The VST3 bundle, once the Windows build makes one.
  if [[ -n $(find build-win -maxdepth 4 -name Ovra.vst3 -type d -print -quit) ]]; then
    installed+=("$common/VST3/Ovra.vst3/Contents/x86_64-win/Ovra.vst3")
  fi
  for f in "${installed[@]}"; do [[ -f $f ]] || fail "($round) the installer did not make $f"; done
  cmp -s "$vst2/Ovra.dll" "$(find build-win -name Ovra.dll -print -quit)" || fail "($round) Ovra.dll differs from the build's"
  "$wine" reg query "$key" /v UninstallString </dev/null 2>/dev/null | grep -q 'uninstall.exe' \
    || fail "($round) no uninstaller registered"
  if [[ -n $win_render ]]; then
    "$wine" "$win_render" --format clap --plugin 'C:\Program Files\Common Files\CLAP\Ovra.clap' --list </dev/null \
      | grep -q 'Source 3 Feedback Damp' || fail "($round) ovra-render.exe does not load the installed Ovra.clap"
    "$wine" "$win_render" --plugin "$vst2_win\\Ovra.dll" --list </dev/null \
      | grep -q 'Source 3 Feedback Damp' || fail "($round) ovra-render.exe does not load the installed Ovra.dll"
  fi
  echo "($round) installed: Ovra.dll in $vst2_win, Ovra.clap in Common Files\\CLAP, uninstaller registered"

  # The uninstaller runs a copy of itself; wineserver -w waits for it.
  "$wine" "$c/Program Files/Ovra/uninstall.exe" /S </dev/null
  wineserver -w
  for f in "${installed[@]}"; do [[ ! -e $f ]] || fail "($round) the uninstaller left $f"; done
  [[ ! -e "$c/Program Files/Ovra" ]] || fail "($round) the uninstaller left Program Files\\Ovra"
  if "$wine" reg query "$key" </dev/null >/dev/null 2>&1; then fail "($round) the uninstaller left its registration"; fi
  echo "($round) uninstalled: no file and no registration left"
done
echo "package step passed"
