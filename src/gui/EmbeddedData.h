#pragma once
// Font faces and editor images compiled into the library (the table is
// generated at build time from the font files and the committed PNGs).
#include <cstddef>
#include <cstring>

namespace ovra {

struct EmbeddedBlob {
  const unsigned char* data = nullptr;
  size_t size = 0;
  explicit operator bool() const { return data != nullptr && size > 0; }
};

// A bundled font file by its file name ("DejaVuSans-Bold.ttf"); empty when unknown.
EmbeddedBlob EmbeddedFont(const char* file);
// An editor image by resource number and name ("resources/img/Ovra.png");
// a null name matches any name. Empty when unknown.
EmbeddedBlob EmbeddedImage(int id, const char* name);

}  // namespace ovra
