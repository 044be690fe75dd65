/*
 * Scales each sample by the cosine of a running phase, read from the table built in the
 * constructor, and keeps that phase between calls. SetRate derives the per-sample step and the
 * decay factor from sampleRate, so sampleRate must be set before it runs. Process picks one of
 * three modes per block: advance the phase, shrink it towards zero, or copy the input unchanged.
 */
#include "dsp/QuickAMInterpIIR.h"

#include <cmath>
#include <cstring>

namespace ovra {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kInvTwoPi = 0.15915494309189535;
constexpr double kTableStep = 0.00019174759848570515;  // 2 pi / 32768
constexpr double kTablePerRadian = 5215.189175235227;  // 32768 / (2 pi)
constexpr float kThreshold = 1e-10f;

// Nearest table entry for a phase, wrapping around the table.
inline int TableIndex(float phase) {
  const double v = static_cast<double>(phase) * kTablePerRadian + 0.5;
  // Floors v, then masks, so negative phases wrap too: phase −0.0001 gives v ≈ −0.02, then −1,
  // then entry 32767.
  const long long t = static_cast<long long>(v) - (v < 0.0 ? 1 : 0);
  return static_cast<int>(t & (QuickAMInterpIIR::kTableSize - 1));
}

}  // namespace

QuickAMInterpIIR::QuickAMInterpIIR(float rateIn, int sampleRateIn) : sampleRate(sampleRateIn) {
  table.Resize(kTableSize);
  for (int i = 0; i < kTableSize; ++i) table[i] = static_cast<float>(std::cos(i * kTableStep));
  phase = 0.0f;
  SetRate(rateIn);
}

void QuickAMInterpIIR::SetRate(float rateIn) {
  rate = rateIn;
  phaseStep = static_cast<float>(static_cast<double>(rateIn) * kTwoPi / static_cast<double>(sampleRate));
  // Multiplying the phase by this factor once per sample for sampleRate samples scales it by
  // 1e-10, one second's decay.
  decay = static_cast<float>(std::pow(10.0, -10.0 / static_cast<double>(sampleRate)));
}

void QuickAMInterpIIR::Process(float*& in, float*& out, int count) {
  const float* t = table.data();
  const float* src = in;
  float* dst = out;
  float p = phase;
  int i = 0;

  if (phaseStep > kThreshold) {
    const float step = phaseStep;
    for (; i + 4 <= count; i += 4) {
      dst[i] = t[TableIndex(p)] * src[i];
      p += step;
      dst[i + 1] = t[TableIndex(p)] * src[i + 1];
      p += step;
      dst[i + 2] = t[TableIndex(p)] * src[i + 2];
      p += step;
      dst[i + 3] = t[TableIndex(p)] * src[i + 3];
      p += step;
    }
    for (; i < count; ++i) {
      dst[i] = t[TableIndex(p)] * src[i];
      p += step;
    }
    // Keep the phase within one turn.
    const double pd = static_cast<double>(p);
    // Removes whole turns. For example, p = 7.0 is 1.114 turns, so it becomes 7.0 − 2π ≈ 0.717.
    phase = static_cast<float>(pd - std::trunc(pd * kInvTwoPi) * kTwoPi);
  } else if (p > kThreshold) {
    const float k = decay;
    for (; i + 4 <= count; i += 4) {
      dst[i] = t[TableIndex(p)] * src[i];
      p *= k;
      dst[i + 1] = t[TableIndex(p)] * src[i + 1];
      p *= k;
      dst[i + 2] = t[TableIndex(p)] * src[i + 2];
      p *= k;
      dst[i + 3] = t[TableIndex(p)] * src[i + 3];
      p *= k;
    }
    for (; i < count; ++i) {
      dst[i] = t[TableIndex(p)] * src[i];
      p *= k;
    }
    phase = p;
  } else {
    // With the phase zeroed the gain is exactly 1, so a copy is enough; memmove allows in and out
    // to overlap.
    phase = 0.0f;
    if (dst != src && count > 0) std::memmove(dst, src, static_cast<std::size_t>(count) * sizeof(float));
  }
}

}  // namespace ovra
