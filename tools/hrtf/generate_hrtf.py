#!/usr/bin/env python3
"""Generates the compiled-in HRTF table (src/binaural/HRTFTable.cpp).

Source data: the KEMAR head-related impulse responses measured by Bill Gardner
and Keith Martin, MIT Media Lab, 1994, in the SOFA file
MIT_KEMAR_normal_pinna.sofa shipped by Debian's libmysofa1 package.

Recipe, step by step:
  1. Grid: the 10242 vertices of an icosahedron (corners at the cyclic
     permutations of (0, +-1, +-golden ratio)) subdivided five times, every level
     projected back onto the unit sphere.
  2. Axes: our +y is the listener's right and ear 0 is the left ear. The SOFA
     file has +y to the left, so ear 0 is the receiver at +y and our azimuth is
     minus the SOFA azimuth.
  3. The left-ear responses are resampled 44.1 -> 48 kHz (polyphase 160/147).
  4. Magnitude spectra are interpolated over the sphere: barycentric weights
     inside the spherical Delaunay triangle (convex hull) of the measured
     directions, with a synthetic pole below (the RMS of the lowest ring, -40
     degrees) filling the unmeasured bottom cap.
  5. Diffuse-field equalisation: every magnitude is divided by the RMS over all
     grid directions, smoothed over two octaves (it removes the loudspeaker and
     ear-canal colouring common to all directions, not the directional detail);
     above 19.5 kHz (no measured content) the magnitude is held at its 19.5 kHz
     value.
  6. Near field: a rigid-sphere head model (radius 0.09 m) gives the distance
     variation from the measurement distance (1.4 m) to 0.16 m for the angle
     between the source and the ear, applied to the far-field magnitude.
  7. Minimum phase (folded real cepstrum), truncated to 16 taps, so every
     response starts at tap 0.
  8. Absolute levels: one scale for all far-field records so that straight
     ahead has L2 norm 1.36, one scale for all near-field records so that the
     ear's own side has norm 39.
  9. far1/near1 hold the mirror image of ear 0, delay0/delay1 the spherical-head
     delays; the plug-in recomputes both at load.

Output is deterministic: running this twice gives the same bytes.
Usage: generate_hrtf.py [--sofa FILE] [--out FILE]
"""

import argparse
import math
import os
import subprocess
import sys
import time

import netCDF4
import numpy as np
from scipy.signal import resample_poly
from scipy.spatial import ConvexHull
from scipy.special import spherical_jn, spherical_yn, eval_legendre

SAMPLE_RATE = 48000
TAPS = 16
SUBDIVISIONS = 5
FFT_SIZE = 1024
BAND_EDGE_HZ = 19500.0
HEAD_RADIUS = 0.09
SPEED_OF_SOUND = 340.29
FAR_DISTANCE = 1.4          # measurement distance of the data set
NEAR_DISTANCE = 0.16        # "at the head"
FRONT_NORM = 1.36
NEAR_OWN_SIDE_NORM = 39.0
DIFFUSE_SMOOTHING_OCTAVES = 2.0
MAGNITUDE_FLOOR = 1e-3      # -60 dB below the equalised average

SOFA_NAME = "MIT_KEMAR_normal_pinna.sofa"
SOFA_PACKAGE = "libmysofa1"


