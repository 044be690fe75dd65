#!/usr/bin/env bash
# Ardour (headless: its Lua session tool, the dummy audio backend) renders
# audio through the VST3 bundle, and the export must equal, sample for
# sample, what ovra-render renders through the same bundle (--format vst3)
# from the same input with the same settings.
#
#   ardour_render.sh BUNDLE WORKDIR OVRA_RENDER   (BUNDLE: an installed Ovra.vst3)
#
# The take and the session follow the LV2 proof (ardour_render.sh,
# which explains the 8192-frame cycles, the frame counter and the reload):
# a Lua DSP generator's signal is recorded into a stereo track, the plug-in
# (a dozen parameters set) goes on the track after the counter, and the
# session is saved, loaded again and exported as 32-bit float WAV.
# The settings ovra-render uses are the plug-in's own state as Ardour saved
# it in the session (the program-chunk layout), so they are exactly the
# ones the plug-in played with; that state must differ from the defaults
# in every parameter Ardour set.
#
# Every Ardour run has a hard time limit. HOME and the XDG folders are
# pointed into WORKDIR (Ardour's plug-in cache and configuration).
set -euo pipefail
bundle=$1
work=$2
render=$3
here=$(cd "$(dirname "$0")" && pwd)
lv2=$here
lua=$(command -v ardour7-lua || command -v ardour8-lua || true)
[[ -n $lua ]] || { echo "no Ardour Lua session tool (ardour7-lua)" >&2; exit 1; }
scanner=""
for s in /usr/lib/ardour7/ardour-vst3-scanner /usr/lib/ardour8/ardour-vst3-scanner; do
  [[ -x $s ]] && scanner=$s && break
done
[[ -n $scanner ]] || { echo "no ardour-vst3-scanner" >&2; exit 1; }
limit=120          # seconds any one Ardour run may take

