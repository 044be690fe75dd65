#!/usr/bin/env python3
"""Draws the three editor images into resources/img/ (or --out DIR), each
also at twice the size for larger editor scales (resource number + 100,
"@2x" before ".png"):

  101 Ovra.png                  401 x 601 RGBA   background: panel, knob bodies, pad disc, captions
  102 Ovra_buttons_mute.png     22 x 35 RGBA     switch: frame 1 off (dark), frame 2 on (lit orange)
  103 circle_transparent.png    16 x 32 palette  pad mark: frame 1 dark blue disc, frame 2 pale disc
  201 Ovra@2x.png               802 x 1202 RGBA
  202 Ovra_buttons_mute@2x.png  44 x 70 RGBA
  203 circle_transparent@2x.png 32 x 64 RGBA

Shapes are drawn at four times the size and scaled down for smooth edges;
captions are drawn at full size with DejaVu Sans, the editor's bundled face.
The output is deterministic: rerunning it reproduces the committed files
(tests/gui checks that).

Needs Python 3 with PIL (Debian: python3-pil) and fonts-dejavu-core.
"""
import argparse
import math
import os
import sys

from PIL import Image, ImageDraw, ImageFilter, ImageFont

SS = 4  # supersampling factor for shapes (times the output scale K)
K = 1   # output scale: 1, or 2 for the twice-size images
W, H = 401, 601


def set_scale(k):
    """Draws at k times the size from now on."""
    global SS, K
    K = k
    SS = 4 * k
FONT_DIRS = [os.environ.get("OVRA_DEJAVU_DIR", ""), "/usr/share/fonts/truetype/dejavu"]

# Knob styles: base colour (cap colour) of each style.
K1 = (106, 25, 100)
K2 = (182, 0, 101)
K3 = (240, 184, 127)
K4 = (86, 109, 255)
K5 = (219, 110, 79)
K6 = (180, 120, 255)
K7 = (89, 226, 234)

# Every knob position: centre x, centre y, radius, style.
KNOBS = [
    (42, 128, 24, K3), (98, 128, 24, K3),                      # Yaw, Pitch
    (359, 448, 22, K4), (309, 448, 22, K4),                    # Mix, Gain
    (40, 366, 22, K2), (359, 366, 22, K4),                     # Swirl, Tremolo
    (290, 548, 30, K7), (351, 548, 30, K7), (229, 548, 30, K7),  # Azimuth, Elevation, Distance
    (168, 548, 30, K7), (45, 548, 30, K7), (106, 548, 30, K7),   # Delay, Spread, Force
    (310, 220, 22, K6), (359, 220, 22, K6), (359, 271, 22, K6),  # Mod. rate, depth, pitch shift
    (299, 128, 24, K1), (354, 128, 24, K1),                    # Feedback amount, damp
    (40, 448, 22, K2), (90, 448, 22, K2),                      # Swell, Blur
    (40, 220, 22, K5), (90, 220, 22, K5), (40, 271, 22, K5),    # Attack bite, time, soft clip
    (123, 177, 22, K5), (173, 177, 22, K5),                    # Low cut, high cut
    (229, 177, 22, K6), (278, 177, 22, K6),                    # Resonant frequency, Q
]

# Rectangles of the small menus, the lock button and the switches (left, top, right, bottom).
MENU_PLATES = [
    (41, 313, 61, 328),    # split
    (334, 313, 374, 328),  # binaural mode
    (122, 485, 148, 495),  # oversample
    (210, 461, 240, 476),  # tempo sync
    (119, 504, 151, 517),  # force mode
    (242, 504, 273, 517),  # distance mode
    (374, 413, 384, 423),  # mix lock
]
SWITCHES = [(125, 463), (252, 463)]  # Link, Mute
PAD_CENTRE = (200, 330)
PAD_INNER, PAD_OUTER = 35, 120

CAPTION = (246, 244, 240)
SUBCAPTION = (236, 232, 226)


def font_path(name):
    for d in FONT_DIRS:
        if d and os.path.exists(os.path.join(d, name)):
            return os.path.join(d, name)
    sys.exit("make_images.py: %s not found (install fonts-dejavu-core or set OVRA_DEJAVU_DIR)" % name)


