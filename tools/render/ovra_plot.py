#!/usr/bin/env python3
"""Draws ovra-render's --plot figure.

usage: ovra_plot.py DATA.json OUT.png

Left: the envelope (peak per window, dBFS) of the input and of each output
ear over time, with the echo arrivals marked. Right: the listener seen from
above (front up, right ear to the right) with the sounding sources at their
azimuths and distances, elevation by colour, and the paths of moving sources.
"""
import json
import math
import os
import sys

import matplotlib

matplotlib.use("Agg")
# The figure without pyplot: less to import, so a plot costs about a second.
from matplotlib import cm, colors  # noqa: E402
from matplotlib.figure import Figure  # noqa: E402
from matplotlib.patches import Circle  # noqa: E402

FLOOR_DB = -100.0


def thin(values, limit=6000):
    """At most `limit` points: the peak of each run, so short hits stay visible."""
    if len(values) <= limit:
        return list(range(len(values))), values
    step = math.ceil(len(values) / limit)
    xs, ys = [], []
    for i in range(0, len(values), step):
        xs.append(i)
        ys.append(max(values[i:i + step]))
    return xs, ys


def main():
    data_path, png_path = sys.argv[1], sys.argv[2]
    with open(data_path) as f:
        d = json.load(f)
    window = d["window"]

    fig = Figure(figsize=(13, 5.2), dpi=90)
    grid = fig.add_gridspec(1, 2, width_ratios=[1.9, 1], wspace=0.15, left=0.06, right=0.97)
    env = fig.add_subplot(grid[0])
    top = fig.add_subplot(grid[1])

    for key, label, colour, width in (("input", "input", "0.55", 1.0), ("left", "left ear", "tab:blue", 0.9),
                                      ("right", "right ear", "tab:red", 0.9)):
        idx, ys = thin([max(v, FLOOR_DB) for v in d[key]])
        env.plot([i * window for i in idx], ys, color=colour, lw=width, label=label,
                 alpha=0.9 if key != "input" else 0.7)
    for i, (t, _) in enumerate(d["arrivals"]):
        env.axvline(t, color="tab:green", lw=0.8, ls="--", alpha=0.7,
                    label="first arrivals: " + ", ".join(label for _, label in d["arrivals"]) if i == 0 else None)
    if d["input_seconds"] > 0:
        env.axvline(d["input_seconds"], color="k", lw=0.8, ls=":")
        env.text(d["input_seconds"], FLOOR_DB + 2, " input ends", fontsize=7, va="bottom")
    env.set_ylim(FLOOR_DB, 12)
    env.set_xlim(0, max(len(d["left"]), 1) * window)
    env.set_xlabel("time (s)")
    env.set_ylabel("peak (dBFS)")
    env.set_title("envelopes and echo arrivals")
    env.grid(alpha=0.3)
    env.legend(loc="lower left", fontsize=8)

    norm = colors.Normalize(vmin=-90, vmax=90)
    cmap = matplotlib.colormaps["coolwarm"]
    reach = 1.0
    for s in d["sources"]:
        path = s["path"]
        sounding = [p for p in path if not p[4]]
        if not sounding:
            continue
        xs = [p[3] * math.sin(math.radians(p[1])) for p in sounding]
        ys = [p[3] * math.cos(math.radians(p[1])) for p in sounding]
        reach = max(reach, max(abs(v) for v in xs + ys))
        if len(sounding) > 1:
            top.plot(xs, ys, color="0.45", lw=1.0, alpha=0.8)
            top.annotate("", xy=(xs[-1], ys[-1]), xytext=(xs[-2], ys[-2]),
                         arrowprops=dict(arrowstyle="->", color="0.3"))
        last = sounding[-1] if len(sounding) > 1 else sounding[0]
        first = sounding[0]
        top.scatter([xs[0]], [ys[0]], s=140, c=[cmap(norm(first[2]))], edgecolors="k", zorder=3)
        top.annotate(s["label"], (xs[0], ys[0]), ha="center", va="center", fontsize=8, zorder=4)
        if len(sounding) > 1:
            top.scatter([xs[-1]], [ys[-1]], s=60, c=[cmap(norm(last[2]))], edgecolors="k", marker="s", zorder=3)
    head = Circle((0, 0), 0.09, fill=False, lw=1.5)
    top.add_patch(head)
    top.plot([-0.025, 0, 0.025], [0.085, 0.13, 0.085], "k", lw=1.2)  # nose: the front
    top.plot([-0.11, -0.09], [0, 0], "b", lw=3)  # left ear
    top.plot([0.09, 0.11], [0, 0], "r", lw=3)    # right ear
    lim = reach * 1.15 + 0.2
    top.set_xlim(-lim, lim)
    top.set_ylim(-lim, lim)
    top.set_aspect("equal")
    top.grid(alpha=0.3)
    top.set_xlabel("right (m)")
    top.set_ylabel("front (m)")
    top.set_title("sources from above (circle: start, square: end)")
    fig.colorbar(cm.ScalarMappable(norm=norm, cmap=cmap), ax=top, shrink=0.8, label="elevation (degrees)")
    fig.suptitle(d["title"], fontsize=10)

    temp = os.path.join(os.path.dirname(png_path) or ".", "." + os.path.basename(png_path) + ".partial.png")
    try:
        fig.savefig(temp, format="png")
        os.replace(temp, png_path)
    finally:
        if os.path.exists(temp):
            os.remove(temp)


if __name__ == "__main__":
    main()
