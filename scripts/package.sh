#!/usr/bin/env bash
# Makes Ovra's release packages, with the version in every file name and
# their SHA-256 sums beside them (SHA256SUMS):
#
#   ovra_<version>_<arch>.deb                 Debian 12 and later
#   ovra-<version>-linux-<arch>.tar.gz        the same files, to unpack anywhere
#   ovra-<version>-windows-x64-setup.exe      the Windows installer (NSIS)
#   ovra-<version>-windows-x64.zip            the Windows files, to copy by hand
#
# The Linux packages come from the release build (build/), the Windows ones
# from the MinGW cross build (build-win/, made by scripts/windows.sh); the
# targets they need are brought up to date first. --clean makes both from
# fresh build directories instead. A VST3 bundle (Ovra.vst3) is packaged
# when the build made one.
#
#   scripts/package.sh [--out DIR] [--clean] [--no-windows]
#                      [--linux-build DIR] [--windows-build DIR]
set -euo pipefail
cd "$(dirname "$0")/.."

out=out
linux_build=build
win_build=build-win
windows=1
clean=0
while (($#)); do
  case "$1" in
    --out) out=$2; shift ;;
    --linux-build) linux_build=$2; shift ;;
    --windows-build) win_build=$2; shift ;;
    --no-windows) windows=0 ;;
    --clean) clean=1 ;;
    -h|--help) sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "package.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

say() { echo "package.sh: $*"; }
fail() { echo "package.sh: FAILED: $*" >&2; exit 1; }

groups=(package)
((windows)) && groups+=(windows)
scripts/setup.sh "${groups[@]}"