def font(size, bold=False, italic=False):
    name = "DejaVuSans" + ("-Bold" if bold else "") + ("Oblique" if italic and bold else "-Oblique" if italic else "")
    return ImageFont.truetype(font_path(name + ".ttf"), size * K)


def lerp(a, b, t):
    return tuple(int(round(x + (y - x) * t)) for x, y in zip(a, b))


def lighten(c, f):
    return tuple(int((255 - v) * f + v) for v in c)


def darken(c, f):
    return tuple(int(v * (1 - f)) for v in c)


def s(v):
    return int(round(v * SS))


# ---------------------------------------------------------------------------
# Background


def vertical_gradient(w, h, top, bottom):
    col = Image.new("RGB", (1, h))
    for y in range(h):
        col.putpixel((0, y), lerp(top, bottom, y / max(h - 1, 1)))
    return col.resize((w, h))


def panel(img):
    """Dark frame, warm left half, cool right half, header and bottom band."""
    # Drawn in RGB: ImageDraw blends translucent ink only into RGB images.
    big = Image.new("RGB", (W * SS, H * SS), (20, 20, 24))
    px0, py0, px1, py1 = 4, 19, 397, 597
    pw, ph = (px1 - px0) * SS, (py1 - py0) * SS
    warm = vertical_gradient(pw, ph, (180, 142, 102), (146, 42, 40))
    cool = vertical_gradient(pw, ph, (132, 100, 178), (40, 62, 156))
    # Horizontal blend mask: warm on the left, cool on the right, a soft seam at x = 200.
    mask = Image.new("L", (pw, 1))
    seam = (200 - px0) * SS
    for x in range(pw):
        t = (x - seam) / (14.0 * SS)
        mask.putpixel((x, 0), int(round(255 * min(max(t * 0.5 + 0.5, 0.0), 1.0))))
    mask = mask.resize((pw, ph))
    body = Image.composite(cool, warm, mask).convert("RGBA")
    # A gentle sheen towards the top.
    sheen = vertical_gradient(pw, ph, (255, 255, 255), (0, 0, 0)).convert("L")
    sheen = sheen.point(lambda v: int(v * 0.10))
    white = Image.new("RGBA", (pw, ph), (255, 255, 255, 255))
    white.putalpha(sheen)
    body = Image.alpha_composite(body, white)
    round_mask = Image.new("L", (pw, ph), 0)
    ImageDraw.Draw(round_mask).rounded_rectangle((0, 0, pw - 1, ph - 1), radius=7 * SS, fill=255)
    big.paste(body.convert("RGB"), (px0 * SS, py0 * SS), round_mask)

    d = ImageDraw.Draw(big, "RGBA")
    # Bottom band holding the per-source direction and tap knobs.
    d.rounded_rectangle((s(px0), s(503), s(px1) - 1, s(py1) - 1), radius=7 * SS, fill=(10, 12, 20, 120))
    d.rectangle((s(px0), s(503), s(px1) - 1, s(510)), fill=(10, 12, 20, 120))
    d.line((s(px0 + 6), s(503), s(px1 - 6), s(503)), fill=(255, 255, 255, 60), width=SS)
    # Panel edge: a fine light line inside the dark frame.
    d.rounded_rectangle((s(px0), s(py0), s(px1) - 1, s(py1) - 1), radius=7 * SS, outline=(255, 255, 255, 46),
                        width=SS)
    return big


def soft_ellipse(big, box, fill, blur):
    """Composites a blurred ellipse (box in window pixels) using a small local layer."""
    m = int(math.ceil(3 * blur)) + 2
    x0, y0 = int(math.floor(box[0])) - m, int(math.floor(box[1])) - m
    x1, y1 = int(math.ceil(box[2])) + m, int(math.ceil(box[3])) + m
    layer = Image.new("RGBA", (s(x1 - x0), s(y1 - y0)), fill[:3] + (0,))
    ImageDraw.Draw(layer).ellipse((s(box[0] - x0), s(box[1] - y0), s(box[2] - x0), s(box[3] - y0)), fill=fill)
    layer = layer.filter(ImageFilter.GaussianBlur(blur * SS))
    box = (s(x0), s(y0), s(x0) + layer.size[0], s(y0) + layer.size[1])
    region = big.crop(box).convert("RGBA")
    region.alpha_composite(layer)
    big.paste(region.convert("RGB"), box[:2])


