#pragma once

#include <cstdint>

#include "dsp/IIRFilter.h"

namespace ovra {

// Design types of IIRFilterBiquad. Bypass (and any value outside the list)
// designs a pass-through section.
enum class BiquadType : int32_t {
  Bypass = 0,
  LowPass = 1,
  HighPass = 2,
  BandPass = 3,
  Notch = 4,
  AllPass = 5,
  Peak = 6,
  LowShelf = 7,
  HighShelf = 8,
};

// The design type numbered `index` in the list above (1 = LowPass ...
// 8 = HighShelf); any other number is Bypass. For numbers that come from
// outside, such as a menu index.
constexpr BiquadType BiquadTypeFromIndex(int32_t index) {
  return index >= 1 && index <= 8 ? static_cast<BiquadType>(index) : BiquadType::Bypass;
}

// A second-order section in direct form I with the audio-equalizer cookbook
// designs and click-free coefficient changes: a non-immediate Design leaves
// a ramp pending, and the next ProcessRamped glides the coefficients from
// the previous set to the new one over its block.
//
// Coefficients are public: the echo network reads a1, a2, b0, b1, b2 of its
// designed filters and runs them itself.
class IIRFilterBiquad final : public IIRFilter {
 public:
  IIRFilterBiquad() = default;

  // Computes new coefficients. gainDb is read by Peak and the shelves only.
  // immediate: no ramp, the new set applies at once in ProcessRamped too.
  void Design(BiquadType type, float gainDb, float frequency, float sampleRate, float q, bool immediate);

  // Slot 1: processes with the current coefficients; a pending ramp stays
  // pending. in and out must be different blocks; any count >= 0.
  void Process(float*& in, float*& out, int count) override;
  // Processes while gliding from the previous coefficients to the current
  // ones (sample n uses prev + n * (current - prev) / count), then settles.
  // Exactly Process when no ramp is pending.
  void ProcessRamped(const float* in, float* out, int count);
  // Slot 3: clears the signal state; coefficients and ramp stay.
  void Reset() override;

  BiquadType type = BiquadType::Bypass;
  float a1 = 0.0f, a2 = 0.0f;
  float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f;
  float y1 = 0.0f, y2 = 0.0f;  // last and second-last output
  float x1 = 0.0f, x2 = 0.0f;  // last and second-last input
  bool settled = false;
  float prevA1 = 0.0f, prevA2 = 0.0f;
  float prevB0 = 0.0f, prevB1 = 0.0f, prevB2 = 0.0f;
};

}  // namespace ovra
