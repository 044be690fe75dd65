#include "dsp/BufferCircularInterp.h"

namespace ovra {

void BufferCircularInterp::AllocatePow2(int n) { Allocate(MaskFor(n) + 1); }

void BufferCircularInterp::ReadGlideLinear(float* dst, int count, int newDelay, int oldDelay) const {
  if (newDelay == oldDelay) {
    ReadDelayed(dst, count, newDelay);
    return;
  }
  if (size <= 0 || count <= 0) return;

  // The read position covers `span` ring samples over the block: a delay
  // that shrinks reads faster than real time, one that grows reads slower.
  int span = count + oldDelay - newDelay;
  if (span < 2) span = 1;
  const float step = static_cast<float>(span) / static_cast<float>(count);
  const int start = (writeIndex + 2 * size - count - oldDelay) % size;
  const float ringEnd = static_cast<float>(size);
  const float* b = data.data();

  float x = static_cast<float>(start & mask);
  for (int k = 0; k < count; ++k) {
    const int i = static_cast<int>(x);
    const float f = x - static_cast<float>(i);
    const float s0 = b[i];
    const float s1 = b[(i + 1) & mask];
    dst[k] = s0 + f * (s1 - s0);
    x += step;
    while (x >= ringEnd) x -= ringEnd;
  }
}

}  // namespace ovra
