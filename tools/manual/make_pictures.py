#!/usr/bin/env python3
"""Makes the pictures of the user manual (docs/manual.md) from the real
editor: ovra-render --snapshot draws this build's editor off-screen with
presets and parameters applied (and --hover rests the pointer on a control
to show its readout); PIL adds the numbers, frames and captions the manual
refers to. ovra-render --plot draws the render picture.

usage: make_pictures.py --render build/tools/render/ovra-render [--out docs/manual]

Rerun it whenever the editor changes; the test manual_pictures_current
(CTest label "regen") compares the committed pictures with fresh ones.
"""
import argparse
import os
import subprocess
import sys
import tempfile

from PIL import Image, ImageDraw, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
FONT_DIR = "/usr/share/fonts/truetype/dejavu"

YELLOW = (255, 214, 0, 255)
CYAN = (0, 230, 255, 255)
ORANGE = (255, 140, 0, 255)
INK = (20, 20, 24, 255)

# The parts of the editor the manual explains, numbered in its order:
# (number, frame in editor pixels at 100 %, corner of the badge).
EDITOR_PARTS = [
    (1, (165, 0, 236, 17), "r"),     # preset strip
    (2, (46, 36, 109, 59), "l"),     # About
    (3, (14, 70, 126, 156), "tl"),   # Orientation: Yaw, Pitch
    (4, (99, 140, 199, 202), "tl"),  # Cut: Low, High
    (5, (205, 140, 302, 202), "tr"), # Res.: Freq., Q.
    (6, (273, 70, 382, 156), "tr"),  # Feedback: Amt., Damp
    (7, (14, 160, 116, 297), "tl"),  # Attack: Bite, Time; Soft Clip
    (8, (284, 160, 386, 297), "tr"), # Mod.: Rate, Depth; Env. Shift
    (9, (78, 208, 322, 452), "tl"),  # the pad
    (10, (18, 296, 76, 331), "l"),   # Input: split
    (11, (326, 296, 398, 331), "r"), # Mode: binaural
    (12, (14, 336, 66, 392), "l"),   # Swirl
    (13, (333, 336, 386, 392), "r"), # Trem.
    (14, (14, 394, 116, 474), "l"),  # Fuse: Swell, Blur
    (15, (283, 394, 387, 474), "r"), # Misc.: Gain, Mix, mix lock
    (16, (118, 452, 282, 483), "b"), # Link, Sync, Mute
    (17, (37, 479, 363, 503), "l"),  # meters, oversampling
    (18, (10, 502, 390, 590), "bl"), # Impact, Tap, Direction
]


def font(size, bold=True):
    name = "DejaVuSans-Bold.ttf" if bold else "DejaVuSans.ttf"
    return ImageFont.truetype(os.path.join(FONT_DIR, name), size)


def snapshot(render, path, *args, scale=100, hover=None):
    cmd = [render, "--quiet", "--snapshot", path, "--scale", str(scale)]
    if hover:
        cmd += ["--hover", "%d,%d" % hover]
    subprocess.run(cmd + list(args), check=True)
    return Image.open(path).convert("RGBA")


def badge(draw, x, y, number, colour, size=9):
    """A numbered disc centred on (x, y)."""
    draw.ellipse((x - size, y - size, x + size, y + size), fill=colour, outline=INK, width=1)
    text = str(number)
    f = font(11 if number < 10 else 10)
    box = draw.textbbox((0, 0), text, font=f)
    draw.text((x - (box[0] + box[2]) / 2, y - (box[1] + box[3]) / 2), text, font=f, fill=INK)


def frame(draw, rect, colour, width=2, s=1):
    l, t, r, b = (v * s for v in rect)
    draw.rectangle((l, t, r - 1, b - 1), outline=colour, width=width)


