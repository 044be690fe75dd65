#!/usr/bin/env python3
"""Test signals and sample-exact comparison of 32-bit float WAV files, for the
LV2 proofs (standard library only).

  wavtool.py make OUT.wav SIGNAL_SECONDS PAD_FRAMES [RATE]
      stereo test signal: clicks, a chirp and noise bursts (different on the
      left and the right), then PAD_FRAMES of silence
  wavtool.py compare A.wav B.wav SHIFT
      A[t] must equal B[t + SHIFT] bit for bit wherever both exist
"""
import math
import struct
import sys


def write_wav(path, rate, left, right):
    frames = len(left)
    data = bytearray()
    for l, r in zip(left, right):
        data += struct.pack('<ff', l, r)
    fmt = struct.pack('<HHIIHH', 3, 2, rate, rate * 8, 8, 32)
    with open(path, 'wb') as f:
        f.write(b'RIFF' + struct.pack('<I', 4 + 8 + len(fmt) + 8 + len(data)) + b'WAVE')
        f.write(b'fmt ' + struct.pack('<I', len(fmt)) + fmt)
        f.write(b'data' + struct.pack('<I', len(data)) + bytes(data))
    return frames


def read_wav(path):
    with open(path, 'rb') as f:
        blob = f.read()
    if blob[:4] != b'RIFF' or blob[8:12] != b'WAVE':
        raise SystemExit(f'{path}: not a WAV file')
    pos, fmt, data = 12, None, None
    while pos + 8 <= len(blob):
        tag, size = blob[pos:pos + 4], struct.unpack('<I', blob[pos + 4:pos + 8])[0]
        body = blob[pos + 8:pos + 8 + size]
        if tag == b'fmt ':
            fmt = struct.unpack('<HHIIHH', body[:16])
        elif tag == b'data':
            data = body
        pos += 8 + size + (size & 1)
    if not fmt or data is None:
        raise SystemExit(f'{path}: no fmt or data chunk')
    tag, channels, rate, _, _, bits = fmt
    if tag not in (3, 0xFFFE) or bits != 32:
        raise SystemExit(f'{path}: not 32-bit float (format {tag}, {bits} bits)')
    count = len(data) // 4
    values = struct.unpack(f'<{count}f', data[:count * 4])
    return rate, [values[c::channels] for c in range(channels)]


def signal(seconds, rate=44100):
    """The test signal: clicks, noise bursts and a late chirp."""
    n = int(seconds * rate)
    left, right = [0.0] * n, [0.0] * n
    seed = 12345
    for i in range(n):
        seed = (seed * 1103515245 + 12345) & 0x7fffffff
        noise = seed / 0x7fffffff - 0.5
        t = i / rate
        burst = 0.4 * noise if (i // 4410) % 5 == 1 else 0.0
        chirp = 0.3 * math.sin(2 * math.pi * (200 + 400 * t) * t) if t > seconds / 2 else 0.0
        click = 0.9 if i % 11025 == 0 else 0.0
        left[i] = click + burst + chirp
        right[i] = 0.5 * burst - chirp + (0.7 if i % 7350 == 100 else 0.0)
    return left, right


def make(path, seconds, pad, rate=44100):
    left, right = signal(seconds, rate)
    left += [0.0] * pad
    right += [0.0] * pad
    write_wav(path, rate, left, right)


def compare(a_path, b_path, shift):
    rate_a, a = read_wav(a_path)
    rate_b, b = read_wav(b_path)
    if rate_a != rate_b or len(a) != len(b):
        raise SystemExit('rates or channel counts differ')
    frames = min(len(a[0]), len(b[0]) - shift)
    worst, differing, energy = 0.0, 0, 0.0
    for c in range(len(a)):
        for t in range(frames):
            x, y = a[c][t], b[c][t + shift]
            energy += x * x
            if struct.pack('<f', x) != struct.pack('<f', y):
                differing += 1
                worst = max(worst, abs(x - y))
    print(f'{frames} frames x {len(a)} channels compared (shift {shift}): '
          f'{differing} differ, largest difference {worst:g}, signal energy {energy:g}')
    if frames <= 0 or energy == 0.0:
        raise SystemExit('nothing to compare (silent or empty output)')
    return 1 if differing else 0


if __name__ == '__main__':
    if len(sys.argv) >= 5 and sys.argv[1] == 'make':
        make(sys.argv[2], float(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]) if len(sys.argv) > 5 else 44100)
    elif len(sys.argv) == 5 and sys.argv[1] == 'compare':
        sys.exit(compare(sys.argv[2], sys.argv[3], int(sys.argv[4])))
    else:
        sys.exit(__doc__)
