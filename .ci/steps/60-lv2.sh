#!/usr/bin/env bash
# The LV2 bundle in real LV2 tools: installed with cmake --install, validated
# with lv2_validate, listed by lv2ls and lv2info (251 controls, scale points,
# presets), and rendered by lv2apply (no host features, one frame per run)
# sample for sample as the VST 2.4 module renders through ovra-render.
# Uses the release build of scripts/test.sh (build/), building it when missing.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/setup.sh

source .ci/lib/install_bundle.sh
echo "bundle $bundle, plug-in $uri"

echo "--- lv2_validate"
lv2_validate "$bundle"/*.ttl 2>&1 | tee "$work/validate.txt" | tail -n 1
grep -q "^Found 0 errors" "$work/validate.txt"

export LV2_PATH="$prefix/lib/lv2"
echo "--- lv2ls"
lv2ls | tee "$work/ls.txt"
grep -qx "$uri" "$work/ls.txt"
grep -qx "$uri#mono" "$work/ls.txt"

echo "--- lv2info"
lv2info "$uri" >"$work/info.txt"
python3 - "$work/info.txt" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
ports = re.split(r'\n\tPort \d+:\n', text)[1:]
controls = [p for p in ports if 'lv2core#ControlPort' in p and 'lv2core#InputPort' in p]
scaled = [p for p in controls if 'Scale Points:' in p]
symbols = set(re.search(r'Symbol:\s+(\S+)', p).group(1) for p in ports)
presets = re.search(r'\tPresets: \n((?:\t +\S.*\n)+)', text)
preset_names = [l.strip() for l in presets.group(1).splitlines()] if presets else []
latency = re.search(r'Has latency:\s+yes, reported by port (\d+)', text)
print(f'{len(controls)} control inputs, {len(scaled)} with scale points, {len(symbols)} unique symbols '
      f'of {len(ports)} ports, {len(preset_names)} presets, latency port {latency.group(1) if latency else "none"}')
assert len(controls) == 251, 'expected 251 control inputs'
assert len(scaled) == 31, 'expected 31 menu parameters with scale points'
assert len(symbols) == len(ports), 'port symbols are not unique'
assert '"1/4D"' in text and '"Oversample' not in text and '"OS4"' in text, 'menu texts missing'
assert len(preset_names) == 110 and 'Default' in preset_names and '(2) Wide' in preset_names, 'presets missing'
assert latency, 'no latency port'
PY

echo "--- lv2apply against ovra-render"
# lv2apply passes no features and runs one frame at a time; it neither
# compensates the latency nor adds a tail, so the input carries its own
# silence and the comparison skips the 512 frames the plug-in reports.
python3 .ci/lib/wavtool.py make "$work/in.wav" 3 44612
settings=(
  "gain|Gain|-6" "swirl_percent|Swirl percent|42" "mix_percent|Mix percent|80" "tremolo|Tremolo|1.5"
  "binaural_mode|Binaural Mode|3" "src1_modulation_depth|Source 1 Modulation Depth|0.5"
  "src3_mute|Source 3 Mute|0" "src3_delay|Source 3 Delay|211" "src8_resonant_q|Source 8 Resonant Frequency [Q.]|0.75"
  "src8_distance_mode|Source 8 Distance Mode|3" "master_force_overdrive|Source * Force Overdrive|0.25"
)
lv2args=()
vstargs=()
for s in "${settings[@]}"; do
  IFS='|' read -r symbol name value <<<"$s"
  lv2args+=(-c "$symbol" "$value")
  vstargs+=(--param "$name=$value")
done
lv2apply -i "$work/in.wav" -o "$work/lv2.wav" "${lv2args[@]}" "$uri"
build/tools/render/ovra-render --in "$work/in.wav" --out "$work/vst.wav" --tail 0 --tempo 0 --quiet "${vstargs[@]}"
latency=$(build/tools/render/ovra-render --list --quiet | sed -n 's/.*latency \([0-9]*\) samples.*/\1/p')
python3 .ci/lib/wavtool.py compare "$work/vst.wav" "$work/lv2.wav" "$latency"

echo "--- ovra-render --format lv2 against the VST 2.4 module (tempo-synced sources, a preset)"
compare_render() {
  build/tools/render/ovra-render --in "$work/in.wav" --out "$work/vst-r.wav" --tail 1 --quiet "${vstargs[@]}" "$@"
  build/tools/render/ovra-render --format lv2 --plugin "$bundle" --in "$work/in.wav" --out "$work/lv2-r.wav" \
    --tail 1 --quiet "${vstargs[@]}" "$@"
  python3 .ci/lib/wavtool.py compare "$work/vst-r.wav" "$work/lv2-r.wav" 0
}
compare_render --tempo 100 --param "Source 1 Tempo Sync=1/4"
compare_render --preset "(2F) Wilderness"
echo "lv2 step passed"