def corner(rect, where):
    l, t, r, b = rect
    x = {"l": l, "r": r, "b": (l + r) // 2}.get(where[-1], l if "l" in where else r)
    y = t if "t" in where else (b if where.startswith("b") else (t + b) // 2)
    return x, y


def caption(draw, xy, text, colour, size=13, anchor="la"):
    """White-edged text that reads on any part of the panel."""
    f = font(size)
    draw.text(xy, text, font=f, fill=colour, anchor=anchor, stroke_width=3, stroke_fill=INK)


def editor_overview(render, tmp, out):
    im = snapshot(render, os.path.join(tmp, "overview.png"), "--preset", "(2F) Creek")
    d = ImageDraw.Draw(im)
    for n, rect, where in EDITOR_PARTS:
        frame(d, rect, YELLOW, 1)
    for n, rect, where in EDITOR_PARTS:
        x, y = corner(rect, where)
        x = min(max(x, 10), 390)
        y = min(max(y, 10), 590)
        badge(d, x, y, n, YELLOW)
    im.save(os.path.join(out, "editor-parts.png"), optimize=True)


def source_controls(render, tmp, out):
    """Which controls follow the selected source, and Link."""
    im = snapshot(render, os.path.join(tmp, "link.png"), "--preset", "(3F) Airfoil",
                  "--param", "Active Source=3", "--param", "Source 3 Link=0")
    d = ImageDraw.Draw(im)
    character = [(14, 160, 116, 297), (284, 160, 386, 297), (99, 140, 302, 202), (273, 95, 382, 156),
                 (14, 418, 116, 474)]
    own = [(10, 515, 390, 582), (118, 452, 282, 483), (95, 500, 290, 520)]
    for r in character:
        frame(d, r, ORANGE, 2)
    for r in own:
        frame(d, r, CYAN, 2)
    caption(d, (200, 64), "orange: character (own or master's)", ORANGE, 12, "ma")
    caption(d, (200, 596), "cyan: always the selected source's", CYAN, 12, "md")
    im.save(os.path.join(out, "editor-sources.png"), optimize=True)


def pad(render, tmp, out):
    s = 2
    im = snapshot(render, os.path.join(tmp, "pad.png"), "--preset", "(8) Octogon",
                  "--param", "Active Source=3", "--param", "Source 6 Mute=1", scale=200)
    im = im.crop((75 * s, 205 * s, 325 * s, 455 * s))
    d = ImageDraw.Draw(im)
    ox, oy = 75 * s, 205 * s

    def at(x, y):
        return x * s - ox, y * s - oy
    caption(d, at(200, 211), "front", YELLOW, 16, "ma")
    caption(d, at(200, 352), "you (L and R ears)", YELLOW, 14, "ma")
    caption(d, at(200, 447), "3 m at the rim", YELLOW, 14, "md")
    caption(d, at(295, 380), "selected", YELLOW, 14, "ma")
    caption(d, at(104, 380), "muted", YELLOW, 14, "ma")
    im.save(os.path.join(out, "pad.png"), optimize=True)


def readout(render, tmp, out):
    s = 2
    im = snapshot(render, os.path.join(tmp, "readout.png"), "--preset", "(2F) Creek",
                  "--param", "Active Source=3", "--param", "Source 3 Link=0", scale=200, hover=(354, 128))
    im = im.crop((196 * s, 90 * s, 400 * s, 180 * s))
    im.save(os.path.join(out, "readout.png"), optimize=True)


def render_plot(render, tmp, out):
    wav = os.path.join(tmp, "circle.wav")
    subprocess.run([render, "--quiet", "--preset", "(2F) Creek", "--automate",
                    os.path.join(ROOT, "docs", "render-circle.txt"), "--tail", "3",
                    "--out", wav, "--plot", os.path.join(out, "render-plot.png")], check=True)


PICTURES = ["editor-parts.png", "editor-sources.png", "pad.png", "readout.png", "render-plot.png"]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--render", required=True, help="the ovra-render executable of this build")
    ap.add_argument("--out", default=os.path.join(ROOT, "docs", "manual"))
    a = ap.parse_args()
    os.makedirs(a.out, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        for make in (editor_overview, source_controls, pad, readout, render_plot):
            make(a.render, tmp, a.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
