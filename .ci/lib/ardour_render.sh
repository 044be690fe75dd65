#!/usr/bin/env bash
# Ardour (headless: its Lua session tool, the dummy audio backend) renders
# audio through the LV2 plug-in, the VST 2.4 module or the VST3 bundle, from
# a session it saved, quit and loaded again, and the export must equal,
# sample for sample, what the VST 2.4 module renders through ovra-render
# from the same input with the same settings (for the VST 2.4 module in
# Ardour: with the values its session restores; for the VST3 bundle: with
# the state its session keeps, through the bundle too; see the end).
#
#   ardour_render.sh [--vst | --vst3] [--program-only] PLUGIN WORKDIR OVRA_RENDER
#
# PLUGIN is the LV2 plug-in's URI (LV2_PATH must reach the bundle), with
# --vst the VST 2.4 module (Ovra.so), with --vst3 an installed Ovra.vst3:
# Ardour's scanner (ardour-vst-scanner, ardour-vst3-scanner) indexes a copy
# of it in WORKDIR, where Ardour's plug-in cache stays. The program "(2F)
# Wilderness" is chosen as from Ardour's preset menu (for VST3: Ardour sets
# the program-change parameter, on the controller and for the processor);
# --program-only chooses the program and nothing else (otherwise a few
# parameters are set after it: LV2 and VST3).
#
# Ardour 7's Lua session tool has no audio import, so the input is recorded:
#  1. A bus runs a Lua DSP generator (ardour_signal.lua) that writes the test
#     signal of wavtool.py make while the session records; the bus feeds a
#     stereo track that records it. Ardour stores the take as two mono
#     32-bit float files, which must hold exactly that signal.
#  2. The plug-in (a preset and a few controls set) goes on the track and the
#     session is saved; loaded again, the take plays (its 64-frame fades
#     switched off) through the plug-in, and the session's own export writes
#     the master bus to a 32-bit float WAV: no normalising, no dither, the
#     session rate; Ardour compensates the plug-in's latency.
#  3. ovra-render renders the recorded take through the VST 2.4 module (and
#     for --vst3 through the bundle).
#
# The plug-in's output depends on more than its input: it processes in
# blocks of the host's cycle (8192 frames here, hence 8192 frames of
# latency), its modulation runs from its activation, a
# denormal guard of alternating sign leaves traces in its state while it
# runs on silence, and a reset clears its buffers but keeps their indices.
# Ardour runs a plug-in all the time (on silence while the transport is
# stopped), and it runs a new LV2 instance for one engine cycle to read its
# latency, twice while a session loads. So the engine's cycles are 8192
# frames long (those two runs are two whole blocks), and in the loaded
# session a Lua frame counter (ardour_counter.lua) straight before the
# plug-in runs the same cycles as the plug-in: ovra-render gets as many
# frames of silence before the take as the plug-in ran before the take's
# first sound, and its output is compared from there on.
set -euo pipefail
format=lv2
program_only=0
while [[ ${1:-} == --* ]]; do
  case $1 in
    --vst) format=vst ;;
    --vst3) format=vst3 ;;
    --program-only) program_only=1 ;;
    *) echo "unknown option $1" >&2; exit 1 ;;
  esac
  shift
done
plugin=$1
work=$2
render=$3
here=$(cd "$(dirname "$0")" && pwd)
lua=$(command -v ardour7-lua || command -v ardour8-lua || true)
[[ -n $lua ]] || { echo "no Ardour Lua session tool (ardour7-lua)" >&2; exit 1; }
limit=120          # seconds any one Ardour run may take

rate=44100
seconds=3          # the test signal
lead=8820          # silence the generator writes before it (0.2 s)
record=3.5         # seconds recorded
tail=2             # seconds exported after the take
cycle=8192         # frames per engine cycle
preset="(2F) Wilderness"
# Controls set after the preset, LV2: symbol|name|LV2 value[|ovra-render value].
settings=(
  "gain|Gain|-3" "mix_percent|Mix percent|70" "tremolo|Tremolo|1.5"
  "src1_modulation_depth|Source 1 Modulation Depth|0.5" "src1_tempo_sync|Source 1 Tempo Sync|4|1/4"
  "src3_mute|Source 3 Mute|0" "src3_delay|Source 3 Delay|211" "master_force_overdrive|Source * Force Overdrive|0.25"
)
# VST3: name|fraction of the range Ardour reports (stepped ones rounded to a
# whole step); ovra-render takes the state the session keeps.
vst3_settings=(
  "Gain|0.7" "Mix percent|0.7" "Tremolo|0.075" "Source 1 Modulation Depth|0.5"
  "Source 1 Tempo Sync|0.25" "Source 3 Mute|0" "Source 3 Delay|0.2" "Source * Force Overdrive|0.25"
  "Source 1 Azimuth|0.3" "Source 2 Distance|0.6" "Swirl percent|0.4" "Source 1 Feedback Strength|0.3"
)
if (( program_only )); then
  settings=()
  vst3_settings=()
