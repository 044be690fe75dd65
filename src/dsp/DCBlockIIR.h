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

// left.Process(inL, outL, count) and right.Process(inR, outR, count) with
// the two channels in two SSE lanes: the same operations per sample, bit for
// bit, with one chain of dependent steps instead of two. Each in apart from
// each out.
void ProcessDCBlockPair(DCBlockIIR& left, DCBlockIIR& right, const float* inL, const float* inR, float* outL,
                        float* outR, int count);

}  // namespace ovra
