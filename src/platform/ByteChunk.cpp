/*
 * Serialises saved-state values into a growable byte vector in little-endian order and reads them
 * back by position. Each Put appends at the end. Each Get reads at a given offset and returns the
 * offset just past the value, or -1 when the value would run past the end, so reads chain by
 * passing one result into the next call.
 */
#include "platform/ByteChunk.h"

#include <cstring>

namespace ovra {

ByteChunk::ByteChunk(const void* data, int size) { PutBytes(data, size); }

void ByteChunk::PutBytes(const void* data, int size) {
  // A size of zero or less appends nothing, so an empty string adds only its length field.
  if (size <= 0) return;
  const auto* p = static_cast<const uint8_t*>(data);
  bytes.insert(bytes.end(), p, p + size);
}

void ByteChunk::PutInt32(int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  // Low byte first: 0x01020304 is stored as 04 03 02 01, whatever byte order the machine itself
  // uses.
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(u >> (8 * i)));
}

void ByteChunk::PutDouble(double v) {
  uint64_t u = 0;
  // memcpy moves the double's bit pattern into an integer without breaking aliasing rules, so the
  // value is stored as its eight IEEE bytes, low byte first.
  std::memcpy(&u, &v, sizeof u);
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(u >> (8 * i)));
}

void ByteChunk::PutString(const std::string& s) {
  PutInt32(static_cast<int32_t>(s.size()));
  PutBytes(s.data(), static_cast<int>(s.size()));
}

int ByteChunk::GetInt32(int32_t& v, int pos) const {
  if (!Fits(pos, 4)) return -1;
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(bytes[pos + i]) << (8 * i);
  v = static_cast<int32_t>(u);
  return pos + 4;
}

int ByteChunk::GetDouble(double& v, int pos) const {
  if (!Fits(pos, 8)) return -1;
  uint64_t u = 0;
  for (int i = 0; i < 8; ++i) u |= static_cast<uint64_t>(bytes[pos + i]) << (8 * i);
  std::memcpy(&v, &u, sizeof v);
  return pos + 8;
}

int ByteChunk::GetByte(uint8_t& v, int pos) const {
  if (!Fits(pos, 1)) return -1;
  v = bytes[pos];
  return pos + 1;
}

int ByteChunk::GetString(std::string& s, int pos) const {
  int32_t length = 0;
  const int p = GetInt32(length, pos);
  // A negative or overlong stored length fails the read: s is cleared and -1 returned, for example
  // a length of 10 with only 6 bytes left after it.
  if (p < 0 || !Fits(p, length)) {
    s.clear();
    return -1;
  }
  s.assign(reinterpret_cast<const char*>(bytes.data()) + p, static_cast<size_t>(length));
  return p + length;
}

}  // namespace ovra
