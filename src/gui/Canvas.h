#pragma once
// Software 2D renderer into an ARGB frame buffer: anti-aliased circles,
// rectangles, image frames and text, each with a blending mode, all clipped
// to the current clip rectangle.
//
// A canvas may have a display scale: its buffer then has scale times the
// pixels of the layout, drawing operations take layout coordinates and draw
// at the buffer's resolution (shapes and text sharp, images from their
// twice-size versions). At scale 1 the two are the same.
#include <cstdint>
#include <string>
#include <vector>

#include "gui/GraphicsTypes.h"
#include "gui/Image.h"

namespace ovra {

class Canvas {
 public:
  Canvas() = default;
  Canvas(int width, int height) { Resize(width, height); }

  void Resize(int width, int height);
  // Buffer pixels (physical).
  int Width() const { return mWidth; }
  int Height() const { return mHeight; }
  // Layout pixels per buffer pixel; SetScale keeps the buffer size.
  void SetScale(double scale) { mScale = scale > 0.0 ? scale : 1.0; }
  double Scale() const { return mScale; }
  // A layout rectangle in buffer pixels (edges rounded to the nearest pixel).
  IRECT ToPhysical(const IRECT& r) const;
  // The layout rectangle covering a buffer rectangle.
  IRECT ToLayout(const IRECT& r) const;
  const uint32_t* Data() const { return mPixels.data(); }
  uint32_t* Data() { return mPixels.data(); }
  IColor GetPixel(int x, int y) const { return IColor::FromPacked(mPixels[size_t(y) * mWidth + x]); }
  // A copy of the whole buffer as an image (for snapshots).
  Image ToImage() const;

  // Drawing is limited to this rectangle (layout coordinates; and the buffer).
  void SetClip(const IRECT& r) { mClip = ToPhysical(r).Intersect(Bounds()); }
  void ResetClip() { mClip = Bounds(); }
  const IRECT& Clip() const { return mClip; }                    // buffer pixels
  IRECT Bounds() const { return IRECT(0, 0, mWidth, mHeight); }  // buffer pixels

  void Clear(const IColor& c);
  void FillIRect(const IColor& c, const IRECT& r, const IChannelBlend* blend = nullptr);
  // Filled disc of radius r around the centre of pixel (cx, cy).
  void FillCircle(const IColor& c, int cx, int cy, float r, const IChannelBlend* blend = nullptr,
                  bool antiAlias = true);
  // One-pixel circle line of radius r around (cx, cy).
  void DrawCircle(const IColor& c, float cx, float cy, float r, const IChannelBlend* blend = nullptr,
                  bool antiAlias = true);
  // Frame `frame` (1 = top) of a vertically stacked bitmap, its top-left at
  // the rectangle's, cut to the rectangle; the bitmap's alpha is honoured.
  void DrawBitmap(const IBitmap& bitmap, const IRECT& r, int frame = 1, const IChannelBlend* blend = nullptr);
  // One line of text in the rectangle: at its top, aligned as the style
  // says, clipped to the rectangle. Returns false when nothing could be drawn.
  bool DrawIText(const IText& text, const std::string& str, const IRECT& r);
  // Width in pixels the text would take.
  int MeasureText(const IText& text, const std::string& str);
  // Fills the rectangle, row by row, with the bitmap's pixel in column srcX
  // of the same row (opaque; frame 1 of the bitmap at the origin).
  void FillFromColumn(const IBitmap& bitmap, int srcX, const IRECT& r);
  // Copies a rectangle of another canvas of the same size.
  void CopyFrom(const Canvas& other, const IRECT& r);

 private:
  // Blends colour c into pixel p with coverage 0 ... 1.
  void Blend(uint32_t& p, const IColor& c, float coverage, const IChannelBlend* blend);
  // The scaled drawing of circles: centre and radius in buffer pixels.
  void FillCircleScaled(const IColor& c, float cx, float cy, float r, const IChannelBlend* blend, bool antiAlias);
  void DrawCircleScaled(const IColor& c, float cx, float cy, float r, float halfWidth, const IChannelBlend* blend,
                        bool antiAlias);
  int ScaledSize(int size) const;

  int mWidth = 0;
  int mHeight = 0;
  std::vector<uint32_t> mPixels;
  IRECT mClip;
  double mScale = 1.0;
};

}  // namespace ovra
