#!/usr/bin/env bash
# Runs inside an X server (xvfb-run): jalv.gtk3 opens the Ovra editor
# embedded in its window, a click on the master source's Mute switch changes
# the parameter, and jalv's own saved state shows the host saw the change.
#
#   jalv_click.sh PLUGIN_URI WORKDIR      (LV2_PATH must reach the bundle)
set -euo pipefail
uri=$1
work=$2
export JACK_DEFAULT_SERVER="ovra-lv2-$$"

cleanup() {
  [[ -n ${jalv:-} ]] && kill "$jalv" 2>/dev/null || true
  [[ -n ${jack:-} ]] && kill "$jack" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT

# Polls a command for up to 20 seconds.
until_ok() {
  for _ in $(seq 100); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.2
  done
  echo "timed out waiting for: $*" >&2
  return 1
}
editor_window() { xwininfo -root -tree | awk '/ 400x600\+/{print $1; exit}'; }
has_editor() { [[ -n $(editor_window) ]]; }

jackd --no-realtime -d dummy -r 44100 -p 512 >"$work/jack.log" 2>&1 &
jack=$!
until_ok jack_wait -c 2>/dev/null || sleep 2

jalv.gtk3 "$uri" >"$work/jalv.log" 2>&1 &
jalv=$!
until_ok has_editor
sleep 3  # jalv finishes setting up its window
top=$(xdotool search --name '^Ovra$' | head -n 1)
child=$(editor_window)
echo "editor window $child (400 x 600) inside jalv's window $top"

# The master source's Mute switch (the panel shows source "*" at first).
xdotool mousemove --window "$child" 258 468 click 1
sleep 1

# jalv's File > Save (Ctrl+S) writes the control ports it holds. Its file
# dialog is driven by keys, which a loaded machine can outrun: up to three tries.
save_state() {
  xdotool mousemove --window "$top" 200 10
  xdotool key ctrl+s
  until_ok xdotool search --name '^Save State$' || return 1
  local dialog
  dialog=$(xdotool search --name '^Save State$' | head -n 1)
  sleep 3  # until the dialog's name entry has taken the focus
  # Keys go to the window under the pointer (no window manager here).
  xdotool mousemove --window "$dialog" 500 400
  sleep 0.5
  xdotool type --delay 30 "$work/saved"
  sleep 1  # the chooser completes what was typed before it takes Return
  xdotool key Return
  for _ in $(seq 50); do
    [[ -f $work/saved/state.ttl ]] && return 0
    sleep 0.2
  done
  xdotool search --name '^Save State$' >/dev/null 2>&1 && xdotool key Escape
  sleep 1
  return 1
}
saved=0
for attempt in 1 2 3; do
  if save_state; then saved=1; break; fi
  echo "saving through jalv's dialog: try $attempt failed" >&2
done
[[ $saved == 1 ]] || { echo "jalv saved no state" >&2; exit 1; }
sleep 1  # the file is complete

python3 - "$work/saved/state.ttl" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
values = dict(re.findall(r'lv2:symbol "(\w+)" ;\s*pset:value ([-\d.e]+)', text))
print(f'jalv saved {len(values)} control values; master_mute = {values.get("master_mute")}')
assert len(values) == 251, 'jalv did not save every control'
assert float(values['master_mute']) == 1.0, 'the click did not reach the host'
assert float(values['src1_mute']) == 0.0 and float(values['mix_percent']) == 100.0
PY
