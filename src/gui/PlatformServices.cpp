// The one place that chooses the operating-system services of the kit.
#include "gui/PlatformServices.h"

#include "gui/ImageCodec.h"
#include "gui/PlatformBackends.h"
#include "gui/TextRasterizer.h"

namespace ovra {

#ifdef _WIN32
// Expands to its second argument on Windows and to its first elsewhere. Each call site names both
// makers, but only the chosen one is referenced, so the other system's symbols are never linked.
#define OVRA_BACKEND(linuxMaker, win32Maker) win32Maker
#else
#define OVRA_BACKEND(linuxMaker, win32Maker) linuxMaker
#endif

// Process-wide services live until the module unloads; each is thread-safe.
ImageCodec& GetImageCodec() {
  // A function-local static: the maker runs once on the first call, even when threads race (C++11
  // guarantees this), and the instance lives until static destruction.
  static const std::unique_ptr<ImageCodec> codec = OVRA_BACKEND(MakeLibpngImageCodec, MakeWin32ImageCodec)();
  return *codec;
}

TextRasterizer& GetTextRasterizer() {
  static const std::unique_ptr<TextRasterizer> raster =
      OVRA_BACKEND(MakeFreeTypeTextRasterizer, MakeWin32TextRasterizer)();
  return *raster;
}

ModuleResources& GetModuleResources() {
  static const std::unique_ptr<ModuleResources> resources =
      OVRA_BACKEND(MakeLinuxModuleResources, MakeWin32ModuleResources)();
  return *resources;
}

LinkOpener& GetLinkOpener() {
  static const std::unique_ptr<LinkOpener> opener = OVRA_BACKEND(MakeXdgLinkOpener, MakeWin32LinkOpener)();
  return *opener;
}

// Unlike the getters above, each call builds a new window owned by the caller and bound to the
// given client.
std::unique_ptr<PlatformWindow> CreatePlatformWindow(WindowClient& client) {
  return OVRA_BACKEND(MakeX11Window, MakeWin32Window)(client);
}

const char* BundledFaceFile(const std::string& font, IText::EStyle style) {
  // "Verdana" (the editor's font) and any other name: DejaVu Sans, bundled.
  (void)font;
  // The font name plays no part; only the style picks the file. Style values not listed fall
  // through to the regular face along with `kStyleNormal`.
  switch (style) {
    case IText::kStyleBold:
      return "DejaVuSans-Bold.ttf";
    case IText::kStyleItalic:
      return "DejaVuSans-Oblique.ttf";
    case IText::kStyleBoldItalic:
      return "DejaVuSans-BoldOblique.ttf";
    case IText::kStyleNormal:
    default:
      return "DejaVuSans.ttf";
  }
}

// On entry `i` must be below `s.size()`. The lead byte gives the length and its payload bits; each
// continuation byte adds six more. Example: "é" as C3 A9 takes the two-byte branch with cp = 0x03,
// then (0x03 << 6) | 0x29 = 0xE9.
char32_t NextCodePoint(const std::string& s, size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i++]);
  if (b0 < 0x80) return b0;
  int extra = 0;
  char32_t cp = 0;
  if ((b0 & 0xE0) == 0xC0) {
    extra = 1;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3;
    cp = b0 & 0x07;
  } else {
    // A stray continuation byte or a lead of 0xF8 and above consumes one byte and yields U+FFFD.
    return 0xFFFD;
  }
  for (int k = 0; k < extra; ++k) {
    // On a truncated or broken sequence, the bytes read so far stay consumed, but the offending
    // byte does not. The next call therefore starts on it.
    if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
  }
  return cp;
}

// Coverage is added rather than copied, so overlapping glyphs accumulate; for example, 200 + 100
// is clamped to 255. Out-of-mask pixels are skipped one row and one column at a time.
void AddCoverage(TextMask& out, int x0, int y0, const uint8_t* bitmap, int width, int rows) {
  for (int r = 0; r < rows; ++r) {
    const int y = y0 + r;
    if (y < 0 || y >= out.height) continue;
    for (int c = 0; c < width; ++c) {
      const int x = x0 + c;
      if (x < 0 || x >= out.width) continue;
      uint8_t& dst = out.alpha[size_t(y) * out.width + x];
      const int sum = dst + bitmap[size_t(r) * width + c];
      dst = static_cast<uint8_t>(sum > 255 ? 255 : sum);
    }
  }
}

}  // namespace ovra
