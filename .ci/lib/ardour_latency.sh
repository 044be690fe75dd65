#!/usr/bin/env bash
# The latency Ardour reports for the LV2 plug-in and for the VST 2.4 module,
# side by side on a track of a session at Ardour's usual engine cycle (1024
# frames; Ardour announces 8192 frames as the largest block to both): the
# LV2 build's must be no more than the VST 2.4 build's.
#
#   ardour_latency.sh LV2_URI VST_MODULE WORKDIR  (LV2_PATH must reach the bundle)
set -euo pipefail
uri=$1
module=$2
work=$3
here=$(cd "$(dirname "$0")" && pwd)
lua=$(command -v ardour7-lua || command -v ardour8-lua || true)
[[ -n $lua ]] || { echo "no Ardour Lua session tool (ardour7-lua)" >&2; exit 1; }
cycle=1024

export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
source "$here/ardour_vst_scan.sh" "$module" "$work/vst"

cat >"$work/latency.lua" <<LUA
local backend = AudioEngine:set_backend("None (Dummy)", "", "")
backend:set_buffer_size($cycle)
local s = create_session("$work/session", "latency", 48000)
assert(s, "no session")
assert(s:get_block_size() == $cycle, "cycle")
local track = s:new_audio_track(2, 2, nil, 1, "Ovra", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front()
local out = io.open("$work/latency.txt", "w")
for _, f in ipairs({{"LV2", "$uri", ARDOUR.PluginType.LV2}, {"VST", "$vst_id", ARDOUR.PluginType.LXVST}}) do
  local p = ARDOUR.LuaAPI.new_plugin(s, f[2], f[3], "")
  assert(not p:isnil(), "Ardour does not find the " .. f[1] .. " plug-in")
  assert(track:add_processor_by_index(p, 0, nil, true) == 0, f[1] .. " plug-in not added")
  -- Let the engine run the instance for a few cycles before asking.
  ARDOUR.LuaAPI.usleep(200000)
  out:write(f[1], " ", p:signal_latency(), "\n")
end
out:close()
close_session()
print("measured")
LUA
"$lua" "$work/latency.lua" >"$work/latency.log" 2>&1 || { tail -n 20 "$work/latency.log" >&2; exit 1; }
grep -q '^measured' "$work/latency.log" || { tail -n 20 "$work/latency.log" >&2; exit 1; }
read -r _ lv2 < <(grep '^LV2 ' "$work/latency.txt")
read -r _ vst < <(grep '^VST ' "$work/latency.txt")
echo "Ardour's latency at a $cycle-frame cycle: LV2 $lv2 frames, VST 2.4 $vst frames"
(( lv2 <= vst )) || { echo "the LV2 build's latency exceeds the VST 2.4 build's" >&2; exit 1; }
