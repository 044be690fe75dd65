# Sourced by the Ardour scripts: Ardour's scanner (ardour-vst3-scanner)
# indexes a copy of the VST3 bundle, so that Ardour's Lua session tool
# finds it.
#
#   source ardour_vst3_scan.sh BUNDLE FOLDER   (XDG_CACHE_HOME must be set)
#
# Exports HOME=FOLDER, copies BUNDLE (an installed Ovra.vst3) into
# FOLDER/.vst3 (where hosts look for VST3 bundles) and sets vst3_uid, the
# class id (32 hex digits) by which Ardour finds the plug-in: the one the
# scanner read from the factory. Ardour takes a cache older than the module
# for stale; the scanner stamps its cache in whole seconds, so the copy gets
# a time past.
vst3_scanner=""
for s in /usr/lib/ardour7/ardour-vst3-scanner /usr/lib/ardour8/ardour-vst3-scanner; do
  [[ -x $s ]] && vst3_scanner=$s && break
done
[[ -n $vst3_scanner ]] || { echo "no ardour-vst3-scanner" >&2; exit 1; }
export HOME=$2
mkdir -p "$HOME/.vst3"
cp -r "$1" "$HOME/.vst3/"
find "$HOME/.vst3" -exec touch -d '-1 minute' {} +
LD_LIBRARY_PATH="$(dirname "$vst3_scanner")" timeout -k 5 120 "$vst3_scanner" -f "$HOME/.vst3/$(basename "$1")" \
  >"$HOME/scan.log" 2>&1 || { cat "$HOME/scan.log" >&2; exit 1; }
vst3_uid=$(grep -ho 'uid="[0-9A-F]*"' "$XDG_CACHE_HOME"/ardour7/vst/*.v3i 2>/dev/null | head -n 1 | sed 's/.*uid="\(.*\)"/\1/')
[[ -n $vst3_uid ]] || { echo "the scanner cached no class of the bundle:" >&2; cat "$HOME/scan.log" >&2; exit 1; }
