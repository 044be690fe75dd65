#!/usr/bin/env python3
"""Helpers for the Ardour render proof, on top of wavtool.py (standard
library only).

  ardour_wav.py stereo LEFT.wav RIGHT.wav OUT.wav
      joins two mono files (Ardour records each channel to its own file)
  ardour_wav.py pad IN.wav OUT.wav FRAMES
      OUT is FRAMES of silence, then IN
  ardour_wav.py check-signal IN.wav SIGNAL_SECONDS LEAD_FRAMES
      IN must hold at least LEAD_FRAMES of silence, then the signal of
      wavtool.py make bit for bit (its first frame is a click), and nothing
      but silence after it
  ardour_wav.py first-sound IN.wav
      prints the index of the first frame that is not silent
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wavtool  # noqa: E402


def signal(seconds, rate):
    """The signal wavtool.py make writes before its padding."""
    return wavtool.signal(seconds, rate)


def stereo(left_path, right_path, out_path):
    rate_l, left = wavtool.read_wav(left_path)
    rate_r, right = wavtool.read_wav(right_path)
    if rate_l != rate_r or len(left) != 1 or len(right) != 1 or len(left[0]) != len(right[0]):
        raise SystemExit('the two files are not mono files of one rate and length')
    wavtool.write_wav(out_path, rate_l, left[0], right[0])


def pad(in_path, out_path, frames):
    rate, channels = wavtool.read_wav(in_path)
    if len(channels) != 2:
        raise SystemExit(f'{in_path}: not stereo')
    wavtool.write_wav(out_path, rate, [0.0] * frames + list(channels[0]), [0.0] * frames + list(channels[1]))


def check_signal(path, seconds, lead):
    rate, channels = wavtool.read_wav(path)
    if len(channels) != 2:
        raise SystemExit(f'{path}: not stereo')
    start = first_sound(path)
    f32 = lambda x: struct.pack('<f', x)
    differing = 0
    for got, ref in zip(channels, signal(seconds, rate)):
        if len(got) < start + len(ref):
            raise SystemExit(f'{path}: {len(got)} frames, the signal does not fit after frame {start}')
        expected = [0.0] * start + ref + [0.0] * (len(got) - start - len(ref))
        differing += sum(1 for x, y in zip(got, expected) if f32(x) != f32(y))
    print(f'take of {len(channels[0])} frames: silence, from frame {start} the {seconds:g} s test signal, '
          f'silence; {differing} samples differ from wavtool.py make')
    if start < lead:
        raise SystemExit(f'the signal starts before the generator\'s {lead} frames of lead-in')
    return 1 if differing else 0


def first_sound(path):
    _, channels = wavtool.read_wav(path)
    for t, frame in enumerate(zip(*channels)):
        if any(x != 0.0 for x in frame):
            return t
    raise SystemExit(f'{path}: silent')


if __name__ == '__main__':
    if len(sys.argv) == 5 and sys.argv[1] == 'stereo':
        stereo(sys.argv[2], sys.argv[3], sys.argv[4])
    elif len(sys.argv) == 5 and sys.argv[1] == 'pad':
        pad(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    elif len(sys.argv) == 5 and sys.argv[1] == 'check-signal':
        sys.exit(check_signal(sys.argv[2], float(sys.argv[3]), int(sys.argv[4])))
    elif len(sys.argv) == 3 and sys.argv[1] == 'first-sound':
        print(first_sound(sys.argv[2]))
    else:
        sys.exit(__doc__)