def knob_body(big, cx, cy, r, base):
    """Shadow, bezel and a shaded cap in the style's base colour."""
    soft_ellipse(big, (cx - r - 1, cy - r + 1, cx + r + 1, cy + r + 3), (0, 0, 0, 120), 2)

    d = ImageDraw.Draw(big, "RGBA")
    d.ellipse((s(cx - r - 1.5), s(cy - r - 1.5), s(cx + r + 1.5), s(cy + r + 1.5)), fill=(24, 24, 30, 255))
    # Cap: lit from above, a little darker towards the bottom.
    size = s(2 * r)
    grad = vertical_gradient(size, size, lighten(base, 0.22), darken(base, 0.22))
    cap_mask = Image.new("L", (size, size), 0)
    ImageDraw.Draw(cap_mask).ellipse((0, 0, size - 1, size - 1), fill=255)
    big.paste(grad, (s(cx - r), s(cy - r)), cap_mask)
    # Rim light on the upper edge and a soft inner shade below.
    d.arc((s(cx - r), s(cy - r), s(cx + r), s(cy + r)), 200, 340, fill=(255, 255, 255, 110), width=SS)
    d.arc((s(cx - r), s(cy - r), s(cx + r), s(cy + r)), 20, 160, fill=(0, 0, 0, 90), width=SS)
    # A soft specular highlight towards the upper left.
    soft_ellipse(big, (cx - 0.62 * r, cy - 0.86 * r, cx + 0.30 * r, cy - 0.2 * r), (255, 255, 255, 46), 1.5)
    d = ImageDraw.Draw(big, "RGBA")
    # A face ring the pointer dot travels on.
    rr = 0.7 * r
    d.ellipse((s(cx - rr), s(cy - rr), s(cx + rr), s(cy + rr)), outline=(0, 0, 0, 40), width=SS)


def pad_disc(big):
    cx, cy = PAD_CENTRE
    d = ImageDraw.Draw(big, "RGBA")
    soft_ellipse(big, (cx - 128, cy - 126, cx + 128, cy + 130), (0, 0, 0, 140), 3)
    d.ellipse((s(cx - 126), s(cy - 126), s(cx + 126), s(cy + 126)), fill=(18, 20, 28, 255))
    # Slightly lighter towards the middle.
    for k in range(24):
        rad = 124 - k * 4
        shade = int(6 + k * 0.9)
        d.ellipse((s(cx - rad), s(cy - rad), s(cx + rad), s(cy + rad)), fill=(18 + shade, 20 + shade, 30 + shade, 255))
    d.ellipse((s(cx - 126), s(cy - 126), s(cx + 126), s(cy + 126)), outline=(255, 255, 255, 70), width=SS)
    # Distance rings at 0, 1, 2 and 3 metres.
    for m in range(4):
        rad = PAD_INNER + m * (PAD_OUTER - PAD_INNER) / 3.0
        alpha = 70 if m in (0, 3) else 38
        d.ellipse((s(cx - rad), s(cy - rad), s(cx + rad), s(cy + rad)), outline=(200, 220, 255, alpha), width=SS)
    # Ticks every 30 degrees outside the 3 m ring; front (up) accented.
    for k in range(12):
        a = math.radians(k * 30)
        r0, r1 = PAD_OUTER + 3, PAD_OUTER + (8 if k % 3 == 0 else 6)
        x0, y0 = cx + r0 * math.sin(a), cy - r0 * math.cos(a)
        x1, y1 = cx + r1 * math.sin(a), cy - r1 * math.cos(a)
        d.line((s(x0), s(y0), s(x1), s(y1)), fill=(220, 230, 255, 150 if k % 3 == 0 else 80), width=SS)
    # Faint axes through the listener.
    for a in (0, 90):
        ra = math.radians(a)
        for sign in (1, -1):
            x0, y0 = cx + sign * 20 * math.sin(ra), cy - sign * 20 * math.cos(ra)
            x1, y1 = cx + sign * PAD_OUTER * math.sin(ra), cy - sign * PAD_OUTER * math.cos(ra)
            d.line((s(x0), s(y0), s(x1), s(y1)), fill=(200, 220, 255, 26), width=SS)
    # Listener: a head seen from above, nose to the front.
    d.polygon([(s(cx - 4), s(cy - 12)), (s(cx + 4), s(cy - 12)), (s(cx), s(cy - 18))], fill=(150, 160, 185, 255))
    d.ellipse((s(cx - 14), s(cy - 13), s(cx + 14), s(cy + 13)), fill=(58, 62, 78, 255), outline=(190, 200, 225, 255),
              width=SS)
    d.ellipse((s(cx - 17), s(cy - 4), s(cx - 13), s(cy + 4)), fill=(150, 160, 185, 255))
    d.ellipse((s(cx + 13), s(cy - 4), s(cx + 17), s(cy + 4)), fill=(150, 160, 185, 255))


