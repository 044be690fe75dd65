// Text rasterisation with the Windows font engine (GDI) over the same font
// faces compiled into the library, registered from memory for this process
// only. A text size is the height of the line cell, which is what a positive
// CreateFont height asks for, so lines keep the height they have on Linux.
//
// Glyph images come from GDI at the text size. The pen advances as the Linux
// rasteriser's does: each glyph's design advance (and the face's kerning)
// scaled to the size and rounded to whole pixels, rather than GDI's hinted
// widths, which at small sizes make bold text no wider than regular text.
#include <windows.h>

#include <cmath>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

#include "gui/EmbeddedData.h"
#include "gui/PlatformBackends.h"
#include "gui/TextRasterizer.h"

namespace ovra {

namespace {

constexpr const wchar_t* kBundledFamily = L"DejaVu Sans";

struct Glyph {
  int left = 0;  // bitmap offset from the pen position
  int top = 0;   // rows above the baseline
  int width = 0;
  int rows = 0;
  int advance = 0;
  std::vector<uint8_t> bitmap;
};

struct Font {
  HFONT handle = nullptr;
  int ascent = 0;
  double scale = 0.0;  // pixels per design unit
};

// Design metrics of one face, read through a font of one pixel per unit.
struct FaceMetrics {
  int unitsPerEm = 0;
  int cellUnits = 0;  // ascender plus descender
  std::map<char32_t, int> advances;
  std::map<std::pair<char32_t, char32_t>, int> kerning;
};

class GdiTextRasterizer final : public TextRasterizer {
 public:
  GdiTextRasterizer() { dc = CreateCompatibleDC(nullptr); }
  ~GdiTextRasterizer() override {
    if (dc) DeleteDC(dc);
    for (auto& [key, font] : fonts) DeleteObject(font.handle);
    for (HANDLE h : registered) RemoveFontMemResourceEx(h);
  }

  bool Render(const std::string& fontName, int sizePx, IText::EStyle style, const std::string& utf8,
              TextMask& out) override {
    std::lock_guard<std::mutex> lock(mutex);
    out = TextMask();
    if (!dc || sizePx <= 0 || sizePx > 512) return false;
    const char* faceFile = BundledFaceFile(fontName, style);
    const Font* font = FontFor(faceFile, sizePx, style);
    if (font && font->scale == 0.0) return false;
    if (!font) return false;
    SelectObject(dc, font->handle);

    const FaceMetrics& metrics = Metrics(faceFile, style);
    SelectObject(dc, font->handle);
    struct Placed {
      const Glyph* glyph;
      int penX;
    };
    std::vector<Placed> placed;
    int pen = 0;
    char32_t previous = 0;
    for (size_t i = 0; i < utf8.size();) {
      const char32_t cp = NextCodePoint(utf8, i);
      const Glyph* g = CachedGlyph(faceFile, sizePx, cp);
      if (!g) continue;
      if (previous) {
        auto k = metrics.kerning.find({previous, cp});
        if (k != metrics.kerning.end()) pen += static_cast<int>(std::lround(k->second * font->scale));
      }
      placed.push_back({g, pen});
      auto a = metrics.advances.find(cp);
      pen += a != metrics.advances.end() ? static_cast<int>(std::lround(a->second * font->scale)) : g->advance;
      previous = cp;
    }
    // The line is as wide as its advances, widened for ink that overhangs.
    int width = pen;
    for (const Placed& p : placed) width = std::max(width, p.penX + p.glyph->left + p.glyph->width);
    out.width = std::max(width, 0);
    out.height = sizePx;
    out.baseline = font->ascent;
    out.alpha.assign(size_t(out.width) * out.height, 0);
    for (const Placed& p : placed) {
      const Glyph& g = *p.glyph;
      const int x0 = p.penX + g.left;
      const int y0 = font->ascent - g.top;
      AddCoverage(out, x0, y0, g.bitmap.data(), g.width, g.rows);
    }
    return true;
  }

 private:
  // Registers the bundled face file once; false when it is missing.
  bool Register(const char* faceFile) {
    auto it = registeredFiles.find(faceFile);
    if (it != registeredFiles.end()) return it->second;
    const EmbeddedBlob blob = EmbeddedFont(faceFile);
    DWORD count = 0;
    HANDLE h =
        blob ? AddFontMemResourceEx(const_cast<unsigned char*>(blob.data), DWORD(blob.size), nullptr, &count) : nullptr;
    if (h) registered.push_back(h);
    registeredFiles.emplace(faceFile, h != nullptr);
    return h != nullptr;
  }

  // Positive height: the line cell; negative: the em.
  static HFONT MakeFont(int height, IText::EStyle style) {
    const bool bold = style == IText::kStyleBold || style == IText::kStyleBoldItalic;
    const bool italic = style == IText::kStyleItalic || style == IText::kStyleBoldItalic;
    return CreateFontW(height, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, italic, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_TT_ONLY_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_SWISS,
                       kBundledFamily);
  }

