/*
 * Resamples images by area averaging and builds cached per-scale frame strips for multi-frame
 * bitmaps. ResampleArea precomputes, for each output column and row, the source pixels under it
 * and their overlap weights. Each output pixel is then the alpha-weighted mean of that block.
 * FramesAt resamples each frame on its own and stacks the results. It keeps one result per scale
 * in a map behind a mutex that every copy of the bitmap shares.
 */
#include "gui/Image.h"

#include <algorithm>
#include <cmath>

namespace ovra {

Image ResampleArea(const Image& src, double sx, double sy, double sw, double sh, int dw, int dh) {
  Image out;
  out.width = std::max(dw, 0);
  out.height = std::max(dh, 0);
  out.pixels.assign(size_t(out.width) * size_t(out.height), 0);
  // A zero-sized output or an empty source gives an all-transparent image of the asked size.
  if (out.pixels.empty() || src.width <= 0 || src.height <= 0) return out;
  // Source pixels per output pixel, e.g. sw = 48 and dw = 24 give kx = 2.
  const double kx = sw / dw, ky = sh / dh;
  // Weights of the source columns under one output column, computed once per column.
  struct Span {
    int first = 0;
    std::vector<double> weights;
  };
  // Each output index covers the source interval [a, b). Its weights are the overlaps with whole
  // pixels, normalised to sum to 1. For example a = 1.5 and b = 3.0 give first = 1, overlaps 0.5
  // and 1.0, and weights 1/3 and 2/3.
  auto spans = [](double start, double step, int count, int limit) {
    std::vector<Span> result(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      const double a = start + i * step, b = a + step;
      Span& s = result[size_t(i)];
      s.first = std::clamp(static_cast<int>(std::floor(a)), 0, limit - 1);
      const int last = std::clamp(static_cast<int>(std::ceil(b)) - 1, s.first, limit - 1);
      for (int p = s.first; p <= last; ++p) {
        const double w = std::min(b, p + 1.0) - std::max(a, double(p));
        s.weights.push_back(std::max(w, 0.0));
      }
      double total = 0.0;
      for (double w : s.weights) total += w;
      // An interval lying outside the source clamps to an edge pixel with no overlap, so that
      // single edge pixel is used alone.
      if (total <= 0.0) {
        s.weights.assign(1, 1.0);
        total = 1.0;
      }
      for (double& w : s.weights) w /= total;
    }
    return result;
  };
  const std::vector<Span> cols = spans(sx, kx, out.width, src.width);
  const std::vector<Span> rows = spans(sy, ky, out.height, src.height);
  for (int y = 0; y < out.height; ++y) {
    const Span& rs = rows[size_t(y)];
    for (int x = 0; x < out.width; ++x) {
      const Span& cs = cols[size_t(x)];
      double a = 0.0, r = 0.0, g = 0.0, b = 0.0;
      for (size_t j = 0; j < rs.weights.size(); ++j) {
        const uint32_t* row = &src.pixels[size_t(rs.first + int(j)) * src.width];
        for (size_t i = 0; i < cs.weights.size(); ++i) {
          const uint32_t p = row[cs.first + int(i)];
          const double w = rs.weights[j] * cs.weights[i];
          // Colours are summed weighted by alpha and later divided by the alpha total, so fully
          // transparent pixels add nothing and do not darken edges.
          const double pa = w * double(p >> 24);
          a += pa;
          r += pa * double((p >> 16) & 255);
          g += pa * double((p >> 8) & 255);
          b += pa * double(p & 255);
        }
      }
      uint32_t v = 0;
      // If every pixel under the output pixel is transparent, the result is 0.
      if (a > 0.0) {
        auto byte = [](double c) { return uint32_t(std::clamp(static_cast<int>(std::lround(c)), 0, 255)); };
        v = (byte(a) << 24) | (byte(r / a) << 16) | (byte(g / a) << 8) | byte(b / a);
      }
      out.pixels[size_t(y) * out.width + x] = v;
    }
  }
  return out;
}

int IBitmap::ScaledFrameHeight(double scale) const { return static_cast<int>(std::lround(FrameHeight() * scale)); }

std::shared_ptr<const Image> IBitmap::FramesAt(double scale) const {
  if (!image || !scaled) return image;
  // The scale is rounded to thousandths for the key, e.g. 1.25 gives 1250, so scales closer than
  // that share one entry.
  const long key = std::lround(scale * 1000.0);
  // The lock is held through the resampling, so a second caller for the same scale waits and then
  // finds the cached result.
  std::lock_guard<std::mutex> lock(scaled->mutex);
  auto it = scaled->byScale.find(key);
  if (it != scaled->byScale.end()) return it->second;
  // The twice-size image is used only when it is exactly 2W wide and at least 2H high. from = 2
  // then doubles every source coordinate.
  const bool twice = image2x && image2x->width == 2 * W && image2x->height >= 2 * H;
  const Image& src = twice ? *image2x : *image;
  const double from = twice ? 2.0 : 1.0;
  const int fh = FrameHeight();
  const int dw = static_cast<int>(std::lround(W * scale));
  const int dfh = ScaledFrameHeight(scale);
  auto out = std::make_shared<Image>();
  out->width = dw;
  out->height = dfh * N;
  out->pixels.reserve(size_t(dw) * size_t(out->height));
  for (int f = 0; f < N; ++f) {
    // Each frame is resampled separately, from source top f * fh * from, so pixels of neighbouring
    // frames never blend across a frame border.
    const Image frame = ResampleArea(src, 0.0, f * fh * from, W * from, fh * from, dw, dfh);
    out->pixels.insert(out->pixels.end(), frame.pixels.begin(), frame.pixels.end());
  }
  scaled->byScale.emplace(key, out);
  return out;
}

}  // namespace ovra
