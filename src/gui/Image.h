#pragma once
// Decoded images and multi-frame bitmaps.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace ovra {

// Pixels packed 0xAARRGGBB with straight (not premultiplied) alpha, rows top to bottom.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
};

// The area of `src` inside srcRect (left, top, width, height in source
// pixels, fractions allowed) resampled to dw x dh by averaging the source
// area under each output pixel, alpha-weighted.
Image ResampleArea(const Image& src, double sx, double sy, double sw, double sh, int dw, int dh);

// An image cut into N equal frames stacked vertically (frame 1 on top),
// optionally with a version drawn at twice the size, from which the frames
// are made for display scales above 100 %.
struct IBitmap {
  std::shared_ptr<const Image> image;
  std::shared_ptr<const Image> image2x;
  int W = 0;  // image width
  int H = 0;  // image height (all frames)
  int N = 1;  // frame count
  IBitmap() = default;
  IBitmap(std::shared_ptr<const Image> img, int frames, std::shared_ptr<const Image> img2x = nullptr)
      : image(std::move(img)),
        image2x(std::move(img2x)),
        W(image ? image->width : 0),
        H(image ? image->height : 0),
        N(frames < 1 ? 1 : frames),
        scaled(std::make_shared<ScaledFrames>()) {}
  int FrameHeight() const { return H / N; }
  explicit operator bool() const { return image != nullptr; }

  // The frames at a display scale: round(W * scale) wide, each frame
  // round(FrameHeight() * scale) high, stacked. Made once per scale from the
  // twice-size image where there is one (else from the image) and shared by
  // every copy of this bitmap. Thread-safe.
  std::shared_ptr<const Image> FramesAt(double scale) const;
  int ScaledFrameHeight(double scale) const;

 private:
  struct ScaledFrames {
    std::mutex mutex;
    std::map<long, std::shared_ptr<const Image>> byScale;  // key: scale in 1/1000
  };
  std::shared_ptr<ScaledFrames> scaled;
};

}  // namespace ovra