version=$(sed -n 's/^project(Ovra VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[[ -n $version ]] || fail "no version in CMakeLists.txt"
arch=$(dpkg --print-architecture)
# Reproducible archives: file times are the last commit's.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
out=$(cd "$out" && pwd)

if ((clean)); then
  linux_build=$work/build
  win_build=$work/build-win
fi

# ---- Linux --------------------------------------------------------------------

if [[ ! -f $linux_build/CMakeCache.txt ]]; then
  say "configuring $linux_build"
  cmake -S . -B "$linux_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOVRA_WERROR=ON \
    -DOVRA_BUILD_TESTS=OFF -DOVRA_BUILD_BENCH=OFF >/dev/null
fi
targets=(Ovra OvraClap Ovra_lv2 OvraUI_lv2 ovra_lv2_ttl ovra-render)
all_targets=$(cmake --build "$linux_build" --target help)
grep -q '^OvraVst3:' <<<"$all_targets" && targets+=(OvraVst3)
say "building ${targets[*]} in $linux_build"
cmake --build "$linux_build" --parallel 2 --target "${targets[@]}" >/dev/null

stage=$work/deb
DESTDIR=$stage cmake --install "$linux_build" --prefix /usr --strip >/dev/null
vst3=$(find "$linux_build" -maxdepth 4 -name Ovra.vst3 -type d -print -quit)
if [[ -n $vst3 && ! -d $stage/usr/lib/vst3/Ovra.vst3 ]]; then
  mkdir -p "$stage/usr/lib/vst3"
  cp -r "$vst3" "$stage/usr/lib/vst3/"
fi
for f in usr/lib/vst/Ovra.so usr/lib/clap/Ovra.clap usr/lib/lv2/Ovra.lv2/manifest.ttl usr/bin/ovra-render; do
  [[ -e $stage/$f ]] || fail "the install has no $f"
done

mkdir -p "$stage/usr/share/man/man1"
gzip -9n <packaging/ovra-render.1 >"$stage/usr/share/man/man1/ovra-render.1.gz"
doc=$stage/usr/share/doc/ovra
mkdir -p "$doc"
cp docs/manual.md "$doc/"
cp -r docs/manual docs/media "$doc/"
cp packaging/copyright "$doc/copyright"
{
  echo "ovra ($version) stable; urgency=medium"
  echo
  echo "  * Release $version."
  echo
  echo " -- Ovra Audio Works <packages@ovra-audio-works.org>  $(date -u -R -d "@$SOURCE_DATE_EPOCH")"
} | gzip -9n >"$doc/changelog.gz"
find "$stage" -type d -exec chmod 0755 {} +
find "$stage" -type f -exec chmod 0644 {} +
chmod 0755 "$stage/usr/bin/"*

# Dependencies: the shared libraries the modules and the render tool link.
mkdir -p "$work/shlibs/debian"
printf 'Source: ovra\n\nPackage: ovra\nArchitecture: any\n' >"$work/shlibs/debian/control"
mapfile -t elfs < <(find "$stage" -type f \( -name '*.so' -o -name '*.clap' -o -path '*/bin/*' -o -path '*.vst3/*' \) \
  -exec sh -c 'file -b "$1" | grep -q "^ELF"' _ {} \; -print | sort)
depends=$(cd "$work/shlibs" && dpkg-shlibdeps -O "${elfs[@]}" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
[[ -n $depends ]] || fail "dpkg-shlibdeps found no dependencies"

mkdir -p "$stage/DEBIAN"
(cd "$stage" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$stage/DEBIAN/md5sums"
chmod 0644 "$stage/DEBIAN/md5sums"
cat >"$stage/DEBIAN/control" <<CONTROL
Package: ovra
Version: $version
Architecture: $arch
Maintainer: Ovra Audio Works <packages@ovra-audio-works.org>
Installed-Size: $(du -sk --exclude=DEBIAN "$stage" | cut -f1)
Depends: $depends
Recommends: python3-matplotlib
Section: sound
Priority: optional
Description: spatial multi-tap echo plug-in (VST, CLAP, LV2)
 Ovra is a stereo echo with eight echo lines and the direct sound, each
 placed around the listener by a binaural (HRTF) renderer, with swirl,
 feedback, swell, blur, saturation and filters per echo line and 110
 presets.
 .
 This package holds the VST 2.4 plug-in (/usr/lib/vst), the CLAP plug-in
 (/usr/lib/clap), the LV2 bundle (/usr/lib/lv2), the ovra-render command
 that renders audio files and plots through the plug-in, and the user
 manual (/usr/share/doc/ovra).
CONTROL
deb=$out/ovra_${version}_${arch}.deb
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
say "made $(basename "$deb") (Depends: $depends)"

tarname=ovra-$version-linux-$arch
mkdir -p "$work/$tarname"
cp -r "$stage/usr/." "$work/$tarname/"
tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$SOURCE_DATE_EPOCH" \
  -C "$work" -cf - "$tarname" | gzip -9n >"$out/$tarname.tar.gz"
say "made $tarname.tar.gz"
made=("$(basename "$deb")" "$tarname.tar.gz")

# ---- Windows ------------------------------------------------------------------

if ((windows)); then
  if ((clean)) || [[ ! -f $win_build/CMakeCache.txt ]]; then
    say "configuring $win_build"
    cmake -S . -B "$win_build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake \
      -DOVRA_WERROR=ON -DOVRA_BUILD_TESTS=OFF -DOVRA_BUILD_BENCH=OFF >/dev/null
  fi
  wtargets=(Ovra OvraClap)
  grep -q '^OvraVst3:' <<<"$(cmake --build "$win_build" --target help)" && wtargets+=(OvraVst3)
  say "building ${wtargets[*]} in $win_build"
  cmake --build "$win_build" --parallel 2 --target "${wtargets[@]}" >/dev/null
  wstage=$work/win
  mkdir -p "$wstage/docs"
  cp "$(find "$win_build" -name Ovra.dll -print -quit)" "$wstage/Ovra.dll"
  cp "$(find "$win_build" -name Ovra.clap -print -quit)" "$wstage/Ovra.clap"
  nsis_opts=()
  wvst3=$(find "$win_build" -maxdepth 4 -name Ovra.vst3 -type d -print -quit)
  if [[ -n $wvst3 ]]; then
    cp -r "$wvst3" "$wstage/Ovra.vst3"
    nsis_opts+=(-DHAVE_VST3)
  fi
  cp docs/manual.md "$wstage/docs/"
  cp -r docs/manual docs/media "$wstage/docs/"
  setup=ovra-$version-windows-x64-setup.exe
  makensis -V2 -DVERSION="$version" -DSTAGE="$wstage" -DOUTFILE="$out/$setup" "${nsis_opts[@]}" \
    packaging/ovra.nsi >/dev/null
  say "made $setup"

  zipname=ovra-$version-windows-x64
  mkdir -p "$work/$zipname/VST2" "$work/$zipname/CLAP"
  cp "$wstage/Ovra.dll" "$work/$zipname/VST2/"
  cp "$wstage/Ovra.clap" "$work/$zipname/CLAP/"
  if [[ -d $wstage/Ovra.vst3 ]]; then
    mkdir -p "$work/$zipname/VST3"
    cp -r "$wstage/Ovra.vst3" "$work/$zipname/VST3/"
  fi
  cp -r "$wstage/docs" "$work/$zipname/"
  rm -f "$out/$zipname.zip"
  (cd "$work" && python3 - "$zipname" "$out/$zipname.zip" <<'PY'
import os, sys, time, zipfile
root, target = sys.argv[1], sys.argv[2]
stamp = time.gmtime(int(os.environ["SOURCE_DATE_EPOCH"]))[:6]
with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as z:
    for d, dirs, files in os.walk(root):
        dirs.sort()
        for f in sorted(files):
            p = os.path.join(d, f)
            info = zipfile.ZipInfo(p, stamp)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            with open(p, "rb") as src:
                z.writestr(info, src.read())
PY
  )
  say "made $zipname.zip"
  made+=("$setup" "$zipname.zip")
fi

(cd "$out" && sha256sum "${made[@]}" >SHA256SUMS)
say "SHA-256 sums in $out/SHA256SUMS"
for f in "${made[@]}"; do say "  $out/$f ($(du -h "$out/$f" | cut -f1))"; done
