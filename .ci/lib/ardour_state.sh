#!/usr/bin/env bash
# Ardour (headless, its Lua session tool, the dummy audio backend) creates a
# session, adds the plug-in, sets every one of its 251 parameters to a value
# of its own, saves the session; a second run loads the session and reads
# every parameter back, which must equal what the first run read after
# setting it.
#
#   ardour_state.sh [--vst3] PLUGIN WORKDIR
#
# PLUGIN is the LV2 plug-in's URI (LV2_PATH must reach the bundle): the
# values are spread over each control's range as lv2info reads it (whole
# numbers for integer controls). With --vst3 it is an installed Ovra.vst3:
# Ardour's scanner (ardour-vst3-scanner) indexes a copy of it in WORKDIR,
# and the values are spread over the range Ardour reads from the controller
# (whole steps for stepped parameters). Ardour hands the changes to a VST3
# processor in its next engine cycles and saves the processor's state, so
# the first run lets the engine run a second before it saves.
#
# Every Ardour run has a time limit. Ardour's plug-in cache and
# configuration stay in WORKDIR.
set -euo pipefail
format=lv2
if [[ ${1:-} == --vst3 ]]; then
  format=vst3
  shift
fi
plugin=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
lua=$(command -v ardour7-lua || command -v ardour8-lua || true)
[[ -n $lua ]] || { echo "no Ardour Lua session tool (ardour7-lua)" >&2; exit 1; }
limit=120          # seconds any one Ardour run may take
export XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
mkdir -p "$XDG_CONFIG_HOME"

if [[ $format == vst3 ]]; then
  source "$here/ardour_vst3_scan.sh" "$plugin" "$work/home"
  echo "scanned: class $vst3_uid"
  id=$vst3_uid
  type=VST3
  first=0            # parameter ids are the parameter indices
  # A value spread over the range Ardour reports, whole steps for stepped ones.
  value_lua='local _, t = plug:get_parameter_descriptor(i, ARDOUR.ParameterDescriptor())
  local d = t[2]
  local v = d.lower + ((i * 37) % 101) / 100.0 * (d.upper - d.lower)
  if d.integer_step or d.toggled then v = math.floor(v + 0.5) end'
else
  id=$plugin
  type=LV2
  first=5            # control ports before the parameters: latency and the four meters
  # A value for every control, spread over its range (whole numbers for
  # integer controls), from the description lv2info reads.
  lv2info "$plugin" >"$work/info.txt"
  python3 - "$work/info.txt" "$work/values.lua" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
values = []
for port in re.split(r'\n\tPort \d+:\n', text)[1:]:
    if 'lv2core#ControlPort' not in port or 'lv2core#InputPort' not in port:
        continue
    lo = float(re.search(r'Minimum:\s+(\S+)', port).group(1))
    hi = float(re.search(r'Maximum:\s+(\S+)', port).group(1))
    k = len(values)
    v = lo + ((k * 37) % 101) / 100.0 * (hi - lo)
    v = float(round(v)) if 'lv2core#integer' in port else round(v, 3)
    values.append(min(max(v, lo), hi))
assert len(values) == 251
open(sys.argv[2], 'w').write('return {' + ', '.join(repr(v) for v in values) + '}\n')
PY
  value_lua="local v = values[i + 1]"
fi

cat >"$work/save.lua" <<LUA
AudioEngine:set_backend("None (Dummy)", "", "")
local s = create_session("$work/session", "session", 44100)
assert(s, "no session")
local tracks = s:new_audio_track(2, 2, nil, 1, "Ovra", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
local p = ARDOUR.LuaAPI.new_plugin(s, "$id", ARDOUR.PluginType.$type, "")
assert(not p:isnil(), "Ardour does not find the plug-in")
assert(tracks:front():add_processor_by_index(p, 0, nil, true) == 0, "plug-in not added")
local plug = p:to_insert():plugin(0)
local values = "$format" == "lv2" and dofile("$work/values.lua") or {}
local out = io.open("$work/expected.txt", "w")
for i = 0, 250 do
  $value_lua
  assert(ARDOUR.LuaAPI.set_processor_param(p, $first + i, v), "parameter " .. i .. " refused " .. v)
  out:write(string.format("%.9g\n", ARDOUR.LuaAPI.get_processor_param(p, $first + i)))
end
out:close()
-- The changes reach a VST3 processor, whose state the session keeps, with
-- the engine's next cycles: let it run before saving.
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
    for i = 0, 250 do out:write(string.format("%.9g\n", ARDOUR.LuaAPI.get_processor_param(p, $first + i))) end
  end
end
out:close()
close_session()
LUA
timeout -k 5 "$limit" "$lua" "$work/save.lua" >"$work/save.log" 2>&1 || { tail -n 20 "$work/save.log" >&2; exit 1; }
grep -q "^saved 251" "$work/save.log" || { tail -n 20 "$work/save.log" >&2; exit 1; }
[[ $format == lv2 ]] && echo "ports in the saved session: $(grep -c '<Port symbol=' "$work/session/session.ardour")"
timeout -k 5 "$limit" "$lua" "$work/load.lua" >"$work/load.log" 2>&1 || { tail -n 20 "$work/load.log" >&2; exit 1; }
python3 - "$work/expected.txt" "$work/restored.txt" <<'PY'
import struct, sys
f32 = lambda x: struct.unpack('f', struct.pack('f', float(x)))[0]
want = [f32(l) for l in open(sys.argv[1]).read().split()]
got = [f32(l) for l in open(sys.argv[2]).read().split()]
assert len(want) == 251, f'{len(want)} parameters set'
diff = [i for i, (a, b) in enumerate(zip(want, got)) if a != b]
print(f'Ardour restored {len(got)} parameters from its session ({len(set(want))} distinct values set); '
      f'{len(diff)} differ from what was set')
for i in diff[:10]:
    print(f'  parameter {i}: set {want[i]}, restored {got[i]}')
sys.exit(1 if diff or len(got) != 251 else 0)
PY
