#!/usr/bin/env bash
# Installs, when missing, the Debian packages Ovra needs. Idempotent and
# silent when everything is present. (zam-plugins: known-good VST3 bundles the
# VST3 host test proves the host on before it loads Ovra.vst3.)
#
#   scripts/setup.sh            packages to build, test and render
#   scripts/setup.sh regen      also the Python stack the HRTF generator needs
#   scripts/setup.sh windows    also MinGW-w64 and wine for the Windows build
#   scripts/setup.sh lv2        also jalv and a JACK server for the LV2 editor proof
#   scripts/setup.sh ardour     also Ardour (large) for the LV2 session proof
#   scripts/setup.sh package    also the tools that make and check the packages
#   scripts/setup.sh bench      also reverb plug-ins (VST 2.4) the hosted benchmark compares with
set -euo pipefail

base=(
  g++ cmake ninja-build pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libnanoflann-dev libpng-dev zlib1g-dev
  libsndfile1-dev libfreetype-dev fonts-dejavu-core libx11-dev
  xvfb xauth xdotool
  python3 python3-pil python3-matplotlib libebur128-dev
  clang clang-format libclang-rt-14-dev
  lv2-dev liblilv-dev lilv-utils sordi
  liblo-dev liblo-tools zam-plugins
)
regen=(python3 python3-numpy python3-scipy python3-netcdf4 libmysofa1 python3-pil)
lv2=(jalv jackd2 x11-utils)
ardour=(ardour)
package=(dpkg-dev lintian nsis file)
bench=(dragonfly-reverb-vst iem-plugin-suite-vst)
windows=(g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev wine wine64)

wanted=("${base[@]}")
for group in "$@"; do
  case "$group" in
    regen) wanted+=("${regen[@]}") ;;
    windows) wanted+=("${windows[@]}") ;;
    lv2) wanted+=("${lv2[@]}") ;;
    ardour) wanted+=("${ardour[@]}") ;;
    package) wanted+=("${package[@]}") ;;
    bench) wanted+=("${bench[@]}") ;;
    *) echo "setup.sh: unknown group '$group' (known: regen, windows, lv2, ardour, package, bench)" >&2; exit 2 ;;
  esac
done

missing=()
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"
echo "setup.sh: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
$sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
