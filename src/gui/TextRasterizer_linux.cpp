// Text rasterisation with FreeType over the font faces compiled into the
// library. A text size is the height of the line cell (ascender plus
// descender), as the Windows font API takes a positive height, so lines keep
// the same height on both systems.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <map>
#include <mutex>
#include <tuple>

#include "gui/EmbeddedData.h"
#include "gui/PlatformBackends.h"
#include "gui/TextRasterizer.h"

namespace ovra {

namespace {

// A copy of FreeType's glyph slot, which the next load overwrites; cached entries therefore stay
// valid.
struct Glyph {
  int left = 0;  // bitmap offset from the pen position
  int top = 0;   // rows above the baseline
  int width = 0;
  int rows = 0;
  long advance = 0;  // 26.6 pixels
  // Index used for kerning pairs; 0 is FreeType's missing-glyph index.
  FT_UInt index = 0;
  std::vector<uint8_t> bitmap;
};

// Faces and glyphs are loaded on first use and kept for the object's life. One mutex serialises
// every `Render` call around the shared FreeType state.
class FreeTypeTextRasterizer final : public TextRasterizer {
 public:
  // Faces are released before the library that created them.
  ~FreeTypeTextRasterizer() override {
    for (auto& [file, face] : faces) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }

  bool Render(const std::string& font, int sizePx, IText::EStyle style, const std::string& utf8,
              TextMask& out) override {
    std::lock_guard<std::mutex> lock(mutex);
    out = TextMask();
    // Sizes are accepted only from 1 to 512 pixels, and `out` is already empty on any failure.
    if (sizePx <= 0 || sizePx > 512) return false;
    FT_Face face = Face(BundledFaceFile(font, style));
    if (!face) return false;
    const double cellUnits = double(face->ascender) - double(face->descender);
    if (cellUnits <= 0.0) return false;
    // Scales the em so that ascender minus descender spans `sizePx`. Example: `units_per_EM` 2048,
    // ascender 1800 and descender -400 give a cell of 2200; at 12 px, lround(12 * 64 * 2048 /
    // 2200) = 715 in 26.6, about 11.2 px. At 72 dpi, points equal pixels.
    const FT_F26Dot6 emSize = static_cast<FT_F26Dot6>(std::lround(sizePx * 64.0 * face->units_per_EM / cellUnits));
    if (FT_Set_Char_Size(face, 0, emSize, 72, 72) != 0) return false;
    // With the numbers above, lround(12 * 1800 / 2200) = 10 rows above the baseline.
    const int ascent = static_cast<int>(std::lround(sizePx * double(face->ascender) / cellUnits));

    // Lay out the glyphs on a 26.6 pen, with the face's kerning.
    struct Placed {
      const Glyph* glyph;
      long penX;
    };
    std::vector<Placed> placed;
    long pen = 0;
    FT_UInt previous = 0;
    const std::string key = BundledFaceFile(font, style);
    for (size_t i = 0; i < utf8.size();) {
      const char32_t cp = NextCodePoint(utf8, i);
      const Glyph* g = CachedGlyph(face, key, sizePx, cp);
      // A glyph that fails to load is dropped: it adds no advance, and it does not become the
      // kerning predecessor.
      if (!g) continue;
      if (previous && g->index && FT_HAS_KERNING(face)) {
        FT_Vector delta;
        if (FT_Get_Kerning(face, previous, g->index, FT_KERNING_DEFAULT, &delta) == 0) pen += delta.x;
      }
      placed.push_back({g, pen});
      pen += g->advance;
      previous = g->index;
    }
    // The line is as wide as its advances, widened for ink that overhangs.
    int width = static_cast<int>((pen + 63) >> 6);
    for (const Placed& p : placed)
      width = std::max(width, static_cast<int>(p.penX >> 6) + p.glyph->left + p.glyph->width);
    out.width = std::max(width, 0);
    out.height = sizePx;
    out.baseline = ascent;
    out.alpha.assign(size_t(out.width) * out.height, 0);
    for (const Placed& p : placed) {
      const Glyph& g = *p.glyph;
      const int x0 = static_cast<int>(p.penX >> 6) + g.left;
      // A glyph whose top is 9 rows above the baseline, with an ascent of 10, starts at row 1. Ink
      // outside the `sizePx` rows is clipped.
      const int y0 = ascent - g.top;
      AddCoverage(out, x0, y0, g.bitmap.data(), g.width, g.rows);
    }
    return true;
  }

 private:
  // Faces are cached by file name. A failed load is not cached, so every later call tries again.
  FT_Face Face(const char* file) {
    auto it = faces.find(file);
    if (it != faces.end()) return it->second;
    if (!library && FT_Init_FreeType(&library) != 0) {
      library = nullptr;
      return nullptr;
    }
    const EmbeddedBlob blob = EmbeddedFont(file);
    if (!blob) return nullptr;
    FT_Face face = nullptr;
    // A memory face reads the embedded bytes in place, so the blob must outlive the face.
    if (FT_New_Memory_Face(library, blob.data, static_cast<FT_Long>(blob.size), 0, &face) != 0) return nullptr;
    faces.emplace(file, face);
    return face;
  }

  // The key does not include the char size set in `Render`; it relies on that call always setting
  // the size from `sizePx` first. Failed glyphs are not cached and are retried each time.
  const Glyph* CachedGlyph(FT_Face face, const std::string& file, int sizePx, char32_t cp) {
    const auto key = std::make_tuple(file, sizePx, cp);
    auto it = glyphs.find(key);
    if (it != glyphs.end()) return &it->second;
    Glyph g;
    g.index = FT_Get_Char_Index(face, cp);
    // Light hinting with 8-bit antialiased coverage.
    if (FT_Load_Glyph(face, g.index, FT_LOAD_DEFAULT | FT_LOAD_TARGET_LIGHT) != 0 ||
        FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0) {
      return nullptr;
    }
    const FT_GlyphSlot slot = face->glyph;
    g.left = slot->bitmap_left;
    g.top = slot->bitmap_top;
    g.width = static_cast<int>(slot->bitmap.width);
    g.rows = static_cast<int>(slot->bitmap.rows);
    g.advance = slot->advance.x;
    g.bitmap.resize(size_t(g.width) * g.rows);
    for (int r = 0; r < g.rows; ++r) {
      // The pitch can exceed the width, so rows are copied one at a time without padding.
      const unsigned char* src = slot->bitmap.buffer + r * slot->bitmap.pitch;
      std::copy(src, src + g.width, g.bitmap.begin() + size_t(r) * g.width);
    }
    // Map nodes do not move when others are inserted, so pointers held in `placed` stay valid
    // during the layout.
    return &glyphs.emplace(key, std::move(g)).first->second;
  }

  std::mutex mutex;
  FT_Library library = nullptr;
  std::map<std::string, FT_Face> faces;
  std::map<std::tuple<std::string, int, char32_t>, Glyph> glyphs;
};

}  // namespace

std::unique_ptr<TextRasterizer> MakeFreeTypeTextRasterizer() { return std::make_unique<FreeTypeTextRasterizer>(); }

}  // namespace ovra
