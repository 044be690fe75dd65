# Sourced by the Ardour scripts: Ardour's scanner (ardour-vst-scanner)
# indexes a copy of a VST 2.4 module, so that Ardour's Lua session tool
# finds it.
#
#   source ardour_vst_scan.sh MODULE FOLDER   (XDG_CACHE_HOME must be set)
#
# Copies MODULE (Ovra.so) into FOLDER, exports LXVST_PATH=FOLDER (Ardour's
# search path for VST 2.4 modules) and sets vst_id, the unique id (decimal)
# by which Ardour finds the plug-in. Ardour only loads modules its scanner
# has indexed, and takes a cache older than the module for stale; the
# scanner stamps its cache in whole seconds, so the copy gets a time past.
vst_scanner=""
for s in /usr/lib/ardour7/ardour-vst-scanner /usr/lib/ardour8/ardour-vst-scanner; do
  [[ -x $s ]] && vst_scanner=$s && break
done
[[ -n $vst_scanner ]] || { echo "no ardour-vst-scanner" >&2; exit 1; }
export LXVST_PATH=$2
mkdir -p "$LXVST_PATH"
cp "$1" "$LXVST_PATH/Ovra.so"
touch -d '-1 minute' "$LXVST_PATH/Ovra.so"
LD_LIBRARY_PATH="$(dirname "$vst_scanner")" "$vst_scanner" -f "$LXVST_PATH/Ovra.so" >"$LXVST_PATH/scan.log" 2>&1 || {
  cat "$LXVST_PATH/scan.log" >&2; exit 1; }
vst_id=$(grep -ho '<VST2Info id="[0-9-]*"' "$XDG_CACHE_HOME"/ardour7/vst/*.v2i 2>/dev/null | head -n 1 | sed 's/.*id="\(.*\)"/\1/')
[[ -n $vst_id ]] || { echo "the scanner cached no plug-in:" >&2; cat "$LXVST_PATH/scan.log" >&2; exit 1; }
