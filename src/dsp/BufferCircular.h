#pragma once

#include "dsp/FloatArray.h"

namespace ovra {

// A ring of float samples with a write index. Owners that index with `mask`
// give power-of-two sizes; owners that wrap by remainder may use any size.
// Only Allocate and Resize allocate; every other operation is a block copy
// or add in at most two pieces.
//
// Clear is virtual but the destructor is not (see below); the warning about
// that combination is silenced for this class and its one derived class.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class BufferCircular {
 public:
  BufferCircular() = default;
  // Rings are owned by value and never deleted through a base pointer, so
  // Clear stays the only virtual operation.
  ~BufferCircular() = default;
  BufferCircular(const BufferCircular&) = default;
  BufferCircular& operator=(const BufferCircular&) = default;
  BufferCircular(BufferCircular&&) noexcept = default;
  BufferCircular& operator=(BufferCircular&&) noexcept = default;

  // Sets every sample to 0; size, writeIndex and mask are unchanged.
  virtual void Clear();

  // Replaces the contents with n zero samples and rewinds the write index.
  void Allocate(int n);
  // Changes the size to n keeping samples [0, min(old, n)) at their indices;
  // the write index is rewound only when it no longer fits.
  void Resize(int n);
  // Copies min(count, size) samples from src at the write index and
  // advances it.
  void Write(const float* src, int count);
  // Copies the min(count, size) most recently written samples, oldest
  // first, into dst.
  void ReadNewest(float* dst, int count) const;
  // Copies the count samples that end `delay` samples before the write
  // index into dst. Requires count + delay <= size.
  void ReadDelayed(float* dst, int count, int delay) const;
  // Adds src[0, count) into the ring from index start, wrapping; returns the
  // index after the last one touched. The write index is not used.
  int Accumulate(int start, const float* src, int count);

  FloatArray data;
  int size = 0;
  int writeIndex = 0;
  int mask = 0;

  // (smallest power of two >= n) - 1; 0 for n <= 1.
  static int MaskFor(int n);
};
#pragma GCC diagnostic pop

}  // namespace ovra
