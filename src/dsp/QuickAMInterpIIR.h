#pragma once

#include <cstdint>

#include "dsp/FloatArray.h"
#include "dsp/IIRFilter.h"

namespace ovra {

// Tremolo: multiplies the signal by cos(phase), read from a 32768-entry
// table, with the phase advancing at `rate` Hz. At rate 0 the phase decays
// towards 0 by a factor of 1e10 per second, so the gain returns to 1
// without a jump, and then the stage copies its input.
class QuickAMInterpIIR final : public IIRFilter {
 public:
  static constexpr int kTableSize = 32768;

  QuickAMInterpIIR(float rate, int sampleRate);

  // Recomputes rate, phaseStep and decay; phase and table are kept.
  void SetRate(float rate);

  // Slot 1. May run in place.
  void Process(float*& in, float*& out, int count) override;

  FloatArray table;        // table[i] = cos(i * 2 pi / 32768)
  float phase = 0.0f;      // radians
  float phaseStep = 0.0f;  // radians per sample
  float rate = 0.0f;       // Hz
  float decay = 0.0f;      // per-sample phase factor while the rate is 0
  int32_t sampleRate = 0;  // Hz
};

}  // namespace ovra