def plates(big):
    d = ImageDraw.Draw(big, "RGBA")
    # Meter trough with level ticks: +20, 0, -20, -40 dB and the centre.
    l, t, r, b = 40, 480, 360, 501
    d.rounded_rectangle((s(l - 3), s(t - 2), s(r + 3) - 1, s(b + 2) - 1), radius=4 * SS, fill=(8, 9, 14, 230),
                        outline=(255, 255, 255, 50), width=SS)
    d.line((s(l), s(490.5), s(r), s(490.5)), fill=(255, 255, 255, 22), width=SS)
    centre, half = 200, 160
    for value, strong in ((1.0, False), (0.75, True), (0.5, False), (0.25, False)):
        for sign in (1, -1):
            x = centre + sign * half * value
            d.line((s(x), s(t), s(x), s(b)), fill=(255, 255, 255, 120 if strong else 45), width=SS)
    d.line((s(centre), s(t), s(centre), s(b)), fill=(255, 255, 255, 45), width=SS)
    # Menus (the oversample menu sits on the trough), the lock button, the switches.
    for (l, t, r, b) in MENU_PLATES:
        d.rounded_rectangle((s(l - 2), s(t - 1), s(r + 2) - 1, s(b + 1) - 1), radius=3 * SS, fill=(0, 0, 0, 105),
                            outline=(255, 255, 255, 50), width=SS)
    for (x, y) in SWITCHES:
        d.rounded_rectangle((s(x - 2), s(y - 2), s(x + 24) - 1, s(y + 19) - 1), radius=4 * SS, fill=(0, 0, 0, 90))


def header(big):
    d = ImageDraw.Draw(big, "RGBA")
    # Preset strip: previous arrow, list, next arrow (x = 169 ... 229).
    d.rounded_rectangle((s(166), s(2), s(232) - 1, s(15) - 1), radius=3 * SS, fill=(255, 255, 255, 18),
                        outline=(255, 255, 255, 45), width=SS)
    arrow = (235, 150, 70, 255)
    d.polygon([(s(176), s(4.5)), (s(176), s(12.5)), (s(170.5), s(8.5))], fill=arrow)
    d.polygon([(s(222), s(4.5)), (s(222), s(12.5)), (s(227.5), s(8.5))], fill=arrow)
    # Link buttons.
    for (l, t, r, b) in ((50, 40, 105, 55), (292, 40, 354, 55)):
        d.rounded_rectangle((s(l), s(t), s(r) - 1, s(b) - 1), radius=7 * SS, fill=(0, 0, 0, 70),
                            outline=(255, 255, 255, 110), width=SS)


def text(img, xy, string, fnt, fill, anchor="mt", shadow=True):
    """Text at window position xy (scaled by K with its shadow)."""
    d = ImageDraw.Draw(img, "RGBA")
    x, y = xy[0] * K, xy[1] * K
    if shadow:
        d.text((x, y + K), string, font=fnt, fill=(0, 0, 0, 150), anchor=anchor)
        d.text((x + K, y + K), string, font=fnt, fill=(0, 0, 0, 60), anchor=anchor)
    d.text((x, y), string, font=fnt, fill=fill + (255,), anchor=anchor)


