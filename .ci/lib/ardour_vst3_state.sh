#!/usr/bin/env bash
# Ardour (headless, its Lua session tool, the dummy audio backend) finds the
# VST3 bundle through its scanner (ardour-vst3-scanner) in ~/.vst3, adds it
# to a track by its class id, sets every one of its 251 parameters to a value
# of its own (spread over the range Ardour reads from the controller, whole
# steps for stepped ones), saves the session; a second run loads the session
# and reads every parameter back, which must equal what the first run read
# after setting it. (Ardour hands the changes to the processor in its next
# engine cycles and saves the processor's state: the first run lets the
# engine run a second before it saves.)
#
#   ardour_state.sh BUNDLE WORKDIR     (BUNDLE: an installed Ovra.vst3)
# Every Ardour run has a hard time limit. HOME and the XDG folders are
# pointed into WORKDIR: Ardour's plug-in cache and configuration stay there.
set -euo pipefail
bundle=$1
work=$2
lua=$(command -v ardour7-lua || command -v ardour8-lua || true)
[[ -n $lua ]] || { echo "no Ardour Lua session tool (ardour7-lua)" >&2; exit 1; }
scanner=""
for s in /usr/lib/ardour7/ardour-vst3-scanner /usr/lib/ardour8/ardour-vst3-scanner; do
  [[ -x $s ]] && scanner=$s && break
done
[[ -n $scanner ]] || { echo "no ardour-vst3-scanner" >&2; exit 1; }
limit=120          # seconds any one Ardour run may take

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
mkdir -p "$HOME/.vst3"
cp -r "$bundle" "$HOME/.vst3/"
# The scanner stamps its cache with the time in whole seconds, and Ardour
# takes a cache older than the module for stale: the copy gets a time past.
find "$HOME/.vst3" -exec touch -d '-1 minute' {} +
# The class id the scanner reads from the factory (the one derived from the
# VST 2.4 unique id and name).
scan=$(LD_LIBRARY_PATH="$(dirname "$scanner")" timeout -k 5 "$limit" "$scanner" -f "$HOME/.vst3/$(basename "$bundle")" 2>&1) || {
  echo "$scan" >&2
  exit 1
}
uid=$(grep -o 'uid="[0-9A-F]*"' "$XDG_CACHE_HOME"/ardour7/vst/*.v3i | head -n 1 | sed 's/.*uid="\(.*\)"/\1/')
[[ -n $uid ]] || { echo "the scanner cached no class of the bundle" >&2; exit 1; }
echo "scanned: class $uid"

cat >"$work/save.lua" <<LUA
AudioEngine:set_backend("None (Dummy)", "", "")
local s = create_session("$work/session", "session", 44100)
assert(s, "no session")
local tracks = s:new_audio_track(2, 2, nil, 1, "Ovra", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
local p = ARDOUR.LuaAPI.new_plugin(s, "$uid", ARDOUR.PluginType.VST3, "")
assert(not p:isnil(), "Ardour does not find the plug-in")
assert(tracks:front():add_processor_by_index(p, 0, nil, true) == 0, "plug-in not added")
local plug = p:to_insert():plugin(0)
local out = io.open("$work/expected.txt", "w")
for i = 0, 250 do
  local _, t = plug:get_parameter_descriptor(i, ARDOUR.ParameterDescriptor())
  local d = t[2]
  local v = d.lower + ((i * 37) % 101) / 100.0 * (d.upper - d.lower)
  if d.integer_step or d.toggled then v = math.floor(v + 0.5) end
  assert(ARDOUR.LuaAPI.set_processor_param(p, i, v), "parameter " .. i .. " refused " .. v)
  out:write(string.format("%.9g\n", ARDOUR.LuaAPI.get_processor_param(p, i)))
end
out:close()
-- The changes reach the processor, whose state the session keeps, with the
-- engine's next cycles: let it run before saving.
ARDOUR.LuaAPI.usleep(1000000)
s:save_state("", false, false, false, false, false)
print("saved 251")
close_session()
LUA
cat >"$work/load.lua" <<LUA
AudioEngine:set_backend("None (Dummy)", "", "")
local s = load_session("$work/session", "session")
assert(s, "session did not load")
local out = io.open("$work/restored.txt", "w")
for r in s:get_routes():iter() do
  local p = r:nth_plugin(0)
  if not p:isnil() then
    for i = 0, 250 do out:write(string.format("%.9g\n", ARDOUR.LuaAPI.get_processor_param(p, i))) end
  end
end
out:close()
close_session()
LUA
timeout -k 5 "$limit" "$lua" "$work/save.lua" >"$work/save.log" 2>&1 || { tail -n 20 "$work/save.log" >&2; exit 1; }
grep -q "^saved 251" "$work/save.log" || { tail -n 20 "$work/save.log" >&2; exit 1; }
timeout -k 5 "$limit" "$lua" "$work/load.lua" >"$work/load.log" 2>&1 || { tail -n 20 "$work/load.log" >&2; exit 1; }
python3 - "$work/expected.txt" "$work/restored.txt" <<'PY'
import sys
want = open(sys.argv[1]).read().split()
got = open(sys.argv[2]).read().split()
assert len(want) == 251, f'{len(want)} parameters set'
distinct = len(set(want))
diff = [i for i, (a, b) in enumerate(zip(want, got)) if float(a) != float(b)]
print(f'Ardour restored {len(got)} parameters from its session ({distinct} distinct values set); {len(diff)} differ')
for i in diff[:10]:
    print(f'  parameter {i}: set {want[i]}, restored {got[i]}')
sys.exit(1 if diff or len(got) != 251 else 0)
PY