def find_sofa():
    """The data file as installed by the Debian package, or None."""
    try:
        listing = subprocess.run(["dpkg", "-L", SOFA_PACKAGE], capture_output=True, text=True, check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return None
    for line in listing.splitlines():
        if line.endswith("/" + SOFA_NAME) and os.path.isfile(line):
            return line
    return None


def icosphere(levels):
    """Unit vectors of the subdivided icosahedron and its edges (vertex pairs)."""
    g = (1.0 + math.sqrt(5.0)) / 2.0
    verts = []
    for a in (-1.0, 1.0):
        for b in (-g, g):
            verts += [(0.0, a, b), (a, b, 0.0), (b, 0.0, a)]
    verts = [np.array(v) / np.linalg.norm(v) for v in verts]
    hull = ConvexHull(np.array(verts))
    faces = [tuple(int(i) for i in f) for f in hull.simplices]
    for _ in range(levels):
        cache = {}

        def midpoint(i, j):
            key = (min(i, j), max(i, j))
            if key not in cache:
                m = verts[i] + verts[j]
                cache[key] = len(verts)
                verts.append(m / math.sqrt(float(m @ m)))
            return cache[key]

        new_faces = []
        for a, b, c in faces:
            ab, bc, ca = midpoint(a, b), midpoint(b, c), midpoint(c, a)
            new_faces += [(a, ab, ca), (b, bc, ab), (c, ca, bc), (ab, bc, ca)]
        faces = new_faces
    points = np.array(verts)
    points[points == 0.0] = 0.0  # no negative zeros: azimuth stays in (-pi, pi]
    edges = set()
    for a, b, c in faces:
        for i, j in ((a, b), (b, c), (c, a)):
            edges.add((min(i, j), max(i, j)))
    return points, np.array(sorted(edges))


def load_left_ear(path):
    data = netCDF4.Dataset(path)
    rate = float(np.array(data["Data.SamplingRate"][:]).ravel()[0])
    receivers = np.array(data["ReceiverPosition"][:]).reshape(-1, 3)
    left = int(np.argmax(receivers[:, 1]))  # SOFA: +y is the listener's left
    positions = np.array(data["SourcePosition"][:])
    irs = np.array(data["Data.IR"][:, left, :], dtype=np.float64)
    data.close()
    az = np.radians(positions[:, 0])
    el = np.radians(positions[:, 1])
    # Our azimuth runs the other way (+y is the right).
    dirs = np.stack([np.cos(el) * np.cos(-az), np.cos(el) * np.sin(-az), np.sin(el)], axis=1)
    return rate, dirs, positions[:, 1], irs


def barycentric_weights(nodes, queries):
    """For each query: indices of the three nodes of the enclosing hull facet and
    the normalised barycentric weights (gnomonic projection onto the facet)."""
    hull = ConvexHull(nodes)
    tri = hull.simplices
    inv = np.linalg.inv(np.transpose(nodes[tri], (0, 2, 1)))  # columns = corners
    idx = np.zeros((len(queries), 3), dtype=np.int64)
    w = np.zeros((len(queries), 3))
    for start in range(0, len(queries), 512):
        q = queries[start:start + 512]
        coef = np.einsum("fij,qj->qfi", inv, q)
        score = coef.min(axis=2)
        best = np.argmax(score, axis=1)
        c = coef[np.arange(len(q)), best]
        c = np.maximum(c, 0.0)
        idx[start:start + len(q)] = tri[best]
        w[start:start + len(q)] = c / c.sum(axis=1, keepdims=True)
    return idx, w


def sphere_response(rho, mu, cos_angles):
    """|H| of a rigid sphere for a point source at rho head radii, at normalised
    frequencies mu = k*a, relative to the free field at the centre."""
    out = np.zeros((len(cos_angles), len(mu)))
    for k, m_u in enumerate(mu):
        terms = int(m_u) + 50
        m = np.arange(terms)
        h = spherical_jn(m, m_u * rho) - 1j * spherical_yn(m, m_u * rho)
        dh = spherical_jn(m, m_u, derivative=True) - 1j * spherical_yn(m, m_u, derivative=True)
        coef = (2 * m + 1) * h / dh
        legendre = eval_legendre(m[None, :], cos_angles[:, None])
        out[:, k] = np.abs((rho / m_u) * (legendre @ coef))
    return out


def smoothed_diffuse_field(mags, freqs):
    """RMS magnitude over all directions, smoothed over a band of
    DIFFUSE_SMOOTHING_OCTAVES around every frequency (power average)."""
    power = (mags ** 2).mean(axis=0)
    out = np.empty_like(power)
    half = 2.0 ** (DIFFUSE_SMOOTHING_OCTAVES / 2.0)
    for k, f in enumerate(freqs):
        centre = max(f, 50.0)
        band = (freqs >= centre / half) & (freqs <= centre * half)
        band[k] = True
        out[k] = math.sqrt(float(power[band].mean()))
    return out


def distance_variation(freqs, cos_angles):
    """Near/far magnitude ratio of the rigid-sphere model, including the 1/r gain."""
    f = np.maximum(freqs, 20.0)
    mu = 2.0 * math.pi * f * HEAD_RADIUS / SPEED_OF_SOUND
    grid = np.linspace(-1.0, 1.0, 721)
    near = sphere_response(NEAR_DISTANCE / HEAD_RADIUS, mu, grid)
    far = sphere_response(FAR_DISTANCE / HEAD_RADIUS, mu, grid)
    ratio = near / far * (FAR_DISTANCE / NEAR_DISTANCE)
    pos = (cos_angles + 1.0) / 2.0 * (len(grid) - 1)
    i0 = np.clip(np.floor(pos).astype(int), 0, len(grid) - 2)
    t = (pos - i0)[:, None]
    return ratio[i0] * (1.0 - t) + ratio[i0 + 1] * t


def minimum_phase(magnitude, taps):
    """Minimum-phase impulse responses (first `taps` samples) of magnitude rows."""
    n = 2 * (magnitude.shape[1] - 1)
    cep = np.fft.irfft(np.log(np.maximum(magnitude, MAGNITUDE_FLOOR)), n, axis=1)
    fold = np.zeros(n)
    fold[0] = 1.0
    fold[1:n // 2] = 2.0
    fold[n // 2] = 1.0
    spectrum = np.exp(np.fft.rfft(cep * fold, axis=1))
    return np.fft.irfft(spectrum, n, axis=1)[:, :taps]


def ear_delays(polar, azimuth, rate):
    """Spherical-head ear delays in samples (the same formula the plug-in uses)."""
    lam = np.maximum(-np.pi - np.minimum(azimuth, np.pi - azimuth), np.minimum(azimuth, np.pi - azimuth))
    f = HEAD_RADIUS * lam * np.sin(polar) / SPEED_OF_SOUND
    g = -HEAD_RADIUS * np.sin(lam) * np.sin(polar) / SPEED_OF_SOUND
    near = np.abs(g) * rate
    spread = (f - g) * rate
    d0 = np.where(f >= g, near + spread, near)
    d1 = np.where(f >= g, near, near - spread)
    return d0, d1


def format_floats(values):
    out = []
    for v in np.asarray(values, dtype=np.float32):
        s = str(v)  # shortest text that reads back as the same float
        if s.startswith("0."):
            s = s[1:]
        elif s.startswith("-0."):
            s = "-" + s[2:]
        out.append(s + "f")
    return ",".join(out)


def write_table(path, far0, far1, near0, near1, delay0, delay1, polar, azimuth):
    n = len(polar)
    lines = [
        "// Generated by tools/hrtf/generate_hrtf.py. Do not edit; run the generator.",
        "//",
        "// HRTF data derived from the KEMAR measurements by Bill Gardner and Keith Martin,",
        "// MIT Media Lab, 1994 (MIT_KEMAR_normal_pinna.sofa). The data are free to use",
        "// provided the authors are cited.",
        "//",
        "// 10242 icosphere directions, 16-tap minimum-phase responses of ear 0 at 48 kHz",
        "// (far field and at the head), ear-1 mirror images, spherical-head delays,",
        "// polar angle and azimuth of every direction.",
        '#include "binaural/HRTFTable.h"',
        "",
        "namespace ovra {",
        "",
        "const HRTFTable kHRTFTable = {",
        f"{SAMPLE_RATE},{TAPS},{n},",
    ]
    for name, block in (("far0", far0), ("far1", far1), ("near0", near0), ("near1", near1)):
        lines.append("{  // " + name)
        for rec in block:
            lines.append(format_floats(rec) + ",")
        lines.append("},")
    for name, arr in (("delay0", delay0), ("delay1", delay1), ("polar", polar), ("azimuth", azimuth)):
        lines.append("{  // " + name)
        for start in range(0, n, 16):
            lines.append(format_floats(arr[start:start + 16]) + ",")
        lines.append("},")
    lines += ["};", "", "}  // namespace ovra", ""]
    text = "\n".join(lines)
    with open(path, "w", encoding="ascii", newline="\n") as fh:
        fh.write(text)


def nearest(points, v):
    return int(np.argmax(points @ np.asarray(v, dtype=np.float64)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sofa", default=None, help=f"path of {SOFA_NAME} (default: from {SOFA_PACKAGE})")
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--out", default=os.path.join(here, "..", "..", "src", "binaural", "HRTFTable.cpp"))
    args = parser.parse_args()
    if args.sofa is None:
        args.sofa = find_sofa()
        if args.sofa is None:
            print(f"generate_hrtf.py: {SOFA_NAME} not found; install {SOFA_PACKAGE} or pass --sofa", file=sys.stderr)
            return 2
    t0 = time.time()

    points, edges = icosphere(SUBDIVISIONS)
    n = len(points)
    assert n == 10 * 4 ** SUBDIVISIONS + 2
    polar = np.arctan2(np.hypot(points[:, 0], points[:, 1]), points[:, 2])
    azimuth = np.arctan2(points[:, 1], points[:, 0])
    # Directions exactly as the plug-in rebuilds them from the float angles.
    p32 = polar.astype(np.float32).astype(np.float64)
    a32 = azimuth.astype(np.float32).astype(np.float64)

    rate, dirs, elevations, irs = load_left_ear(args.sofa)
    irs = resample_poly(irs, 160, 147, axis=1) if rate == 44100.0 else irs
    assert rate in (44100.0, 48000.0)
    mags = np.abs(np.fft.rfft(irs, FFT_SIZE, axis=1))

    # Fill the unmeasured bottom cap with a synthetic pole.
    lowest = elevations == elevations.min()
    pole = np.sqrt((mags[lowest] ** 2).mean(axis=0))
    nodes = np.vstack([dirs, [[0.0, 0.0, -1.0]]])
    node_mags = np.vstack([mags, pole])

    idx, w = barycentric_weights(nodes, points)
    grid_mags = np.einsum("qk,qkf->qf", w, node_mags[idx])

    freqs = np.arange(FFT_SIZE // 2 + 1) * SAMPLE_RATE / FFT_SIZE
    edge = int(np.searchsorted(freqs, BAND_EDGE_HZ))
    diffuse = smoothed_diffuse_field(grid_mags, freqs)
    far_mags = grid_mags / diffuse
    far_mags[:, edge:] = far_mags[:, edge - 1:edge]

    # Angle between the source and ear 0 (on the -y side) for the sphere model.
    cos_ear = -points[:, 1]
    near_mags = far_mags * distance_variation(freqs, cos_ear)

    far0 = minimum_phase(far_mags, TAPS)
    near0 = minimum_phase(near_mags, TAPS)

    front, own, opposite = nearest(points, (1, 0, 0)), nearest(points, (0, -1, 0)), nearest(points, (0, 1, 0))
    far0 *= FRONT_NORM / np.linalg.norm(far0[front])
    near0 *= NEAR_OWN_SIDE_NORM / np.linalg.norm(near0[own])
    far0 = far0.astype(np.float32)
    near0 = near0.astype(np.float32)

    # Ear 1: mirror image y -> -y (exact in the grid).
    key = {tuple(np.round(p, 12)): i for i, p in enumerate(points)}
    mirror = np.array([key[tuple(np.round(p * (1, -1, 1), 12))] for p in points])
    far1, near1 = far0[mirror], near0[mirror]
    delay0, delay1 = ear_delays(p32, a32, float(SAMPLE_RATE))

    write_table(args.out, far0, far1, near0, near1, delay0, delay1, p32, a32)

    # Statistics.
    far_norm = np.linalg.norm(far0.astype(np.float64), axis=1)
    near_norm = np.linalg.norm(near0.astype(np.float64), axis=1)
    peak = np.argmax(np.abs(far0), axis=1)
    angles = np.degrees(np.arccos(np.clip(np.sum(points[edges[:, 0]] * points[edges[:, 1]], axis=1), -1, 1)))
    steps = np.abs(20.0 * np.log10(far_norm[edges[:, 0]] / far_norm[edges[:, 1]]))
    ratio = near_norm / far_norm
    print(f"directions: {n}, neighbour spacing {angles.min():.2f} .. {angles.max():.2f} degrees")
    print(f"far norms: front {far_norm[front]:.2f}, own side {far_norm[own]:.2f}, opposite {far_norm[opposite]:.2f}")
    print(f"near norms: front {near_norm[front]:.2f}, own side {near_norm[own]:.2f}, opposite {near_norm[opposite]:.2f}")
    print(f"near/far ratio: {ratio.min():.2f} .. {ratio.max():.2f}")
    print(f"largest tap at 0 or 1: {100.0 * np.mean(peak <= 1):.1f} % of directions")
    print(f"level step between neighbours: median {np.median(steps):.2f} dB, max {steps.max():.2f} dB")
    print(f"max ear delay {max(delay0.max(), delay1.max()):.2f} samples")
    print(f"wrote {os.path.basename(args.out)} ({os.path.getsize(args.out) / 1e6:.1f} MB) in {time.time() - t0:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