def captions(img):
    head = font(10, bold=True)
    sub = font(9)
    small = font(9, bold=True)

    def group(title, cx, y, subs=(), sub_gap=12):
        text(img, (cx, y), title, head, CAPTION)
        for (x, label) in subs:
            text(img, (x, y + sub_gap), label, sub, SUBCAPTION)

    # Header strip and logo.
    text(img, (199, 5), "Presets", small, (225, 222, 216), shadow=False)
    text(img, (200, 21), "OVRA", font(24, bold=True), (255, 250, 244))
    text(img, (200, 47), "SPATIAL  ECHO", font(8, bold=True), (244, 236, 228))
    text(img, (77.5, 43), "About", small, (255, 255, 255))
    text(img, (323, 43), "Forum", small, (255, 255, 255))

    group("Orientation", 70, 74, ((42, "Yaw"), (98, "Pitch")))
    group("Feedback", 326.5, 74, ((299, "Amt."), (354, "Damp")))
    group("Cut", 148, 124, ((125, "Low"), (173, "High")), 17)
    group("Res.", 253.5, 124, ((229, "Freq."), (271, "Q.")), 17)
    group("Attack", 65, 165, ((40, "Bite"), (87, "Time")))
    group("Mod.", 334.5, 165, ((314, "Rate"), (359, "Depth")))
    # Single knobs at the sides of the pad: caption beside the knob.
    text(img, (78, 259), "Soft", head, CAPTION)
    text(img, (78, 271), "Clip", head, CAPTION)
    text(img, (319, 259), "Env.", head, CAPTION)
    text(img, (319, 271), "Shift", head, CAPTION)
    text(img, (51, 299), "Input:", head, CAPTION)
    text(img, (354, 299), "Mode:", head, CAPTION)
    text(img, (40, 330), "Swirl", head, CAPTION)
    text(img, (359, 330), "Trem.", head, CAPTION)
    group("Fuse", 65, 397, ((40, "Swell"), (90, "Blur")))
    group("Misc.", 334, 397, ((309, "Gain"), (359, "Mix")))
    text(img, (136, 451), "Link", small, CAPTION)
    text(img, (263, 451), "Mute", small, CAPTION)
    text(img, (207, 464), "Sync:", head, CAPTION, anchor="rt")
    # Bottom band: group headings and knob captions.
    text(img, (75.5, 506), "Impact", head, CAPTION)
    text(img, (198.5, 506), "Tap", head, CAPTION)
    text(img, (320.5, 506), "Direction", head, CAPTION)
    for x, label in ((45, "Spread"), (106, "Force"), (168, "Delay"), (229, "Dist."), (290, "Azim."), (351, "Elev.")):
        text(img, (x, 582), label, sub, SUBCAPTION)


def background():
    big = panel(None)
    header(big)
    plates(big)
    pad_disc(big)
    for (cx, cy, r, base) in KNOBS:
        knob_body(big, cx, cy, r, base)
    img = big.resize((W * K, H * K), Image.LANCZOS)
    captions(img)
    # The pad's ear marks.
    ear = font(8, bold=True)
    text(img, (191, 326), "L", ear, (235, 240, 255), anchor="lt", shadow=False)
    text(img, (205, 326), "R", ear, (235, 240, 255), anchor="lt", shadow=False)
    return img.convert("RGBA")  # opaque everywhere


# ---------------------------------------------------------------------------
# Switch and pad mark


def solid_alpha(img):
    """Scaling down leaves 254s in opaque areas; make them fully opaque again."""
    alpha = img.getchannel("A").point(lambda a: 255 if a >= 250 else a)
    img.putalpha(alpha)
    return img