rate=44100
seconds=3          # the test signal
lead=8820          # silence the generator writes before it (0.2 s)
record=3.5         # seconds recorded
tail=2             # seconds exported after the take
cycle=8192         # frames per engine cycle
# The program a user picks from Ardour's preset menu (Ardour sets the
# program-change parameter, on the controller and for the processor), then
# parameters set on it: name|fraction of the range Ardour reports (stepped
# ones rounded to a whole step).
preset="(2F) Wilderness"
settings=(
  "Gain|0.7" "Mix percent|0.7" "Tremolo|0.075" "Source 1 Modulation Depth|0.5"
  "Source 1 Tempo Sync|0.25" "Source 3 Mute|0" "Source 3 Delay|0.2" "Source * Force Overdrive|0.25"
  "Source 1 Azimuth|0.3" "Source 2 Distance|0.6" "Swirl percent|0.4" "Source 1 Feedback Strength|0.3"
)

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
config=$XDG_CONFIG_HOME
mkdir -p "$HOME/.vst3" "$config/ardour7/scripts" "$config/ardour7/export"
cp -r "$bundle" "$HOME/.vst3/"
# The scanner stamps its cache in whole seconds, and Ardour takes a cache
# older than the module for stale: the copy gets a time in the past.
find "$HOME/.vst3" -exec touch -d '-1 minute' {} +
scan=$(LD_LIBRARY_PATH="$(dirname "$scanner")" timeout -k 5 "$limit" "$scanner" -f "$HOME/.vst3/$(basename "$bundle")" 2>&1) || {
  echo "$scan" >&2
  exit 1
}
uid=$(grep -o 'uid="[0-9A-F]*"' "$XDG_CACHE_HOME"/ardour7/vst/*.v3i | head -n 1 | sed 's/.*uid="\(.*\)"/\1/')
[[ -n $uid ]] || { echo "the scanner cached no class of the bundle" >&2; exit 1; }
echo "scanned: class $uid"

cp "$lv2/ardour_signal.lua" "$lv2/ardour_counter.lua" "$config/ardour7/scripts/"
cat >"$config/ardour7/export/ovra-float.preset" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="5b0f3a52-4c1e-4d0e-9a57-0f7a3c2e9d11" name="Ovra float WAV">
  <ExportFormat id="20b4ab09-6452-4cb3-bd66-b921cdbd2942"/>
  <ExportFilename>
    <Folder relative="1" path="export"/>
    <Field name="label" enabled="0"/>
    <Field name="session" enabled="0"/>
    <Field name="snapshot" enabled="0"/>
    <Field name="timespan" enabled="1"/>
    <Field name="revision" enabled="0"/>
    <Field name="time" enabled="0" value="T_None"/>
    <Field name="date" enabled="0" value="D_None"/>
  </ExportFilename>
</ExportPreset>
XML

# Parameter ids are the parameter indices, as ovra-render lists them.
"$render" --format vst3 --plugin "$bundle" --list --json >"$work/list.json"
printf '%s\n' "${settings[@]}" >"$work/settings.txt"
python3 - "$work/list.json" "$work/settings.txt" "$work/controls.lua" <<'PY'
import json, sys
index = {p['name']: p['index'] for p in json.load(open(sys.argv[1]))['parameters']}
rows = []
for line in open(sys.argv[2]).read().split('\n'):
    if line:
        name, fraction = line.split('|')
        rows.append(f'{{{index[name]}, {float(fraction)!r}, "{name}"}}')
open(sys.argv[3], 'w').write('return {' + ', '.join(rows) + '}\n')
PY

cat >"$work/record.lua" <<LUA
local backend = AudioEngine:set_backend("None (Dummy)", "", "")
backend:set_buffer_size($cycle)
local s = create_session("$work/session", "render", $rate)
assert(s, "no session")
assert(s:nominal_sample_rate() == $rate and s:get_block_size() == $cycle, "session rate or cycle")
local out = io.open("$work/ardour.txt", "w")
local function report(key, value) out:write(key, " ", tostring(value), "\n") end

local track = s:new_audio_track(2, 2, nil, 1, "Ovra", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front()
local bus = s:new_audio_route(2, 2, nil, 1, "Signal", ARDOUR.PresentationInfo.Flag.AudioBus, ARDOUR.PresentationInfo.max_order):front()
local gen = ARDOUR.LuaAPI.new_luaproc(s, "Ovra Test Signal")
assert(not gen:isnil(), "Ardour does not find the generator script")
assert(bus:add_processor_by_index(gen, 0, nil, true) == 0, "generator not added")
assert(ARDOUR.LuaAPI.set_processor_param(gen, 0, $seconds) and ARDOUR.LuaAPI.set_processor_param(gen, 1, $lead))
bus:output():disconnect_all(nil)
track:input():disconnect_all(nil)
for c = 0, 1 do
  assert(track:input():connect(track:input():nth(c), bus:output():nth(c):name(), nil) == 0, "bus not connected")
end
track:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
s:maybe_enable_record(false)
s:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
local waited = 0
while s:transport_sample() < $record * $rate do
  ARDOUR.LuaAPI.usleep(10000); waited = waited + 1
  assert(waited < 6000, "the transport does not roll")
end
s:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
waited = 0
while not s:transport_stopped() or track:playlist():n_regions() == 0 do
  ARDOUR.LuaAPI.usleep(10000); waited = waited + 1
  assert(waited < 3000, "the take did not arrive")
end
track:rec_enable_control():set_value(0, PBD.GroupControlDisposition.NoGroup)
assert(track:playlist():n_regions() == 1, "one take expected")
local region
for r in track:playlist():region_list():iter() do region = r end
local audio = region:to_audioregion()
report("region", region:position():samples() .. " " .. region:start():samples() .. " " .. region:length():samples() .. " " .. audio:n_channels())
for c = 0, audio:n_channels() - 1 do report("source", region:source(c):to_filesource():path()) end
audio:set_fade_in_active(false)
audio:set_fade_out_active(false)

bus:set_active(false, nil)
track:input():disconnect_all(nil)
local p = ARDOUR.LuaAPI.new_plugin(s, "$uid", ARDOUR.PluginType.VST3, "")
assert(not p:isnil(), "Ardour does not find the plug-in")
assert(track:add_processor_by_index(p, 0, nil, true) == 0, "plug-in not added")
local counter = ARDOUR.LuaAPI.new_luaproc(s, "Ovra Frame Counter")
assert(not counter:isnil(), "Ardour does not find the counter script")
assert(track:add_processor_by_index(counter, 0, nil, true) == 0, "counter not added")
local plugin = p:to_insert():plugin(0)
local pset = plugin:preset_by_label("$preset")
assert(pset and pset.valid, "no preset $preset")
assert(plugin:load_preset(pset), "preset not loaded")
report("program", "loaded")
for _, c in ipairs(dofile("$work/controls.lua")) do
  local _, t = plugin:get_parameter_descriptor(c[1], ARDOUR.ParameterDescriptor())
  local d = t[2]
  local v = d.lower + c[2] * (d.upper - d.lower)
  if d.integer_step or d.toggled then v = math.floor(v + 0.5) end
  assert(ARDOUR.LuaAPI.set_processor_param(p, c[1], v), "parameter " .. c[3] .. " refused")
  report("set", c[1] .. " " .. v)
end
s:locations():session_range_location():set_end(Temporal.timepos_t(region:length():samples() + $tail * $rate), false)
out:close()
-- The changes reach the processor, whose state the session keeps, in the
-- engine's next cycles: let it run before saving.
ARDOUR.LuaAPI.usleep(1000000)
s:save_state("", false, false, false, false, false)
close_session()
print("saved")
LUA

cat >"$work/export.lua" <<LUA
local backend = AudioEngine:set_backend("None (Dummy)", "", "")
backend:set_buffer_size($cycle)
local s = load_session("$work/session", "render")
assert(s, "session did not load")
assert(s:get_block_size() == $cycle, "cycle")
local out = io.open("$work/ardour.txt", "a")
local function report(key, value) out:write(key, " ", tostring(value), "\n") end
local track = s:route_by_name("Ovra")
local order = {}
for i = 0, 20 do
  local proc = track:nth_processor(i)
  if proc:isnil() then break end
  order[#order + 1] = proc:display_name()
end
report("processors", table.concat(order, ", "))
local p = track:nth_plugin(1)
local counter = track:nth_plugin(0)
report("latency", p:signal_latency() .. " " .. s:worst_latency_preroll())
local range = s:locations():session_range_location()
report("range", range:start():samples() .. " " .. range:_end():samples())
local export = s:simple_export()
assert(export:set_preset("5b0f3a52-4c1e-4d0e-9a57-0f7a3c2e9d11"), "no float WAV export preset")
export:set_folder("$work/export")
export:set_name("ardour")
assert(export:run_export(), "export failed")
local shm = counter:to_insert():plugin(0):to_luaproc():shmem()
report("counter", shm:atomic_get_int(0) .. " " .. shm:atomic_get_int(1) .. " " .. shm:atomic_get_int(2))
report("exported", "yes")
out:close()
close_session()
print("closed")
LUA

start=$(date +%s)
timeout -k 5 "$limit" "$lua" "$work/record.lua" >"$work/record.log" 2>&1 || { tail -n 20 "$work/record.log" >&2; exit 1; }
grep -q '^saved' "$work/record.log" || { tail -n 20 "$work/record.log" >&2; exit 1; }
echo "Ardour recorded the take and saved the session in $(( $(date +%s) - start )) s"
start=$(date +%s)
# Ardour 7.3's Lua session tool at times corrupts its heap around an export
# (see the LV2 proof): a run whose report is incomplete is tried again.
cp "$work/ardour.txt" "$work/recorded.txt"
for attempt in 1 2 3; do
  cp "$work/recorded.txt" "$work/ardour.txt"
  rm -rf "$work/export"
  status=0
  timeout -k 5 "$limit" "$lua" "$work/export.lua" >"$work/export.log" 2>&1 || status=$?
  if grep -q '^exported yes' "$work/ardour.txt"; then
    if [[ $status != 0 ]]; then
      echo "note: ardour7-lua ended with status $status after the export was complete:"
      grep -v 'Ignored format' "$work/export.log" | tail -n 2
    fi
    break
  fi
  tail -n 5 "$work/export.log" >&2
  echo "export run $attempt ended with status $status before it was complete" >&2
  [[ $attempt == 3 ]] && exit 1
done
echo "Ardour loaded the session and exported it in $(( $(date +%s) - start )) s"
cat "$work/ardour.txt"

read -r _ position offset length channels < <(grep '^region ' "$work/ardour.txt")
[[ $position == 0 && $offset == 0 && $channels == 2 ]] || { echo "unexpected take: $position $offset $channels" >&2; exit 1; }
read -r _ first last < <(grep '^range ' "$work/ardour.txt")
(( first == 0 && last == length + tail * rate )) || { echo "unexpected session range: $first $last" >&2; exit 1; }
mapfile -t sources < <(sed -n 's/^source //p' "$work/ardour.txt")
python3 "$lv2/ardour_wav.py" stereo "${sources[0]}" "${sources[1]}" "$work/take.wav"
python3 "$lv2/ardour_wav.py" check-signal "$work/take.wav" "$seconds" "$lead"

read -r _ found before _ < <(grep '^counter ' "$work/ardour.txt")
[[ $found == 1 ]] || { echo "the counter saw no sound" >&2; exit 1; }
sound=$(python3 "$lv2/ardour_wav.py" first-sound "$work/take.wav")
silence=$(( before - sound ))
echo "the plug-in ran $before frames before the take's first sound (frame $sound): $silence frames of silence before the take"
(( silence >= 0 )) || { echo "negative lead-in" >&2; exit 1; }
python3 "$lv2/ardour_wav.py" pad "$work/take.wav" "$work/in.wav" "$silence"

# The plug-in's state as the session keeps it: Ardour's VST3 state blob
# ("VST3", version, class id, the offset of a chunk list naming the
# component's and the controller's parts); the component's part is the
# program chunk ovra-render loads.
python3 - "$work/session/render.ardour" "$work/state.bin" <<'PY'
import base64, re, struct, sys
xml = open(sys.argv[1]).read()
m = re.search(r'type="vst3".*?<chunk>\s*([A-Za-z0-9+/=\s]+?)\s*</chunk>', xml, re.S)
assert m, 'no VST3 state in the session'
data = base64.b64decode(m.group(1))
assert data[:4] == b'VST3', 'not a VST3 state blob'
at = struct.unpack_from('<q', data, 40)[0]
assert data[at:at + 4] == b'List', 'no chunk list'
parts = {}
for k in range(struct.unpack_from('<i', data, at + 4)[0]):
    name, offset, size = struct.unpack_from('<4sqq', data, at + 8 + 20 * k)
    parts[name] = data[offset:offset + size]
assert b'Comp' in parts, 'no component state'
open(sys.argv[2], 'wb').write(parts[b'Comp'])
PY
"$render" --format vst3 --plugin "$bundle" --save-state "$work/defaults.bin" --in "$work/take.wav" --out "$work/defaults.wav" --tail 0 --quiet
# The program's values, from the VST 2.4 module (its program chunk is the
# same; the VST3 processor takes a program in its first block).
"$render" --preset "$preset" --save-state "$work/program.bin" --in "$work/take.wav" --out "$work/program.wav" --tail 0 --quiet
# Each parameter Ardour set is in that state, equal to the value Ardour
# reported (Ardour's controls are single floats); every other one is the
# program's own value, so the program did load.
python3 - "$work/state.bin" "$work/defaults.bin" "$work/program.bin" "$work/ardour.txt" <<'PY'
import struct, sys
def params(path):
    data = open(path, 'rb').read()
    assert data[:4] == b'tffp' and len(data) == 8 + 251 * 8, f'{path}: not a program chunk of 251 parameters'
    return struct.unpack_from('<251d', data, 8)
state, defaults, program = params(sys.argv[1]), params(sys.argv[2]), params(sys.argv[3])
wrong = []
set_ = set()
for line in open(sys.argv[4]):
    if line.startswith('set '):
        _, index, value = line.split()
        i, v = int(index), float(value)
        set_.add(i)
        if abs(state[i] - v) > 1e-6 * max(1.0, abs(v)):
            wrong.append(f'parameter {i}: set {v}, state {state[i]}, program {program[i]}')
for i in range(251):
    if i not in set_ and state[i] != program[i]:
        wrong.append(f'parameter {i}: state {state[i]}, program {program[i]}')
print(f'{sum(a != b for a, b in zip(state, defaults))} parameters in the saved state differ from the defaults, '
      f'{sum(a != b for a, b in zip(program, defaults))} in the program')
for w in wrong:
    print(w)
sys.exit(1 if wrong else 0)
PY

read -r _ latency _ < <(grep '^latency ' "$work/ardour.txt")
# The same take and state render through the VST3 bundle, announced Ardour's
# cycle as its largest block, and through the VST 2.4 module (its program
# chunk is the same), with the tempo of a new session. VST3 has no nominal
# block size, so the VST3 build processes in blocks of the smaller of the
# largest block and its default block, which is its latency; the VST 2.4
# module processes in blocks of the host's block, so it gets that latency
# as its block.
common=(--in "$work/in.wav" --load-state "$work/state.bin" --tempo 120 --tail "$tail" --quiet)
"$render" --format vst3 --plugin "$bundle" --out "$work/vst3.wav" --block "$cycle" "${common[@]}"
"$render" --out "$work/vst2.wav" --block "$latency" "${common[@]}"
echo "--- Ardour's export (plug-in latency $latency) against ovra-render --format vst3"
python3 "$lv2/wavtool.py" compare "$work/export/ardour.wav" "$work/vst3.wav" "$silence"
echo "--- Ardour's export against ovra-render of the VST 2.4 module"
python3 "$lv2/wavtool.py" compare "$work/export/ardour.wav" "$work/vst2.wav" "$silence"
