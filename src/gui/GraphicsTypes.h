#pragma once
// Value types of the editor kit: colours, rectangles, text styles, blending
// and mouse modifiers.
#include <algorithm>
#include <cstdint>
#include <string>

namespace ovra {

// A colour as (alpha, red, green, blue), each 0 ... 255.
struct IColor {
  int A = 255, R = 0, G = 0, B = 0;
  constexpr IColor() = default;
  constexpr IColor(int a, int r, int g, int b) : A(a), R(r), G(g), B(b) {}
  constexpr bool operator==(const IColor&) const = default;
  // Packed 0xAARRGGBB, the frame buffer's pixel format.
  constexpr uint32_t Packed() const {
    return (uint32_t(A & 255) << 24) | (uint32_t(R & 255) << 16) | (uint32_t(G & 255) << 8) | uint32_t(B & 255);
  }
  static constexpr IColor FromPacked(uint32_t p) {
    return IColor(int(p >> 24), int((p >> 16) & 255), int((p >> 8) & 255), int(p & 255));
  }
};

// lighten(c, f) = (255 - c) * f + c and darken(c, f) = c * (1 - f) on red,
// green and blue, in single precision and truncated towards zero; alpha kept.
inline IColor Lighten(const IColor& c, float f) {
  auto l = [f](int v) { return static_cast<int>(static_cast<float>(255 - v) * f + static_cast<float>(v)); };
  return IColor(c.A, l(c.R), l(c.G), l(c.B));
}
inline IColor Darken(const IColor& c, float f) {
  auto d = [f](int v) { return static_cast<int>(static_cast<float>(v) * (1.0f - f)); };
  return IColor(c.A, d(c.R), d(c.G), d(c.B));
}

inline constexpr IColor COLOR_TRANSPARENT(0, 0, 0, 0);
inline constexpr IColor COLOR_BLACK(255, 0, 0, 0);
inline constexpr IColor COLOR_GRAY(255, 127, 127, 127);
inline constexpr IColor COLOR_WHITE(255, 255, 255, 255);
inline constexpr IColor COLOR_YELLOW(255, 255, 255, 0);
inline constexpr IColor COLOR_RED(255, 255, 0, 0);

// (left, top, right, bottom) in window pixels; right and bottom exclusive.
struct IRECT {
  int L = 0, T = 0, R = 0, B = 0;
  constexpr IRECT() = default;
  constexpr IRECT(int l, int t, int r, int b) : L(l), T(t), R(r), B(b) {}
  constexpr bool operator==(const IRECT&) const = default;
  constexpr int W() const { return R - L; }
  constexpr int H() const { return B - T; }
  constexpr int MW() const { return (L + R) / 2; }
  constexpr int MH() const { return (T + B) / 2; }
  constexpr bool Empty() const { return R <= L || B <= T; }
  constexpr bool Contains(int x, int y) const { return x >= L && x < R && y >= T && y < B; }
  constexpr bool Intersects(const IRECT& o) const {
    return !Empty() && !o.Empty() && L < o.R && o.L < R && T < o.B && o.T < B;
  }
  constexpr IRECT Intersect(const IRECT& o) const {
    IRECT r(std::max(L, o.L), std::max(T, o.T), std::min(R, o.R), std::min(B, o.B));
    return r.Empty() ? IRECT() : r;
  }
  constexpr IRECT Union(const IRECT& o) const {
    if (Empty()) return o;
    if (o.Empty()) return *this;
    return IRECT(std::min(L, o.L), std::min(T, o.T), std::max(R, o.R), std::max(B, o.B));
  }
};

// How a drawing meets what is already there: kBlendNone lays the colour over
// the destination (weight scales its opacity), kBlendAdd adds it (weight
// scales the added amount), kBlendClobber replaces the destination.
struct IChannelBlend {
  enum Method { kBlendNone, kBlendAdd, kBlendClobber };
  Method method = kBlendNone;
  float weight = 1.0f;
  constexpr IChannelBlend() = default;
  constexpr IChannelBlend(Method m, float w = 1.0f) : method(m), weight(w) {}
};

// A text style: font name, size in pixels (the height of a text line),
// colour, style and alignment within its rectangle. Text is placed at the
// top of the rectangle and clipped to it.
struct IText {
  enum EStyle { kStyleNormal, kStyleBold, kStyleItalic, kStyleBoldItalic };
  enum EAlign { kAlignNear, kAlignCenter, kAlignFar };
  std::string font = "Verdana";
  int size = 14;
  IColor color = COLOR_BLACK;
  EStyle style = kStyleNormal;
  EAlign align = kAlignCenter;
  IText() = default;
  IText(int size_, const IColor& color_, const char* font_ = "Verdana", EStyle style_ = kStyleNormal,
        EAlign align_ = kAlignCenter)
      : font(font_ ? font_ : "Verdana"), size(size_), color(color_), style(style_), align(align_) {}
};

// Mouse buttons and keys held during a mouse event.
struct IMouseMod {
  bool L = false, R = false, S = false, C = false, A = false;
};

}  // namespace ovra
