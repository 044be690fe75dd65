#pragma once
// Image decoding (and PNG encoding for snapshots). Linux: libpng and zlib
// (ImageCodec_linux.cpp).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gui/Image.h"

namespace ovra {

class ImageCodec {
 public:
  virtual ~ImageCodec() = default;
  // Decodes a PNG (any colour type, palette with transparency included) to 8-bit ARGB.
  virtual bool Decode(const uint8_t* data, size_t size, Image& out) = 0;
  // Encodes an image as an 8-bit RGBA PNG.
  virtual bool EncodePng(const Image& image, std::vector<uint8_t>& out) = 0;
};

// Writes an image to a PNG file; false on failure.
bool WritePngFile(const Image& image, const std::string& path);

}  // namespace ovra