elif [[ $format == vst ]]; then
  echo "the VST 2.4 run sets the program only (--program-only)" >&2; exit 1
fi

# Ardour reads its scripts and export formats from its configuration
# folder: a private one holds the two DSP scripts and a preset for the
# float WAV format Ardour ships ("BWAV 32float Export": no normalising, no
# dither, the session rate).
config="$work/config"
mkdir -p "$config/ardour7/scripts" "$config/ardour7/export"
cp "$here/ardour_signal.lua" "$here/ardour_counter.lua" "$config/ardour7/scripts/"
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

# Ardour's plug-in cache: in WORKDIR, like its configuration.
export XDG_CACHE_HOME="$work/cache"
if [[ $format == vst ]]; then
  source "$here/ardour_vst_scan.sh" "$plugin" "$work/vst"
  id=$vst_id
  type=LXVST
elif [[ $format == vst3 ]]; then
  source "$here/ardour_vst3_scan.sh" "$plugin" "$work/home"
  echo "scanned: class $vst3_uid"
  id=$vst3_uid
  type=VST3
else
  id=$plugin
  type=LV2
fi

# The controls to set as Lua rows {index, value, name}: LV2 values at the
# control's port index (Ardour numbers a plug-in's control ports, outputs
# too, in port order); VST3 fractions of the range at the parameter id (the
# parameter index, as ovra-render lists them).
if [[ $format == vst3 ]]; then
  printf '%s\n' "${vst3_settings[@]}" >"$work/settings.txt"
  "$render" --format vst3 --plugin "$plugin" --list --json >"$work/list.json"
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
  set_lua='local _, t = plugin:get_parameter_descriptor(c[1], ARDOUR.ParameterDescriptor())
  local d = t[2]
  local v = d.lower + c[2] * (d.upper - d.lower)
  if d.integer_step or d.toggled then v = math.floor(v + 0.5) end'
