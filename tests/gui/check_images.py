#!/usr/bin/env python3
"""Regenerates the editor images into a temporary directory and compares them,
pixel for pixel (size, mode, palette transparency and pixels), with the
committed ones.

usage: check_images.py make_images.py resources/img
"""
import os
import subprocess
import sys
import tempfile

from PIL import Image

NAMES = ["Ovra.png", "Ovra_buttons_mute.png", "circle_transparent.png",
         "Ovra@2x.png", "Ovra_buttons_mute@2x.png", "circle_transparent@2x.png"]


def pixels(path):
    im = Image.open(path)
    im.load()
    return im.size, im.mode, im.convert("RGBA").tobytes()


def main():
    generator, committed = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as out:
        subprocess.run([sys.executable, generator, "--out", out], check=True)
        stale = [n for n in NAMES if pixels(os.path.join(out, n)) != pixels(os.path.join(committed, n))]
    if stale:
        print("stale editor images (rerun tools/images/make_images.py):", ", ".join(stale))
        return 1
    print("editor images are current")
    return 0


if __name__ == "__main__":
    sys.exit(main())
