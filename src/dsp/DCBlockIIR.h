#pragma once

#include "dsp/IIRFilter.h"

namespace ovra {

// One-pole, one-zero high-pass: y[n] = (x[n] - x[n-1]) + 0.995 y[n-1].
// The corner lies near 35 Hz at 44.1 kHz. Reset (inherited) leaves y1 and
// x1 alone; the owner zeroes them.
class DCBlockIIR final : public IIRFilter {
 public:
  DCBlockIIR() = default;

  // Slot 1. in and out must be different blocks.
  void Process(float*& in, float*& out, int count) override;

  float y1 = 0.0f;  // last output
  float x1 = 0.0f;  // last input
};

}  // namespace ovra
