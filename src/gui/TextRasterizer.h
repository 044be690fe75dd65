#pragma once
// Text rasterisation service: turns one line of text in a face, size and
// style into a coverage mask. Linux: FreeType over the bundled faces
// (TextRasterizer_linux.cpp).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gui/GraphicsTypes.h"

namespace ovra {

// Coverage (0 ... 255) of one text line. Row 0 is the top of the line cell,
// whose height is the text size; `baseline` is the row of the baseline.
struct TextMask {
  int width = 0;
  int height = 0;
  int baseline = 0;
  std::vector<uint8_t> alpha;
};

class TextRasterizer {
 public:
  virtual ~TextRasterizer() = default;
  // Renders UTF-8 text; false when the face cannot be loaded. Thread-safe.
  virtual bool Render(const std::string& font, int sizePx, IText::EStyle style, const std::string& utf8,
                      TextMask& out) = 0;
};

// The one place that maps a font name of a text style to a bundled face file.
// Every name (the editor's "Verdana" included) maps to DejaVu Sans, which has
// the same humanist build and may be embedded.
const char* BundledFaceFile(const std::string& font, IText::EStyle style);

// Next code point of UTF-8 text at byte i (advanced past it); invalid bytes
// read as U+FFFD. Both rasterisers walk their text with it.
char32_t NextCodePoint(const std::string& s, size_t& i);

// Adds a glyph's coverage (rows × width bytes) into the mask with its top-left
// corner at (x0, y0), saturating at 255 and clipped to the mask.
void AddCoverage(TextMask& out, int x0, int y0, const uint8_t* bitmap, int width, int rows);

}  // namespace ovra
