/*
 * Implements the sample ring. Allocate and Resize set size, mask and write index together. Write,
 * ReadNewest and ReadDelayed copy blocks relative to the write index, while Accumulate adds at a
 * position the caller tracks. Block copies split at the ring end into at most two pieces.
 */
#include "dsp/BufferCircular.h"

#include <algorithm>
#include <cstring>

namespace ovra {

namespace {

// A zero or negative count is skipped, so memcpy never gets a negative length cast to size_t.
void CopyFloats(float* dst, const float* src, int count) {
  if (count > 0) std::memcpy(dst, src, static_cast<std::size_t>(count) * sizeof(float));
}

// Four adds per pass, then the rest one by one; count 6 gives one group of four and two single
// adds.
void AddFloats(float* dst, const float* src, int count) {
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    dst[i] += src[i];
    dst[i + 1] += src[i + 1];
    dst[i + 2] += src[i + 2];
    dst[i + 3] += src[i + 3];
  }
  for (; i < count; ++i) dst[i] += src[i];
}

}  // namespace

// (smallest power of two >= n) - 1: every bit below the highest set bit of
// n - 1 is set. An empty ring gets mask 0.
int BufferCircular::MaskFor(int n) {
  if (n <= 1) return 0;
  // Example: n = 5 gives v = 4 (100b), the shifts spread it to 111b = 7, matching size 8; n = 8
  // gives 7 directly.
  unsigned v = static_cast<unsigned>(n - 1);
  v |= v >> 1;
  v |= v >> 2;
  v |= v >> 4;
  v |= v >> 8;
  v |= v >> 16;
  return static_cast<int>(v);
}

void BufferCircular::Clear() { data.Fill(0.0f); }

void BufferCircular::Allocate(int n) {
  // A negative size becomes an empty ring.
  if (n < 0) n = 0;
  data.Assign(n, 0.0f);
  // Frees storage left over from a larger earlier size, so capacity matches size.
  data.ShrinkToFit();
  size = n;
  writeIndex = 0;
  mask = MaskFor(n);
}

void BufferCircular::Resize(int n) {
  if (n < 0) n = 0;
  data.Resize(n);
  data.ShrinkToFit();
  size = n;
  // Samples keep their indices, so the write index moves only when it falls past the new end.
  if (writeIndex >= n || writeIndex < 0) writeIndex = 0;
  mask = MaskFor(n);
}

void BufferCircular::Write(const float* src, int count) {
  if (size <= 0 || count <= 0) return;
  // A block longer than the ring writes only its first size samples.
  const int n = std::min(count, size);
  // Example: size 8, writeIndex 6, count 5 copies 2 samples to 6..7 and 3 to 0..2, leaving
  // writeIndex at 3.
  const int first = std::min(n, size - writeIndex);
  CopyFloats(data.data() + writeIndex, src, first);
  CopyFloats(data.data(), src + first, n - first);
  writeIndex = (writeIndex + n) % size;
}

void BufferCircular::ReadNewest(float* dst, int count) const {
  if (size <= 0 || count <= 0) return;
  const int n = std::min(count, size);
  const int start = (writeIndex - n + size) % size;
  const int first = std::min(n, size - start);
  CopyFloats(dst, data.data() + start, first);
  CopyFloats(dst + first, data.data(), n - first);
}

void BufferCircular::ReadDelayed(float* dst, int count, int delay) const {
  // With count 0 start equals end, which would read as a whole ring.
  if (size <= 0 || count <= 0) return;
  // Example: size 8, writeIndex 3, count 4, delay 2 gives start (16 + 3 - 6) % 8 = 5 and end 1, so
  // the else branch copies 5..7 and then 0.
  const int start = (2 * size + writeIndex - count - delay) % size;
  const int end = (size + writeIndex - delay) % size;
  if (start < end) {
    CopyFloats(dst, data.data() + start, end - start);
  } else {
    // This branch also takes start == end, where count equals size and the whole ring is copied.
    const int first = size - start;
    CopyFloats(dst, data.data() + start, first);
    CopyFloats(dst + first, data.data(), end);
  }
}

int BufferCircular::Accumulate(int start, const float* src, int count) {
  if (size <= 0) return 0;
  // Any integer start is brought into [0, size); -3 with size 8 becomes 5.
  start %= size;
  if (start < 0) start += size;
  if (count <= 0) return start;
  const int first = std::min(count, size - start);
  AddFloats(data.data() + start, src, first);
  int done = first;
  while (done < count) {  // count <= size in practice: one more piece
    const int piece = std::min(count - done, size);
    AddFloats(data.data(), src + done, piece);
    done += piece;
  }
  return (start + count) % size;
}

}  // namespace ovra
