#pragma once
// A growable byte buffer with little-endian put/get of the values our saved
// states use. Reads take a position and return the next position, or -1 when
// the value does not fit in what remains.

#include <cstdint>
#include <string>
#include <vector>

namespace ovra {

class ByteChunk {
 public:
  ByteChunk() = default;
  ByteChunk(const void* data, int size);

  int Size() const { return static_cast<int>(bytes.size()); }
  const uint8_t* Data() const { return bytes.data(); }
  void Clear() { bytes.clear(); }
  bool operator==(const ByteChunk& other) const = default;

  void PutBytes(const void* data, int size);
  void PutInt32(int32_t v);
  void PutDouble(double v);
  void PutByte(uint8_t v) { bytes.push_back(v); }
  // Length (int32) followed by the bytes, no terminator.
  void PutString(const std::string& s);
  void PutChunk(const ByteChunk& other) { PutBytes(other.Data(), other.Size()); }

  int GetInt32(int32_t& v, int pos) const;
  int GetDouble(double& v, int pos) const;
  int GetByte(uint8_t& v, int pos) const;
  int GetString(std::string& s, int pos) const;

 private:
  bool Fits(int pos, int size) const { return pos >= 0 && size >= 0 && pos <= Size() - size; }
  std::vector<uint8_t> bytes;
};

}  // namespace ovra