def switch_image():
    fw, fh = 22, 17
    big = Image.new("RGBA", (fw * SS, (2 * fh + 1) * SS), (0, 0, 0, 0))
    d = ImageDraw.Draw(big)
    # Frame 1: off, a dark square with a faint top light.
    d.rounded_rectangle((s(1.5), s(0.5), s(20.5), s(16.5)), radius=3 * SS, fill=(20, 20, 24, 255))
    d.rounded_rectangle((s(2.5), s(1.5), s(19.5), s(15.5)), radius=2.5 * SS, fill=(54, 54, 62, 255))
    d.rounded_rectangle((s(3.5), s(2.5), s(18.5), s(8)), radius=2 * SS, fill=(70, 70, 80, 255))
    # Frame 2: on, a lit orange square with a hot centre.
    o = fh
    d.rounded_rectangle((s(1.5), s(o + 0.5), s(20.5), s(o + 16.5)), radius=3 * SS, fill=(60, 24, 4, 255))
    d.rounded_rectangle((s(2.5), s(o + 1.5), s(19.5), s(o + 15.5)), radius=2.5 * SS, fill=(238, 118, 24, 255))
    glow = Image.new("RGBA", big.size, (0, 0, 0, 0))
    ImageDraw.Draw(glow).ellipse((s(5), s(o + 3), s(17), s(o + 14)), fill=(255, 214, 120, 200))
    big.alpha_composite(glow.filter(ImageFilter.GaussianBlur(2 * SS)))
    shine = Image.new("RGBA", big.size, (0, 0, 0, 0))
    ImageDraw.Draw(shine).rounded_rectangle((s(3.5), s(o + 2.5), s(18.5), s(o + 7)), radius=2 * SS,
                                            fill=(255, 236, 190, 110))
    big.alpha_composite(shine)
    return solid_alpha(big.resize((fw * K, (2 * fh + 1) * K), Image.LANCZOS))


def mark_image():
    big = Image.new("RGBA", (16 * SS, 32 * SS), (0, 0, 0, 0))
    d = ImageDraw.Draw(big)
    d.ellipse((s(1), s(1), s(15), s(15)), fill=(14, 26, 70, 255))
    d.ellipse((s(2), s(2), s(14), s(14)), fill=(34, 62, 150, 255))
    d.ellipse((s(1), s(17), s(15), s(31)), fill=(150, 168, 205, 255))
    d.ellipse((s(2), s(18), s(14), s(30)), fill=(214, 226, 246, 255))
    img = solid_alpha(big.resize((16 * K, 32 * K), Image.LANCZOS))
    # The twice-size mark stays RGBA: it needs more than a palette's colours.
    return to_palette(img) if K == 1 else img


def to_palette(img):
    """An RGBA image as a palette image with per-entry transparency (tRNS).
    Colours are rounded to steps of 4 and edge alpha to steps of 17, which
    keeps the small mark well under 256 entries with no visible change."""
    def q(v, step):
        return min(255, int(round(v / step)) * step)
    colours = []
    index = {}
    out = Image.new("P", img.size)
    for y in range(img.size[1]):
        for x in range(img.size[0]):
            r, g, b, a = img.getpixel((x, y))
            key = (0, 0, 0, 0) if a == 0 else (q(r, 4), q(g, 4), q(b, 4), a if a == 255 else q(a, 17))
            if key not in index:
                index[key] = len(colours)
                colours.append(key)
            out.putpixel((x, y), index[key])
    if len(colours) > 256:
        sys.exit("make_images.py: the pad mark needs more than 256 colours")
    out.putpalette([c for rgba in colours for c in rgba[:3]])
    out.info["transparency"] = bytes(rgba[3] for rgba in colours)
    return out


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", default=os.path.join(here, "..", "..", "resources", "img"))
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    for k, suffix in ((1, ""), (2, "@2x")):
        set_scale(k)
        background().save(os.path.join(args.out, "Ovra%s.png" % suffix), optimize=True)
        switch_image().save(os.path.join(args.out, "Ovra_buttons_mute%s.png" % suffix), optimize=True)
        mark = mark_image()
        if k == 1:
            mark.save(os.path.join(args.out, "circle_transparent.png"), optimize=True,
                      transparency=mark.info["transparency"])
        else:
            mark.save(os.path.join(args.out, "circle_transparent%s.png" % suffix), optimize=True)


if __name__ == "__main__":
    main()
