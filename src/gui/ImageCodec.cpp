/*
 * Encodes the image with the codec from GetImageCodec and writes the bytes to a file, returning
 * false if encoding, opening, writing or closing fails.
 */
#include "gui/ImageCodec.h"

#include <cstdio>

#include "gui/PlatformServices.h"

namespace ovra {

bool WritePngFile(const Image& image, const std::string& path) {
  std::vector<uint8_t> bytes;
  if (!GetImageCodec().EncodePng(image, bytes)) return false;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && written;
}

}  // namespace ovra
