/*
 * Draws into a row-major vector of mWidth × mHeight packed ARGB words, alpha in the top byte. Most
 * drawing methods map their layout rectangle to buffer pixels with ToPhysical, intersect it with
 * mClip, and walk the rows of that area. mClip is kept in buffer pixels, and Resize resets it to
 * the new bounds. All colour mixing goes through Blend, which takes a 0 to 1 coverage from an
 * anti-aliasing ramp or a text mask. At a scale other than 1, circles switch to the Scaled
 * variants with fractional buffer-pixel centres, and bitmaps read the bitmap's scaled frames.
 */
#include "gui/Canvas.h"

#include <algorithm>
#include <cmath>

#include "gui/PlatformServices.h"
#include "gui/TextRasterizer.h"

namespace ovra {

namespace {

// Rounds half up after clamping, so 127.4 gives 127 and 127.5 gives 128; out-of-range channel sums
// saturate at 0 or 255.
inline int ClampByte(float v) {
  if (v <= 0.0f) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<int>(v + 0.5f);
}

}  // namespace

IRECT Canvas::ToPhysical(const IRECT& r) const {
  // The exact comparison keeps scale 1 free of rounding. At scale 1.5, edges 3 and 7 give
  // lround(4.5) = 5 and lround(10.5) = 11.
  if (mScale == 1.0) return r;
  auto p = [this](int v) { return static_cast<int>(std::lround(v * mScale)); };
  return IRECT(p(r.L), p(r.T), p(r.R), p(r.B));
}

IRECT Canvas::ToLayout(const IRECT& r) const {
  if (mScale == 1.0) return r;
  // Rounds outward, left and top down, right and bottom up. At scale 1.5, buffer edges 5 and 11
  // give 3 and 8, so the layout rectangle always covers the whole buffer rectangle.
  auto lo = [this](int v) { return static_cast<int>(std::floor(v / mScale)); };
  auto hi = [this](int v) { return static_cast<int>(std::ceil(v / mScale)); };
  return IRECT(lo(r.L), lo(r.T), hi(r.R), hi(r.B));
}

int Canvas::ScaledSize(int size) const { return static_cast<int>(std::lround(size * mScale)); }

// Negative sizes become an empty buffer. Every pixel starts as opaque black. The clip is reset
// because the old one may lie outside the new bounds.
void Canvas::Resize(int width, int height) {
  mWidth = width > 0 ? width : 0;
  mHeight = height > 0 ? height : 0;
  mPixels.assign(size_t(mWidth) * size_t(mHeight), 0xFF000000u);
  ResetClip();
}

Image Canvas::ToImage() const {
  Image img;
  img.width = mWidth;
  img.height = mHeight;
  img.pixels = mPixels;
  return img;
}

// Writes the packed colour straight into the clip area with no blending, so the colour's alpha is
// stored as given.
void Canvas::Clear(const IColor& c) {
  const uint32_t v = c.Packed();
  for (int y = mClip.T; y < mClip.B; ++y) {
    uint32_t* row = &mPixels[size_t(y) * mWidth];
    for (int x = mClip.L; x < mClip.R; ++x) row[x] = v;
  }
}

void Canvas::Blend(uint32_t& p, const IColor& c, float coverage, const IChannelBlend* blend) {
  const IChannelBlend::Method method = blend ? blend->method : IChannelBlend::kBlendNone;
  const float weight = blend ? blend->weight : 1.0f;
  // Effective opacity. With coverage 1, weight 1 and A = 128, a = 128/255 ≈ 0.502.
  const float a = coverage * weight * (static_cast<float>(c.A) * (1.0f / 255.0f));
  // Clobber must not stop here, because its mix factor k ignores the colour's alpha: a fully
  // transparent colour still replaces the pixel.
  if (a <= 0.0f && method != IChannelBlend::kBlendClobber) return;
  const float dA = static_cast<float>(p >> 24);
  const float dR = static_cast<float>((p >> 16) & 255);
  const float dG = static_cast<float>((p >> 8) & 255);
  const float dB = static_cast<float>(p & 255);
  float oA, oR, oG, oB;
  switch (method) {
    case IChannelBlend::kBlendAdd:
      // Additive mode keeps the destination alpha, and channels that pass 255 are saturated by
      // ClampByte.
      oA = dA;
      oR = dR + static_cast<float>(c.R) * a;
      oG = dG + static_cast<float>(c.G) * a;
      oB = dB + static_cast<float>(c.B) * a;
      break;
    case IChannelBlend::kBlendClobber: {
      // Replaces the destination; anti-aliased edges still mix by coverage.
      const float k = coverage * weight;
      oA = dA + (static_cast<float>(c.A) - dA) * k;
      oR = dR + (static_cast<float>(c.R) - dR) * k;
      oG = dG + (static_cast<float>(c.G) - dG) * k;
      oB = dB + (static_cast<float>(c.B) - dB) * k;
      break;
    }
    case IChannelBlend::kBlendNone:
    default:
      // Source-over mixing, with the alpha moving towards opaque. Red 255 at a ≈ 0.502 over opaque
      // black gives 255 × 0.502 = 128.
      oA = dA + (255.0f - dA) * a;
      oR = dR + (static_cast<float>(c.R) - dR) * a;
      oG = dG + (static_cast<float>(c.G) - dG) * a;
      oB = dB + (static_cast<float>(c.B) - dB) * a;
      break;
  }
  p = (uint32_t(ClampByte(oA)) << 24) | (uint32_t(ClampByte(oR)) << 16) | (uint32_t(ClampByte(oG)) << 8) |
      uint32_t(ClampByte(oB));
}

void Canvas::FillIRect(const IColor& c, const IRECT& r, const IChannelBlend* blend) {
  // Rectangles get full coverage, so their edges are hard, at buffer-pixel positions rounded by
  // ToPhysical.
  const IRECT area = ToPhysical(r).Intersect(mClip);
  for (int y = area.T; y < area.B; ++y) {
    uint32_t* row = &mPixels[size_t(y) * mWidth];
    for (int x = area.L; x < area.R; ++x) Blend(row[x], c, 1.0f, blend);
  }
}

void Canvas::FillCircle(const IColor& c, int cx, int cy, float r, const IChannelBlend* blend, bool antiAlias) {
  // Written this way so that a NaN radius also returns.
  if (!(r > 0.0f)) return;
  if (mScale != 1.0) {
    // The centre of layout pixel (cx, cy) in buffer pixels.
    const float s = static_cast<float>(mScale);
    // At scale 2, layout pixel 10 becomes buffer position 20.5, midway between buffer pixels 20
    // and 21, which together make up that layout pixel.
    FillCircleScaled(c, (static_cast<float>(cx) + 0.5f) * s - 0.5f, (static_cast<float>(cy) + 0.5f) * s - 0.5f, r * s,
                     blend, antiAlias);
    return;
  }
  // The ramp reaches r + 0.5, so a box of ceil(r + 1) each side covers it. For r = 3, reach is 4,
  // giving a 9 × 9 box.
  const int reach = static_cast<int>(std::ceil(r + 1.0f));
  const IRECT area = IRECT(cx - reach, cy - reach, cx + reach + 1, cy + reach + 1).Intersect(mClip);
  for (int y = area.T; y < area.B; ++y) {
    const float dy = static_cast<float>(y - cy);
    uint32_t* row = &mPixels[size_t(y) * mWidth];
    for (int x = area.L; x < area.R; ++x) {
      const float dx = static_cast<float>(x - cx);
      const float d = std::sqrt(dx * dx + dy * dy);
      float cover;
      if (antiAlias) {
        // At d = r the coverage is 0.5. For r = 3, a pixel at d = 3.2 gets 0.3.
        cover = r - d + 0.5f;  // a one-pixel ramp centred on the edge
        if (cover <= 0.0f) continue;
        if (cover > 1.0f) cover = 1.0f;
      } else {
        if (d > r) continue;
        cover = 1.0f;
      }
      Blend(row[x], c, cover, blend);
    }
  }
}

void Canvas::FillCircleScaled(const IColor& c, float cx, float cy, float r, const IChannelBlend* blend,
                              bool antiAlias) {
  const int reach = static_cast<int>(std::ceil(r + 1.0f));
  // The centre may be fractional, so the box is floored on one side and ceiled on the other, to
  // cover the ramp either way.
  const IRECT area = IRECT(static_cast<int>(std::floor(cx)) - reach, static_cast<int>(std::floor(cy)) - reach,
                           static_cast<int>(std::ceil(cx)) + reach + 1, static_cast<int>(std::ceil(cy)) + reach + 1)
                         .Intersect(mClip);
  for (int y = area.T; y < area.B; ++y) {
    const float dy = static_cast<float>(y) - cy;
    uint32_t* row = &mPixels[size_t(y) * mWidth];
    for (int x = area.L; x < area.R; ++x) {
      const float dx = static_cast<float>(x) - cx;
      const float d = std::sqrt(dx * dx + dy * dy);
      float cover;
      if (antiAlias) {
        cover = r - d + 0.5f;
        if (cover <= 0.0f) continue;
        if (cover > 1.0f) cover = 1.0f;
      } else {
        if (d > r) continue;
        cover = 1.0f;
      }
      Blend(row[x], c, cover, blend);
    }
  }
}

void Canvas::DrawCircleScaled(const IColor& c, float cx, float cy, float r, float halfWidth, const IChannelBlend* blend,
                              bool antiAlias) {
  const float reach = r + halfWidth + 2.0f;
  const IRECT area =
      IRECT(static_cast<int>(std::floor(cx - reach)), static_cast<int>(std::floor(cy - reach)),
            static_cast<int>(std::ceil(cx + reach + 1.0f)), static_cast<int>(std::ceil(cy + reach + 1.0f)))
          .Intersect(mClip);
  for (int y = area.T; y < area.B; ++y) {
    const float dy = static_cast<float>(y) - cy;
    uint32_t* row = &mPixels[size_t(y) * mWidth];
    for (int x = area.L; x < area.R; ++x) {
      const float dx = static_cast<float>(x) - cx;
      const float off = std::fabs(std::sqrt(dx * dx + dy * dy) - r);
      float cover;
      if (antiAlias) {
        // A line halfWidth * 2 wide with a one-pixel ramp at each edge.
        cover = std::min(1.0f, halfWidth + 0.5f - off);
        if (cover <= 0.0f) continue;
      } else {
        if (off >= halfWidth) continue;
        cover = 1.0f;
      }
      Blend(row[x], c, cover, blend);
    }
  }
}

void Canvas::DrawCircle(const IColor& c, float cx, float cy, float r, const IChannelBlend* blend, bool antiAlias) {
  // Unlike FillCircle, a zero radius passes and draws a dot-sized ring. NaN is still rejected.
  if (!(r >= 0.0f)) return;
  if (mScale != 1.0) {
    // A line as wide as one layout pixel, centred on the layout circle.
    const float s = static_cast<float>(mScale);
    // halfWidth 0.5 × s makes the line exactly one layout pixel wide in buffer pixels.
    DrawCircleScaled(c, (cx + 0.5f) * s - 0.5f, (cy + 0.5f) * s - 0.5f, r * s, 0.5f * s, blend, antiAlias);
    return;
  }
  const IRECT area = IRECT(static_cast<int>(std::floor(cx - r - 2.0f)), static_cast<int>(std::floor(cy - r - 2.0f)),
                           static_cast<int>(std::ceil(cx + r + 3.0f)), static_cast<int>(std::ceil(cy + r + 3.0f)))
                         .Intersect(mClip);
  for (int y = area.T; y < area.B; ++y) {
    const float dy = static_cast<float>(y) - cy;
    uint32_t* row = &mPixels[size_t(y) * mWidth];
    for (int x = area.L; x < area.R; ++x) {
      const float dx = static_cast<float>(x) - cx;
      const float off = std::fabs(std::sqrt(dx * dx + dy * dy) - r);
      float cover;
      if (antiAlias) {
        // The line is one pixel wide with a ramp, so off 0.25 gives 0.75.
        cover = 1.0f - off;
        if (cover <= 0.0f) continue;
      } else {
        if (off >= 0.5f) continue;
        cover = 1.0f;
      }
      Blend(row[x], c, cover, blend);
    }
  }
}

void Canvas::DrawBitmap(const IBitmap& bitmap, const IRECT& r, int frame, const IChannelBlend* blend) {
  if (!bitmap.image) return;
  // Out-of-range frame numbers are clamped to the first or last frame.
  if (frame < 1) frame = 1;
  if (frame > bitmap.N) frame = bitmap.N;
  // At a display scale the frames come from the bitmap's scaled copy.
  std::shared_ptr<const Image> scaled;
  const Image* source = bitmap.image.get();
  int fh = bitmap.FrameHeight();
  IRECT place = r;
  if (mScale != 1.0) {
    // The shared_ptr keeps the scaled image alive while the raw source pointer is used in the loop
    // below.
    scaled = bitmap.FramesAt(mScale);
    source = scaled.get();
    fh = bitmap.ScaledFrameHeight(mScale);
    place = ToPhysical(r);
  }
  const Image& img = *source;
  if (fh <= 0) return;
  // Frames are stacked top to bottom, so frame 3 with fh = 40 starts at source row 80.
  const int srcTop = (frame - 1) * fh;
  const IRECT dest =
      IRECT(place.L, place.T, std::min(place.R, place.L + img.width), std::min(place.B, place.T + fh)).Intersect(mClip);
  const float weight = blend ? blend->weight : 1.0f;
  for (int y = dest.T; y < dest.B; ++y) {
    const uint32_t* src = &img.pixels[size_t(srcTop + y - place.T) * img.width];
    uint32_t* row = &mPixels[size_t(y) * mWidth];
    for (int x = dest.L; x < dest.R; ++x) {
      const uint32_t s = src[x - place.L];
      const IColor sc = IColor::FromPacked(s);
      // Fully transparent pixels are skipped. Other pixels feed their own alpha into Blend's
      // opacity.
      if (sc.A == 0) continue;
      if (!blend && sc.A == 255) {
        row[x] = s;  // opaque copy, the common case of the background
        continue;
      }
      IChannelBlend b = blend ? *blend : IChannelBlend();
      b.weight = weight;
      Blend(row[x], sc, 1.0f, &b);
    }
  }
}

int Canvas::MeasureText(const IText& text, const std::string& str) {
  TextMask mask;
  // Empty text and a failed render both measure 0.
  if (str.empty() || !GetTextRasterizer().Render(text.font, ScaledSize(text.size), text.style, str, mask)) return 0;
  if (mScale == 1.0) return mask.width;
  // The text is rendered at the buffer size and reported back in layout pixels, rounded up. At
  // scale 2, a mask 75 wide measures 38.
  return static_cast<int>(std::ceil(mask.width / mScale));  // in layout pixels
}

bool Canvas::DrawIText(const IText& text, const std::string& str, const IRECT& layoutRect) {
  if (str.empty() || text.size <= 0) return false;
  TextMask mask;
  if (!GetTextRasterizer().Render(text.font, ScaledSize(text.size), text.style, str, mask)) return false;
  const IRECT r = ToPhysical(layoutRect);
  int x0 = r.L;
  if (text.align == IText::kAlignCenter) {
    // Integer centring. A mask wider than the rectangle gives a negative offset, and its overflow
    // is clipped by the Intersect with r below.
    x0 = r.L + (r.W() - mask.width) / 2;
  } else if (text.align == IText::kAlignFar) {
    x0 = r.R - mask.width;
  }
  // There is no vertical alignment: the mask's top row sits on the rectangle's top edge.
  const int y0 = r.T;
  const IRECT area = IRECT(x0, y0, x0 + mask.width, y0 + mask.height).Intersect(r).Intersect(mClip);
  for (int y = area.T; y < area.B; ++y) {
    const uint8_t* src = &mask.alpha[size_t(y - y0) * mask.width];
    uint32_t* row = &mPixels[size_t(y) * mWidth];
    for (int x = area.L; x < area.R; ++x) {
      const uint8_t cov = src[x - x0];
      // Zero-coverage mask bytes are skipped. The rest mix by the text colour's own alpha, in
      // normal mode.
      if (cov) Blend(row[x], text.color, static_cast<float>(cov) * (1.0f / 255.0f), nullptr);
    }
  }
  return true;
}

void Canvas::FillFromColumn(const IBitmap& bitmap, int srcX, const IRECT& r) {
  if (!bitmap.image) return;
  std::shared_ptr<const Image> scaled = mScale != 1.0 ? bitmap.FramesAt(mScale) : bitmap.image;
  const Image& image = *scaled;
  // The middle of layout column srcX.
  const int x0 = static_cast<int>(std::floor((srcX + 0.5) * mScale));
  if (x0 < 0 || x0 >= image.width) return;
  // Rows beyond the image's height are left untouched, since source row y is read for destination
  // row y.
  const IRECT area = ToPhysical(r).Intersect(mClip).Intersect(IRECT(0, 0, mWidth, image.height));
  for (int y = area.T; y < area.B; ++y) {
    // Alpha is forced opaque, whatever the bitmap holds.
    const uint32_t v = image.pixels[size_t(y) * image.width + x0] | 0xFF000000u;
    uint32_t* row = &mPixels[size_t(y) * mWidth];
    for (int x = area.L; x < area.R; ++x) row[x] = v;
  }
}

void Canvas::CopyFrom(const Canvas& other, const IRECT& r) {
  // Canvases of different sizes are ignored silently.
  if (other.mWidth != mWidth || other.mHeight != mHeight) return;
  // The rectangle is taken in buffer pixels with no ToPhysical, and it is limited by the bounds
  // rather than by the clip.
  const IRECT area = r.Intersect(Bounds());
  for (int y = area.T; y < area.B; ++y) {
    const size_t o = size_t(y) * mWidth;
    std::copy(other.mPixels.begin() + o + area.L, other.mPixels.begin() + o + area.R, mPixels.begin() + o + area.L);
  }
}

}  // namespace ovra
