# Sourced (not run) by the LV2 steps in .ci/steps, from the repository root:
# builds the release build of scripts/test.sh (build/, configured when
# missing), installs it with cmake --install into a temporary prefix, checks
# the bundle is complete there, and sets
#   work    a temporary folder, removed when the step ends
#   prefix  the install prefix inside it
#   bundle  the installed bundle, <prefix>/lib/lv2/Ovra.lv2
#   uri     the plug-in's URI, as the bundle's manifest.ttl names it
[[ -f build/CMakeCache.txt ]] || scripts/configure.sh release >/dev/null
cmake --build build --parallel 2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
cmake --install build --prefix "$prefix" >/dev/null
bundle="$prefix/lib/lv2/Ovra.lv2"
for f in manifest.ttl Ovra.ttl presets.ttl Ovra.so OvraUI.so; do
  [[ -f $bundle/$f ]] || { echo "cmake --install did not put $f into <prefix>/lib/lv2/Ovra.lv2" >&2; exit 1; }
done
uri=$(sed -n 's/^<\([^#>]*\)>$/\1/p' "$bundle/manifest.ttl" | head -n 1)
[[ -n $uri ]] || { echo "no plug-in URI in $bundle/manifest.ttl" >&2; exit 1; }
