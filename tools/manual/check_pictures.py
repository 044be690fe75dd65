#!/usr/bin/env python3
"""Checks that the committed manual pictures are what make_pictures.py makes
today from this build's editor: regenerates them into a temporary folder and
compares them with the committed ones.

The editor is drawn by our own rasteriser, so on one system the pictures come
out the same pixel for pixel; text goes through the system's FreeType, whose
versions differ in a few edge pixels, hence the tolerance: a picture is
current when it has the same size and at most 0.2 % of its pixels differ by
more than 48 in a channel (a changed control, caption, value or layout
changes thousands). The render plot is drawn by matplotlib, whose versions
differ more in anti-aliasing: up to 2 % of its pixels may differ.

usage: check_pictures.py --render ovra-render [--committed docs/manual]
Exit status 0: current; 1: stale (rerun make_pictures.py); 77: PIL missing.
"""
import argparse
import os
import subprocess
import sys
import tempfile

try:
    from PIL import Image, ImageChops
except ImportError:
    print("check_pictures.py: python3-pil is missing; skipped")
    sys.exit(77)

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import make_pictures  # noqa: E402

ALLOWED = {"render-plot.png": 0.02}


def differing(a, b):
    """Fraction of pixels whose largest channel difference exceeds 48."""
    diff = ImageChops.difference(a.convert("RGB"), b.convert("RGB"))
    bands = diff.split()
    worst = ImageChops.lighter(ImageChops.lighter(bands[0], bands[1]), bands[2])
    hist = worst.histogram()
    return sum(hist[49:]) / float(a.size[0] * a.size[1])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--render", required=True)
    ap.add_argument("--committed", default=os.path.join(make_pictures.ROOT, "docs", "manual"))
    a = ap.parse_args()
    stale = []
    with tempfile.TemporaryDirectory() as out:
        subprocess.run([sys.executable, os.path.join(HERE, "make_pictures.py"), "--render", a.render,
                        "--out", out], check=True)
        for name in make_pictures.PICTURES:
            committed = os.path.join(a.committed, name)
            if not os.path.exists(committed):
                stale.append(name + " (not committed)")
                continue
            new, old = Image.open(os.path.join(out, name)), Image.open(committed)
            if new.size != old.size:
                stale.append("%s (size %s, committed %s)" % (name, new.size, old.size))
                continue
            fraction = differing(new, old)
            if fraction > ALLOWED.get(name, 0.002):
                stale.append("%s (%.2f %% of the pixels differ)" % (name, 100 * fraction))
    if stale:
        print("stale manual pictures (rerun tools/manual/make_pictures.py --render <ovra-render>):")
        for s in stale:
            print("  " + s)
        return 1
    print("manual pictures are current")
    return 0


if __name__ == "__main__":
    sys.exit(main())
