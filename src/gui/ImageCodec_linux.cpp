// Image decoding and PNG encoding with libpng and zlib.
#include <png.h>

#include <cstring>

#include "gui/ImageCodec.h"
#include "gui/PlatformBackends.h"

namespace ovra {

namespace {

// The in-memory source that libpng reads through. pos advances with each read.
struct ReadCursor {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t count) {
  auto* cur = static_cast<ReadCursor*>(png_get_io_ptr(png));
  // A read past the end raises a libpng error. That error goes through QuietError and longjmps
  // back to the setjmp in Decode.
  if (cur->pos + count > cur->size) png_error(png, "truncated PNG");
  std::memcpy(out, cur->data + cur->pos, count);
  cur->pos += count;
}

void WriteToVector(png_structp png, png_bytep data, png_size_t count) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + count);
}

// Output goes into a vector, so there is nothing to flush.
void FlushNothing(png_structp) {}

// libpng's own handlers print to stderr; a bad image is an ordinary failure here.
void QuietError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
// Warnings are dropped, so only errors change the outcome.
void QuietWarning(png_structp, png_const_charp) {}

class LibpngImageCodec final : public ImageCodec {
 public:
  bool Decode(const uint8_t* data, size_t size, Image& out) override {
    // The 8-byte PNG signature is checked before any libpng structures are created.
    if (!data || size < 8 || png_sig_cmp(data, 0, 8) != 0) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, QuietError, QuietWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
      png_destroy_read_struct(&png, nullptr, nullptr);
      return false;
    }
    ReadCursor cursor{data, size, 0};
    std::vector<uint8_t> rgba;
    std::vector<png_bytep> rows;
    // libpng reports errors by longjmp; only plain data lives across it.
    if (setjmp(png_jmpbuf(png))) {
      // Every libpng error after this point lands here; the structures are freed and the decode
      // fails.
      png_destroy_read_struct(&png, &info, nullptr);
      return false;
    }
    png_set_read_fn(png, &cursor, ReadFromMemory);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int colorType = png_get_color_type(png, info);
    const int bitDepth = png_get_bit_depth(png, info);
    // These transforms make every row 8-bit RGBA. 16-bit samples are stripped to 8, palettes and
    // low-bit grey are expanded, tRNS becomes alpha, grey becomes RGB, and an opaque 0xFF alpha is
    // added where there is none.
    if (bitDepth == 16) png_set_strip_16(png);
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    // Lets png_read_image return whole, de-interlaced rows for interlaced files.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // Checked after the transforms are applied: rowbytes equal to width * 4 confirms 4 bytes per
    // pixel. The 16384 cap bounds the buffer at 1 GiB.
    if (width == 0 || height == 0 || width > 16384 || height > 16384 || png_get_rowbytes(png, info) != width * 4) {
      png_destroy_read_struct(&png, &info, nullptr);
      return false;
    }
    rgba.resize(size_t(width) * height * 4);
    rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = &rgba[size_t(y) * width * 4];
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);

    out.width = static_cast<int>(width);
    out.height = static_cast<int>(height);
    out.pixels.resize(size_t(width) * height);
    for (size_t i = 0; i < out.pixels.size(); ++i) {
      const uint8_t* p = &rgba[i * 4];
      // Repacks the RGBA bytes as 0xAARRGGBB, e.g. bytes 10, 20, 30, 255 give 0xFF0A141E.
      out.pixels[i] = (uint32_t(p[3]) << 24) | (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | uint32_t(p[2]);
    }
    return true;
  }

  bool EncodePng(const Image& image, std::vector<uint8_t>& out) override {
    out.clear();
    if (image.width <= 0 || image.height <= 0) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, QuietError, QuietWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
      png_destroy_write_struct(&png, nullptr);
      return false;
    }
    std::vector<uint8_t> rgba(size_t(image.width) * image.height * 4);
    // Each pixel is split back into R, G, B, A bytes, the layout that PNG_COLOR_TYPE_RGB_ALPHA
    // expects.
    for (size_t i = 0; i < image.pixels.size(); ++i) {
      const uint32_t p = image.pixels[i];
      rgba[i * 4 + 0] = uint8_t(p >> 16);
      rgba[i * 4 + 1] = uint8_t(p >> 8);
      rgba[i * 4 + 2] = uint8_t(p);
      rgba[i * 4 + 3] = uint8_t(p >> 24);
    }
    std::vector<png_bytep> rows(image.height);
    for (int y = 0; y < image.height; ++y) rows[y] = &rgba[size_t(y) * image.width * 4];
    // Any error while writing returns here and clears the partial output.
    if (setjmp(png_jmpbuf(png))) {
      png_destroy_write_struct(&png, &info);
      out.clear();
      return false;
    }
    // The write callback appends each chunk libpng produces to out.
    png_set_write_fn(png, &out, WriteToVector, FlushNothing);
    // Written as 8 bits per channel, RGBA, not interlaced.
    png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
  }
};

}  // namespace

// The factory for the libpng-backed codec.
std::unique_ptr<ImageCodec> MakeLibpngImageCodec() { return std::make_unique<LibpngImageCodec>(); }

}  // namespace ovra
