#pragma once
// Decoded images and multi-frame bitmaps.
#include <cstdint>
#include <memory>
#include <vector>

namespace ovra {

// Pixels packed 0xAARRGGBB with straight (not premultiplied) alpha, rows top to bottom.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
};

// An image cut into N equal frames stacked vertically (frame 1 on top).
struct IBitmap {
  std::shared_ptr<const Image> image;
  int W = 0;  // image width
  int H = 0;  // image height (all frames)
  int N = 1;  // frame count
  IBitmap() = default;
  IBitmap(std::shared_ptr<const Image> img, int frames)
      : image(std::move(img)), W(image ? image->width : 0), H(image ? image->height : 0), N(frames < 1 ? 1 : frames) {}
  int FrameHeight() const { return H / N; }
  explicit operator bool() const { return image != nullptr; }
};

}  // namespace ovra
