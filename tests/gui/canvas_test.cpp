// Pixel checks of the software renderer, the compiled-in images and fonts.
#include <gtest/gtest.h>

#include <cmath>

#include "gui/Canvas.h"
#include "gui/IGraphics.h"
#include "gui/ImageCodec.h"

namespace ovra {
namespace {

constexpr IColor kBlack(255, 0, 0, 0);

// Bounding box of the pixels that differ from `background`.
IRECT InkBounds(const Canvas& c, const IColor& background) {
  // Stays as the default IRECT when no pixel differs from the background; the text tests check for
  // that with Empty() before using the box.
  IRECT r;
  bool any = false;
  for (int y = 0; y < c.Height(); ++y) {
    for (int x = 0; x < c.Width(); ++x) {
      if (c.GetPixel(x, y) == background) continue;
      const IRECT p(x, y, x + 1, y + 1);
      // The first differing pixel sets the box outright, and each later one widens it by union, so
      // the box never starts from the default rectangle.
      r = any ? r.Union(p) : p;
      any = true;
    }
  }
  return r;
}

TEST(Colors, LightenAndDarkenGiveTheKnobDisplayColours) {
  struct Case {
    IColor base;
    bool lighten;
    float f;
    IColor expected;
  };
  // Base and display colours of the editor's knob styles, and the meter colours.
  const Case cases[] = {
      {{255, 106, 25, 100}, true, 0.9f, {255, 240, 232, 239}}, {{255, 182, 0, 101}, true, 0.9f, {255, 247, 229, 239}},
      {{255, 240, 184, 127}, false, 0.66f, {255, 81, 62, 43}}, {{255, 86, 109, 255}, true, 0.9f, {255, 238, 240, 255}},
      {{255, 219, 110, 79}, true, 0.9f, {255, 251, 240, 237}}, {{255, 180, 120, 255}, true, 0.9f, {255, 247, 241, 255}},
      {{255, 89, 226, 234}, false, 0.66f, {255, 30, 76, 79}},  {COLOR_YELLOW, false, 0.65f, {255, 89, 89, 0}},
      {COLOR_YELLOW, false, 0.75f, {255, 63, 63, 0}},          {{255, 89, 89, 0}, true, 0.35f, {255, 147, 147, 89}},
      {COLOR_GRAY, true, 0.66f, {255, 211, 211, 211}},
  };
  // The expected values fit lighten as c + (255 - c) * f and darken as c * (1 - f), truncated: 25
  // + 230 * 0.9 = 232, and 184 * 0.34 = 62.56 gives 62.
  for (const Case& c : cases) {
    const IColor got = c.lighten ? Lighten(c.base, c.f) : Darken(c.base, c.f);
    EXPECT_EQ(got, c.expected) << c.base.R << "," << c.base.G << "," << c.base.B << " f " << c.f;
  }
}

TEST(Canvas, FilledCircleHasItsRadiusAndColour) {
  const IColor orange(255, 240, 120, 30);
  for (const float r : {3.0f, 10.0f, 22.5f}) {
    Canvas c(100, 100);
    c.Clear(kBlack);
    c.FillCircle(orange, 50, 50, r);
    EXPECT_EQ(c.GetPixel(50, 50), orange);
    // Along the axes and the diagonal: solid inside r - 1, untouched beyond r + 1.
    const int inside = static_cast<int>(std::floor(r - 1.0f));
    const int outside = static_cast<int>(std::ceil(r + 1.0f));
    EXPECT_EQ(c.GetPixel(50 + inside, 50), orange) << r;
    EXPECT_EQ(c.GetPixel(50, 50 - inside), orange) << r;
    EXPECT_EQ(c.GetPixel(50 - outside, 50), kBlack) << r;
    EXPECT_EQ(c.GetPixel(50, 50 + outside), kBlack) << r;
    const int d = static_cast<int>(std::floor((r - 1.0f) / std::sqrt(2.0f)));
    EXPECT_EQ(c.GetPixel(50 + d, 50 + d), orange) << r;
    // The area matches pi r^2 (anti-aliased coverage summed).
    double area = 0.0;
    // The disc is orange over black, so its red channel divided by 240 is the pixel's coverage
    // from 0 to 1.
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 100; ++x) area += c.GetPixel(x, y).R / 240.0;
    // Allows 2 % plus two pixels of edge error: for r = 3 the area is 28.3 and the tolerance about
    // 2.6.
    EXPECT_NEAR(area, M_PI * r * r, 0.02 * M_PI * r * r + 2.0) << r;
  }
}

TEST(Canvas, OutlineCircleIsARingAtTheRadius) {
  Canvas c(80, 80);
  c.Clear(kBlack);
  c.DrawCircle(COLOR_WHITE, 40.0f, 40.0f, 20.0f);
  EXPECT_EQ(c.GetPixel(40, 40), kBlack);
  EXPECT_EQ(c.GetPixel(60, 40), COLOR_WHITE);
  EXPECT_EQ(c.GetPixel(40, 20), COLOR_WHITE);
  // Three pixels inside and outside the ring stay black, so the stroke is narrower than that on
  // either side of the radius.
  EXPECT_EQ(c.GetPixel(57, 40), kBlack);
  EXPECT_EQ(c.GetPixel(63, 40), kBlack);
}

TEST(Canvas, AdditiveBlendingAddsAndSaturates) {
  Canvas c(20, 10);
  c.Clear(IColor(255, 100, 50, 200));
  const IChannelBlend add(IChannelBlend::kBlendAdd, 1.0f);
  // 100 + 89 = 189 and 50 + 89 = 139; blue gains nothing.
  c.FillIRect(IColor(255, 89, 89, 0), IRECT(0, 0, 10, 10), &add);
  EXPECT_EQ(c.GetPixel(5, 5), IColor(255, 189, 139, 200));
  // A second pass saturates red at 255 (189 + 89 = 278), while green reaches 228 without clipping.
  c.FillIRect(IColor(255, 89, 89, 0), IRECT(0, 0, 10, 10), &add);
  EXPECT_EQ(c.GetPixel(5, 5), IColor(255, 255, 228, 200));
  EXPECT_EQ(c.GetPixel(15, 5), IColor(255, 100, 50, 200));  // outside the rectangle
  // Weighted: half of the colour is added; blending none with weight 0.5 lays it half over.
  const IChannelBlend halfAdd(IChannelBlend::kBlendAdd, 0.5f);
  const IChannelBlend halfOver(IChannelBlend::kBlendNone, 0.5f);
  c.Clear(IColor(255, 100, 100, 100));
  // Half add: 100 + 0.5 * 100 = 150 red and 100 + 0.5 * 200 = 200 blue. Half over mixes evenly:
  // 0.5 * 200 + 0.5 * 100 = 150 red, 0.5 * 100 = 50 for the rest.
  c.FillIRect(IColor(255, 100, 0, 200), IRECT(0, 0, 10, 10), &halfAdd);
  c.FillIRect(IColor(255, 200, 0, 0), IRECT(10, 0, 20, 10), &halfOver);
  EXPECT_EQ(c.GetPixel(5, 5), IColor(255, 150, 100, 200));
  EXPECT_EQ(c.GetPixel(15, 5), IColor(255, 150, 50, 50));
}

TEST(Canvas, DrawingStaysInsideTheClip) {
  Canvas c(40, 40);
  c.Clear(kBlack);
  c.SetClip(IRECT(10, 10, 20, 20));
  // The circle at (30, 30) with radius 8 lies wholly outside the clip, so only this fill may leave
  // ink, and only inside the clip.
  c.FillIRect(COLOR_WHITE, IRECT(0, 0, 40, 40));
  c.FillCircle(COLOR_WHITE, 30, 30, 8.0f);
  c.ResetClip();
  EXPECT_EQ(InkBounds(c, kBlack), IRECT(10, 10, 20, 20));
}

TEST(Images, CompiledInImagesDecodeWithTheirSizesAndFrames) {
  const IBitmap background = IGraphics::LoadIBitmap(101, "resources/img/Ovra.png", 1);
  ASSERT_TRUE(background);
  EXPECT_EQ(background.W, 401);
  EXPECT_EQ(background.H, 601);
  const IBitmap sw = IGraphics::LoadIBitmap(102, "resources/img/Ovra_buttons_mute.png", 2);
  ASSERT_TRUE(sw);
  EXPECT_EQ(sw.W, 22);
  EXPECT_EQ(sw.H, 35);
  // 35 rows split into 2 frames gives 17 per frame by integer division.
  EXPECT_EQ(sw.FrameHeight(), 17);
  const IBitmap mark = IGraphics::LoadIBitmap(103, "resources/img/circle_transparent.png", 2);
  ASSERT_TRUE(mark);
  EXPECT_EQ(mark.W, 16);
  EXPECT_EQ(mark.H, 32);
  // The palette image keeps its transparency: corners clear, disc centres opaque.
  const Image& m = *mark.image;
  // Reads the top byte of a packed pixel as alpha. Index 8 * 16 + 8 is row 8, column 8, the centre
  // of the first 16 by 16 frame; 24 * 16 + 8 is the centre of the second.
  EXPECT_EQ(m.pixels[0] >> 24, 0u);
  EXPECT_EQ(m.pixels[8 * 16 + 8] >> 24, 255u);
  EXPECT_EQ(m.pixels[24 * 16 + 8] >> 24, 255u);
  // Frame 1 dark blue, frame 2 pale.
  const IColor dark = IColor::FromPacked(m.pixels[8 * 16 + 8]);
  const IColor pale = IColor::FromPacked(m.pixels[24 * 16 + 8]);
  EXPECT_GT(dark.B, dark.R + 40);
  EXPECT_LT(dark.R + dark.G + dark.B, 300);
  EXPECT_GT(pale.R + pale.G + pale.B, 550);
  EXPECT_FALSE(IGraphics::LoadIBitmap(104, "resources/img/none.png", 1));
}

TEST(Canvas, BitmapFrameIsCutFromItsStackAndKeepsAlpha) {
  const IBitmap sw = IGraphics::LoadIBitmap(102, "resources/img/Ovra_buttons_mute.png", 2);
  ASSERT_TRUE(sw);
  const IColor back(255, 0, 0, 255);
  for (int frame : {1, 2}) {
    Canvas c(60, 40);
    c.Clear(back);
    // A 22 by 17 rectangle, exactly one frame of the switch stack, so the frame is drawn unscaled.
    c.DrawBitmap(sw, IRECT(10, 10, 32, 27), frame);
    // The frame lands where asked and goes no further than its rectangle.
    EXPECT_EQ(InkBounds(c, back).Intersect(IRECT(0, 0, 10, 40)), IRECT());
    EXPECT_TRUE(IRECT(10, 10, 32, 27).Contains(InkBounds(c, back).L, InkBounds(c, back).T));
    EXPECT_LE(InkBounds(c, back).R, 32);
    EXPECT_LE(InkBounds(c, back).B, 27);
    // Centre pixel: frame 1 dark, frame 2 lit orange; the transparent corner shows the back.
    const IColor centre = c.GetPixel(21, 18);
    if (frame == 1) {
      EXPECT_LT(centre.R + centre.G + centre.B, 300);
    } else {
      EXPECT_GT(centre.R, 200);
      EXPECT_GT(centre.R, centre.B + 100);
    }
    EXPECT_EQ(c.GetPixel(10, 10), back);
    // The same pixel as the image's own, straight from the decoded frame.
    const IColor src = IColor::FromPacked(sw.image->pixels[size_t((frame - 1) * 17 + 8) * 22 + 11]);
    EXPECT_EQ(c.GetPixel(21, 18), src);
  }
}

TEST(Canvas, TextIsPlacedByAlignmentInsideItsRectangle) {
  const IRECT rect(20, 10, 180, 30);
  int widths[3] = {};
  IRECT inks[3];
  // The loop index doubles as the alignment value; the checks below treat 0 as left, 1 as centred
  // and 2 as right.
  for (int a = 0; a < 3; ++a) {
    Canvas c(200, 40);
    c.Clear(kBlack);
    const IText style(12, COLOR_WHITE, "Verdana", IText::kStyleBold, static_cast<IText::EAlign>(a));
    ASSERT_TRUE(c.DrawIText(style, "Feedback", rect));
    widths[a] = c.MeasureText(style, "Feedback");
    inks[a] = InkBounds(c, kBlack);
    ASSERT_FALSE(inks[a].Empty());
    // Inside the rectangle, from its top.
    EXPECT_GE(inks[a].L, rect.L);
    EXPECT_LE(inks[a].R, rect.R);
    EXPECT_GE(inks[a].T, rect.T);
    // The ink must lie in the top 12 pixels, the font size, so text starts at the rectangle's top
    // and not at its middle.
    EXPECT_LE(inks[a].B, rect.T + 12);
  }
  EXPECT_GT(widths[0], 40);
  EXPECT_LE(inks[0].L, rect.L + 2);                            // left
  EXPECT_GE(inks[2].R, rect.R - 2);                            // right
  EXPECT_NEAR((inks[1].L + inks[1].R) / 2.0, rect.MW(), 2.0);  // centred
  // Equal ink widths show that alignment only shifts the glyphs and never changes their size.
  EXPECT_EQ(inks[1].W(), inks[0].W());                         // same text, moved only
  EXPECT_EQ(inks[2].T, inks[0].T);
}

TEST(Canvas, TextIsClippedToItsRectangleAndScalesWithSize) {
  Canvas c(200, 60);
  c.Clear(kBlack);
  const IText big(16, COLOR_WHITE, "Verdana", IText::kStyleNormal, IText::kAlignNear);
  const IRECT rect(10, 10, 40, 20);
  // The 30-pixel-wide rectangle is too narrow for this text, so the check below only passes if the
  // glyphs are clipped to it.
  c.DrawIText(big, "Oversample x 4", rect);
  const IRECT ink = InkBounds(c, kBlack);
  EXPECT_FALSE(ink.Empty());
  EXPECT_EQ(ink.Intersect(rect), ink);
  const IText small(10, COLOR_WHITE);
  const IText large(20, COLOR_WHITE);
  // A font twice the size should measure about twice as wide; 0.2 allows for rounding and hinting.
  EXPECT_NEAR(c.MeasureText(large, "Distance") / double(c.MeasureText(small, "Distance")), 2.0, 0.2);
  IText bold = small;
  bold.style = IText::kStyleBold;
  EXPECT_GT(c.MeasureText(bold, "Distance"), c.MeasureText(small, "Distance"));
}

TEST(Images, PngRoundTrip) {
  Image img;
  img.width = 5;
  img.height = 3;
  // Every pixel gets distinct channels and its own alpha, so any swapped order, lost alpha or
  // shifted row changes the compared vector.
  for (int i = 0; i < 15; ++i) img.pixels.push_back(IColor(i * 17, i * 3, 255 - i, i * 11).Packed());
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(GetImageCodec().EncodePng(img, bytes));
  Image back;
  ASSERT_TRUE(GetImageCodec().Decode(bytes.data(), bytes.size(), back));
  EXPECT_EQ(back.width, 5);
  EXPECT_EQ(back.height, 3);
  EXPECT_EQ(back.pixels, img.pixels);
  // Cutting the encoded bytes in half must make the decoder report failure; the test does not look
  // at what it leaves in back.
  bytes.resize(bytes.size() / 2);
  EXPECT_FALSE(GetImageCodec().Decode(bytes.data(), bytes.size(), back));
}

}  // namespace
}  // namespace ovra
