#!/usr/bin/env python3
"""Compares the samples of two WAV files bit for bit (header chunks may differ).

Usage: windows_compare.py REFERENCE.wav OTHER.wav
Exit 0 when the format and every sample are identical; otherwise prints where
they first differ and by how much, and exits 1.
"""
import struct
import sys


def read_wav(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise SystemExit(f"{path}: not a WAV file")
    pos, fmt, samples = 12, None, None
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        body = data[pos + 8:pos + 8 + size]
        if tag == b"fmt ":
            tag_id, channels, rate = struct.unpack_from("<HHI", body, 0)
            bits = struct.unpack_from("<H", body, 14)[0]
            fmt = (tag_id, channels, rate, bits)
        elif tag == b"data":
            samples = body
        pos += 8 + size + (size & 1)
    if fmt is None or samples is None:
        raise SystemExit(f"{path}: no format or data chunk")
    return fmt, samples


def main():
    ref_path, other_path = sys.argv[1], sys.argv[2]
    ref_fmt, ref = read_wav(ref_path)
    other_fmt, other = read_wav(other_path)
    name = other_path.rsplit("/", 1)[-1]
    if ref_fmt != other_fmt:
        print(f"{name}: format {other_fmt} differs from {ref_fmt}")
        return 1
    if ref == other:
        print(f"{name}: identical ({len(ref) // 4} samples)")
        return 0
    if ref_fmt[0] != 3 or ref_fmt[3] != 32:
        print(f"{name}: data differs")
        return 1
    count = min(len(ref), len(other)) // 4
    a = struct.unpack_from(f"<{count}f", ref)
    b = struct.unpack_from(f"<{count}f", other)
    diffs = [i for i in range(count) if struct.pack("<f", a[i]) != struct.pack("<f", b[i])]
    channels = ref_fmt[1]
    first = diffs[0] if diffs else count
    worst = max((abs(a[i] - b[i]) for i in diffs), default=0.0)
    print(f"{name}: {len(diffs)} of {count} samples differ"
          f"{'' if len(ref) == len(other) else f', lengths {len(ref) // 4} vs {len(other) // 4}'}; "
          f"first at frame {first // channels} (channel {first % channels}): {a[first] if diffs else ''} vs "
          f"{b[first] if diffs else ''}; largest difference {worst:.3g}")
    return 1


if __name__ == "__main__":
    sys.exit(main())
