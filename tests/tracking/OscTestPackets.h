#pragma once
// OSC packets written byte by byte for the decoding tests (big-endian,
// strings zero-padded to four bytes), independent of the decoder.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ovra::tracking::test {

using Bytes = std::vector<uint8_t>;

inline void PutString(Bytes& b, const std::string& s) {
  b.insert(b.end(), s.begin(), s.end());
  b.push_back(0);
  while (b.size() % 4) b.push_back(0);
}
inline void Put32(Bytes& b, uint32_t v) {
  for (int k = 3; k >= 0; --k) b.push_back(static_cast<uint8_t>(v >> (8 * k)));
}
inline void PutFloat(Bytes& b, float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  Put32(b, v);
}

// A message with float arguments ('f' each) or, with `tags`, any tag string.
inline Bytes Message(const std::string& address, const std::vector<float>& values, std::string tags = "") {
  Bytes b;
  PutString(b, address);
  if (tags.empty()) tags = std::string(values.size(), 'f');
  PutString(b, "," + tags);
  for (size_t k = 0; k < values.size(); ++k) {
    if (k < tags.size() && tags[k] == 'i') {
      Put32(b, static_cast<uint32_t>(static_cast<int32_t>(values[k])));
    } else {
      PutFloat(b, values[k]);
    }
  }
  return b;
}

inline Bytes Bundle(const std::vector<Bytes>& elements) {
  Bytes b;
  PutString(b, "#bundle");
  Put32(b, 0);
  Put32(b, 1);  // time tag "immediately"
  for (const Bytes& e : elements) {
    Put32(b, static_cast<uint32_t>(e.size()));
    b.insert(b.end(), e.begin(), e.end());
  }
  return b;
}

}  // namespace ovra::tracking::test
