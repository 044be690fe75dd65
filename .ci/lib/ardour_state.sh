#!/usr/bin/env bash
# Ardour (headless, its Lua session tool, the dummy audio backend) creates a
# session, adds the plug-in by URI, sets every one of its 251 controls to a
# value of its own, saves the session; a second run loads the session and
# reads every control back, which must equal what was set.
#
#   ardour_state.sh PLUGIN_URI WORKDIR      (LV2_PATH must reach the bundle)
set -euo pipefail
uri=$1
work=$2
lua=$(command -v ardour7-lua || command -v ardour8-lua || true)
[[ -n $lua ]] || { echo "no Ardour Lua session tool (ardour7-lua)" >&2; exit 1; }

# A value for every control, spread over its range (whole numbers for
# integer controls), from the description lv2info reads.
lv2info "$uri" >"$work/info.txt"
python3 - "$work/info.txt" "$work/values.lua" "$work/expected.txt" <<'PY'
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
open(sys.argv[3], 'w').write('\n'.join(repr(v) for v in values) + '\n')
PY

# Control ports before the parameters: latency and the four meters.
first=5
cat >"$work/save.lua" <<LUA
AudioEngine:set_backend("None (Dummy)", "", "")
local s = create_session("$work/session", "session", 44100)
assert(s, "no session")
local tracks = s:new_audio_track(2, 2, nil, 1, "Ovra", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
local p = ARDOUR.LuaAPI.new_plugin(s, "$uri", ARDOUR.PluginType.LV2, "")
assert(not p:isnil(), "Ardour does not find the plug-in")
assert(tracks:front():add_processor_by_index(p, 0, nil, true) == 0, "plug-in not added")
local values = dofile("$work/values.lua")
for i, v in ipairs(values) do
  assert(ARDOUR.LuaAPI.set_processor_param(p, $first + i - 1, v), "control " .. i .. " refused " .. v)
end
s:save_state("", false, false, false, false, false)
print("saved " .. #values)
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
    for i = 0, 250 do
      local v = ARDOUR.LuaAPI.get_processor_param(p, $first + i)
      out:write(string.format("%.9g\n", v))
    end
  end
end
out:close()
close_session()
LUA
"$lua" "$work/save.lua" >"$work/save.log" 2>&1 || { tail -n 20 "$work/save.log" >&2; exit 1; }
grep -q "^saved 251" "$work/save.log"
echo "ports in the saved session: $(grep -c '<Port symbol=' "$work/session/session.ardour")"
"$lua" "$work/load.lua" >"$work/load.log" 2>&1 || { tail -n 20 "$work/load.log" >&2; exit 1; }
python3 - "$work/expected.txt" "$work/restored.txt" <<'PY'
import struct, sys
f32 = lambda x: struct.unpack('f', struct.pack('f', float(x)))[0]
want = [f32(l) for l in open(sys.argv[1]).read().split()]
got = [f32(l) for l in open(sys.argv[2]).read().split()]
diff = [i for i, (a, b) in enumerate(zip(want, got)) if a != b]
print(f'Ardour restored {len(got)} controls from its session; {len(diff)} differ from what was set')
assert len(got) == 251 and not diff, f'controls differ: {diff[:10]}'
PY