else
  printf '%s\n' "${settings[@]}" >"$work/settings.txt"
  if (( ${#settings[@]} )); then
    lv2info "$id" >"$work/info.txt"
  else
    : >"$work/info.txt"
  fi
  python3 - "$work/info.txt" "$work/settings.txt" "$work/controls.lua" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
controls = [re.search(r'Symbol:\s+(\S+)', p).group(1)
            for p in re.split(r'\n\tPort \d+:\n', text)[1:] if 'lv2core#ControlPort' in p]
rows = []
for line in open(sys.argv[2]).read().split('\n'):
    if line:
        symbol, _, value = line.split('|')[:3]
        rows.append(f'{{{controls.index(symbol)}, {float(value)!r}, "{symbol}"}}')
open(sys.argv[3], 'w').write('return {' + ', '.join(rows) + '}\n')
PY
  set_lua='local v = c[2]'
fi

# First run: record the take, add the counter and the plug-in, save.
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
-- Disarming reaches the track, and moves its meter back behind the fader,
-- in the engine's next cycles: the session is saved only after that, so it
-- always loads as the same disarmed track.
local function disarmed()
  local meter, fader
  for i = 0, 20 do
    local proc = track:nth_processor(i)
    if proc:isnil() then break end
    if proc:display_name() == "Meter" then meter = i end
    if proc:display_name() == "Fader" then fader = i end
  end
  return track:rec_enable_control():get_value() == 0 and meter and fader and meter > fader
end
waited = 0
while not disarmed() do
  ARDOUR.LuaAPI.usleep(10000); waited = waited + 1
  assert(waited < 1000, "the track stays armed")
end
assert(track:playlist():n_regions() == 1, "one take expected")
local region
for r in track:playlist():region_list():iter() do region = r end
local audio = region:to_audioregion()
report("region", region:position():samples() .. " " .. region:start():samples() .. " " .. region:length():samples() .. " " .. audio:n_channels())
for c = 0, audio:n_channels() - 1 do report("source", region:source(c):to_filesource():path()) end
-- Regions fade in and out over 64 frames by default.
audio:set_fade_in_active(false)
audio:set_fade_out_active(false)

-- The generator is done; the counter and the plug-in join the track.
bus:set_active(false, nil)
track:input():disconnect_all(nil)
local p = ARDOUR.LuaAPI.new_plugin(s, "$id", ARDOUR.PluginType.$type, "")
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
  $set_lua
  assert(ARDOUR.LuaAPI.set_processor_param(p, c[1], v), "control " .. c[3] .. " refused")
  report("set", c[1] .. " " .. v)
end
-- The session ends after the take and the tail.
s:locations():session_range_location():set_end(Temporal.timepos_t(region:length():samples() + $tail * $rate), false)
out:close()
-- The changes reach a VST3 processor, whose state the session keeps, in
-- the engine's next cycles: let it run before saving.
ARDOUR.LuaAPI.usleep(1000000)
s:save_state("", false, false, false, false, false)
close_session()
print("saved")
LUA

# Second run: load the session and export it. Loading instantiates the
# plug-in and the counter afresh, and they run in the same cycles from then on.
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
assert(track:rec_enable_control():get_value() == 0, "the track loaded armed")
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
XDG_CONFIG_HOME="$config" timeout -k 5 "$limit" "$lua" "$work/record.lua" >"$work/record.log" 2>&1 || { tail -n 20 "$work/record.log" >&2; exit 1; }
grep -q '^saved' "$work/record.log" || { tail -n 20 "$work/record.log" >&2; exit 1; }
echo "Ardour recorded the take and saved the session in $(( $(date +%s) - start )) s"
start=$(date +%s)
# Ardour 7.3's Lua session tool at times corrupts its heap around an export
# (also with an empty session and no plug-in; the process aborts as it
# closes the session). A run that wrote its report completely has exported;
# one that did not is tried again.
cp "$work/ardour.txt" "$work/recorded.txt"
for attempt in 1 2 3; do
  cp "$work/recorded.txt" "$work/ardour.txt"
  rm -rf "$work/export"
  status=0
  XDG_CONFIG_HOME="$config" timeout -k 5 "$limit" "$lua" "$work/export.lua" >"$work/export.log" 2>&1 || status=$?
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

grep -q '^processors .*Fader, Meter, main outs$' "$work/ardour.txt" || { echo "the track loaded with its meter elsewhere" >&2; exit 1; }
read -r _ position offset length channels < <(grep '^region ' "$work/ardour.txt")
[[ $position == 0 && $offset == 0 && $channels == 2 ]] || { echo "unexpected take: $position $offset $channels" >&2; exit 1; }
read -r _ first last < <(grep '^range ' "$work/ardour.txt")
(( first == 0 && last == length + tail * rate )) || { echo "unexpected session range: $first $last" >&2; exit 1; }
mapfile -t sources < <(sed -n 's/^source //p' "$work/ardour.txt")
python3 "$here/ardour_wav.py" stereo "${sources[0]}" "${sources[1]}" "$work/take.wav"
python3 "$here/ardour_wav.py" check-signal "$work/take.wav" "$seconds" "$lead"

read -r _ found before _ < <(grep '^counter ' "$work/ardour.txt")
[[ $found == 1 ]] || { echo "the counter saw no sound" >&2; exit 1; }
sound=$(python3 "$here/ardour_wav.py" first-sound "$work/take.wav")
silence=$(( before - sound ))
echo "the plug-in ran $before frames before the take's first sound (frame $sound): $silence frames of silence before the take"
(( silence >= 0 )) || { echo "negative lead-in" >&2; exit 1; }
python3 "$here/ardour_wav.py" pad "$work/take.wav" "$work/in.wav" "$silence"

if [[ $format == vst3 ]]; then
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
"$render" --format vst3 --plugin "$plugin" --save-state "$work/defaults.bin" --in "$work/take.wav" --out "$work/defaults.wav" --tail 0 --quiet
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
"$render" --format vst3 --plugin "$plugin" --out "$work/vst3.wav" --block "$cycle" "${common[@]}"
"$render" --out "$work/vst2.wav" --block "$latency" "${common[@]}"
echo "--- Ardour's export (plug-in latency $latency) against ovra-render --format vst3"
python3 "$here/wavtool.py" compare "$work/export/ardour.wav" "$work/vst3.wav" "$silence"
echo "--- Ardour's export against ovra-render of the VST 2.4 module"
python3 "$here/wavtool.py" compare "$work/export/ardour.wav" "$work/vst2.wav" "$silence"
exit 0
fi

renderargs=(--preset "$preset")
for s in "${settings[@]}"; do
  IFS='|' read -r _ name value text <<<"$s"
  renderargs+=(--param "$name=${text:-$value}")
done
read -r _ latency _ < <(grep '^latency ' "$work/ardour.txt")
# The plug-in processes in the host's block (Ardour's cycle; its latency);
# ovra-render gives it that block, and the tempo of a new session.
"$render" --in "$work/in.wav" --out "$work/vst.wav" --block "$latency" --tempo 120 --tail "$tail" --quiet "${renderargs[@]}"
if [[ $format == vst ]] && grep -q '<parameters param-0=' "$work/session/render.ardour"; then
  # Ardour keeps a VST 2.4 plug-in without program chunks as its 251
  # parameters, each the 32-bit float getParameter gives (0 ... 1), and
  # restores them into a fresh instance through setParameter, which takes
  # each float for the shortest decimal that gives it (the value in place
  # when that gives it). Preset values closer together than such a float's
  # resolution can come back as a neighbour (how many did is reported). The
  # export must equal the program's own render sample for sample, as for
  # LV2; and the values the plug-in takes, worked out here from the session
  # the same way, go to ovra-render as well: the export must equal that
  # render too.
  "$render" --list --json >"$work/parameters.json"
  "$render" --save-state "$work/fresh.bin" --in "$work/in.wav" --out "$work/fresh.wav" --tail 0 --quiet
  "$render" --preset "$preset" --save-state "$work/program.bin" --in "$work/in.wav" --out "$work/program.wav" --tail 0 --quiet
  python3 - "$work/parameters.json" "$work/session/render.ardour" "$work/fresh.bin" "$work/program.bin" \
    >"$work/restored.txt" <<'PY'
import json, math, re, struct, sys
params = json.load(open(sys.argv[1]))['parameters']
saved = {int(i): float(v) for i, v in re.findall(r'param-(\d+)="([^"]*)"', open(sys.argv[2]).read())}
assert sorted(saved) == list(range(len(params))), 'the session does not hold every parameter'
def plain(path):
    data = open(path, 'rb').read()
    assert data[:4] == b'tffp'
    return struct.unpack_from(f'<{len(params)}d', data, 8)
fresh, program = plain(sys.argv[3]), plain(sys.argv[4])
f32 = lambda x: struct.unpack('<f', struct.pack('<f', x))[0]
moved = 0
for i, p in enumerate(params):
    if 'menu' in p or p['unit'] == 'On/Off':
        continue
    lo, hi, n = p['min'], p['max'], f32(saved[i])
    norm = lambda c: f32((min(max(c, lo), hi) - lo) / (hi - lo))
    v = lo + n * (hi - lo)
    value = v
    if norm(fresh[i]) == n:
        value = fresh[i]
    else:
        for k in range(8):
            scale = 10.0 ** k
            c = math.copysign(math.floor(abs(v * scale) + 0.5), v) / scale
            if lo <= c <= hi and norm(c) == n:
                value = c
                break
    moved += value != program[i]
    print(f"#{i}={value:.17g}")
print(f'{moved} continuous values restored differ from the program', file=sys.stderr)
PY
  restored=()
  while read -r assignment; do restored+=(--param "$assignment"); done <"$work/restored.txt"
  echo "--- Ardour's export against the program's own render"
  python3 "$here/wavtool.py" compare "$work/export/ardour.wav" "$work/vst.wav" "$silence"
  "$render" --in "$work/in.wav" --out "$work/vst.wav" --block "$latency" --tempo 120 --tail "$tail" --quiet \
    "${renderargs[@]}" "${restored[@]}"
  echo "--- Ardour's export against ovra-render with the $(wc -l <"$work/restored.txt") continuous values the session restores"
else
  echo "--- Ardour's export against ovra-render"
fi
python3 "$here/wavtool.py" compare "$work/export/ardour.wav" "$work/vst.wav" "$silence"