  const FaceMetrics& Metrics(const char* faceFile, IText::EStyle style) {
    auto it = metrics.find(faceFile);
    if (it != metrics.end()) return it->second;
    FaceMetrics m;
    // The em size in design units, then a font of that em: one pixel per unit.
    HFONT probe = MakeFont(-1000, style);
    HGDIOBJ old = SelectObject(dc, probe);
    OUTLINETEXTMETRICW otm{};
    otm.otmSize = sizeof(otm);
    if (GetOutlineTextMetricsW(dc, sizeof(otm), &otm) != 0) m.unitsPerEm = int(otm.otmEMSquare);
    SelectObject(dc, old);
    DeleteObject(probe);
    if (m.unitsPerEm > 0) {
      HFONT design = MakeFont(-m.unitsPerEm, style);
      old = SelectObject(dc, design);
      TEXTMETRICW tm{};
      GetTextMetricsW(dc, &tm);
      m.cellUnits = tm.tmAscent + tm.tmDescent;
      ABC abc[256];
      for (UINT first = 0; first < 0x2000; first += 256) {  // the text the editor draws
        if (!GetCharABCWidthsW(dc, first, first + 255, abc)) continue;
        for (UINT c = 0; c < 256; ++c) {
          m.advances[char32_t(first + c)] = abc[c].abcA + int(abc[c].abcB) + abc[c].abcC;
        }
      }
      const DWORD pairs = GetKerningPairsW(dc, 0, nullptr);
      if (pairs > 0 && pairs != GDI_ERROR) {
        std::vector<KERNINGPAIR> table(pairs);
        GetKerningPairsW(dc, pairs, table.data());
        for (const KERNINGPAIR& k : table) m.kerning[{char32_t(k.wFirst), char32_t(k.wSecond)}] = k.iKernAmount;
      }
      SelectObject(dc, old);
      DeleteObject(design);
    }
    return metrics.emplace(faceFile, std::move(m)).first->second;
  }

  const Font* FontFor(const char* faceFile, int sizePx, IText::EStyle style) {
    const auto key = std::make_pair(std::string(faceFile), sizePx);
    auto it = fonts.find(key);
    if (it != fonts.end()) return &it->second;
    if (!Register(faceFile)) return nullptr;
    const FaceMetrics& m = Metrics(faceFile, style);
    Font font;
    font.handle = MakeFont(sizePx, style);
    if (!font.handle) return nullptr;
    SelectObject(dc, font.handle);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    font.ascent = tm.tmAscent;
    font.scale = m.cellUnits > 0 ? double(sizePx) / m.cellUnits : 0.0;
    return &fonts.emplace(key, font).first->second;
  }

  // The font of (faceFile, sizePx) is selected into the DC.
  const Glyph* CachedGlyph(const char* faceFile, int sizePx, char32_t cp) {
    const auto key = std::make_tuple(std::string(faceFile), sizePx, cp);
    auto it = glyphs.find(key);
    if (it != glyphs.end()) return &it->second;
    const UINT ch = cp <= 0xFFFF ? UINT(cp) : 0xFFFDu;  // one UTF-16 unit per glyph call
    const MAT2 identity{{0, 1}, {0, 0}, {0, 0}, {0, 1}};
    GLYPHMETRICS gm{};
    if (GetGlyphOutlineW(dc, ch, GGO_METRICS, &gm, 0, nullptr, &identity) == GDI_ERROR) return nullptr;
    Glyph g;
    g.advance = gm.gmCellIncX;
    const DWORD size = GetGlyphOutlineW(dc, ch, GGO_GRAY8_BITMAP, &gm, 0, nullptr, &identity);
    if (size != GDI_ERROR && size > 0) {
      std::vector<uint8_t> raw(size);
      if (GetGlyphOutlineW(dc, ch, GGO_GRAY8_BITMAP, &gm, size, raw.data(), &identity) != GDI_ERROR) {
        g.left = gm.gmptGlyphOrigin.x;
        g.top = gm.gmptGlyphOrigin.y;
        g.width = int(gm.gmBlackBoxX);
        g.rows = int(gm.gmBlackBoxY);
        const size_t pitch = (size_t(g.width) + 3) & ~size_t(3);  // rows are DWORD aligned
        g.bitmap.assign(size_t(g.width) * g.rows, 0);
        for (int r = 0; r < g.rows && size_t(r) * pitch + size_t(g.width) <= raw.size(); ++r) {
          for (int c = 0; c < g.width; ++c) {
            // 65 levels (0 ... 64) to 0 ... 255.
            const int v = std::min<int>(raw[size_t(r) * pitch + size_t(c)], 64);
            g.bitmap[size_t(r) * g.width + c] = static_cast<uint8_t>((v * 255 + 32) / 64);
          }
        }
      }
    }
    return &glyphs.emplace(key, std::move(g)).first->second;
  }

  std::mutex mutex;
  HDC dc = nullptr;
  std::vector<HANDLE> registered;
  std::map<std::string, bool> registeredFiles;
  std::map<std::pair<std::string, int>, Font> fonts;
  std::map<std::string, FaceMetrics> metrics;
  std::map<std::tuple<std::string, int, char32_t>, Glyph> glyphs;
};

}  // namespace

std::unique_ptr<TextRasterizer> MakeWin32TextRasterizer() { return std::make_unique<GdiTextRasterizer>(); }

}  // namespace ovra
