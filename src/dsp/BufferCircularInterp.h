#pragma once

#include "dsp/BufferCircular.h"

namespace ovra {

// A ring that can read the block just written while its delay glides
// linearly from one value to another, interpolating between neighbouring
// samples. Gliding reads need a power-of-two size.
// Owned by value like its base, never deleted through a base pointer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class BufferCircularInterp : public BufferCircular {
 public:
  BufferCircularInterp() = default;
  ~BufferCircularInterp() = default;

  // Allocate with n rounded up to a power of two (so mask = size - 1).
  void AllocatePow2(int n);

  // Reads count samples, the block just written, while the delay moves from
  // oldDelay (first output sample) to newDelay (last output sample). Equal
  // delays read exactly what ReadDelayed reads.
  void ReadGlideLinear(float* dst, int count, int newDelay, int oldDelay) const;
};
#pragma GCC diagnostic pop

}  // namespace ovra
