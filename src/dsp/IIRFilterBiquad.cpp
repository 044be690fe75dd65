#include "dsp/IIRFilterBiquad.h"

#include <cmath>

namespace ovra {

void IIRFilterBiquad::Design(BiquadType designType, float gainDb, float frequency, float sampleRate, float q,
                             bool immediate) {
  const float w0 =
      static_cast<float>(6.283185307179586 * static_cast<double>(frequency) / static_cast<double>(sampleRate));
  const float alpha = std::sin(w0) / (2.0f * q);
  const float A = static_cast<float>(std::pow(10.0, static_cast<double>(gainDb * 0.025f)));
  const float c = std::cos(w0);
  const float sqrtA = std::sqrt(A);

  float nb0 = 1.0f, nb1 = 0.0f, nb2 = 0.0f;
  float na0 = 1.0f, na1 = 0.0f, na2 = 0.0f;
  switch (designType) {
    case BiquadType::LowPass:
      nb0 = (1.0f - c) / 2.0f;
      nb1 = 1.0f - c;
      nb2 = (1.0f - c) / 2.0f;
      na0 = 1.0f + alpha;
      na1 = -2.0f * c;
      na2 = 1.0f - alpha;
      break;
    case BiquadType::HighPass:
      nb0 = (1.0f + c) / 2.0f;
      nb1 = -(1.0f + c);
      nb2 = (1.0f + c) / 2.0f;
      na0 = 1.0f + alpha;
      na1 = -2.0f * c;
      na2 = 1.0f - alpha;
      break;
    case BiquadType::BandPass:  // 0 dB peak gain
      nb0 = alpha;
      nb1 = 0.0f;
      nb2 = -alpha;
      na0 = 1.0f + alpha;
      na1 = -2.0f * c;
      na2 = 1.0f - alpha;
      break;
    case BiquadType::Notch:
      nb0 = 1.0f;
      nb1 = -2.0f * c;
      nb2 = 1.0f;
      na0 = 1.0f + alpha;
      na1 = -2.0f * c;
      na2 = 1.0f - alpha;
      break;
    case BiquadType::AllPass:
      nb0 = 1.0f - alpha;
      nb1 = -2.0f * c;
      nb2 = 1.0f + alpha;
      na0 = 1.0f + alpha;
      na1 = -2.0f * c;
      na2 = 1.0f - alpha;
      break;
    case BiquadType::Peak:
      nb0 = 1.0f + alpha * A;
      nb1 = -2.0f * c;
      nb2 = 1.0f - alpha * A;
      na0 = 1.0f + alpha / A;
      na1 = -2.0f * c;
      na2 = 1.0f - alpha / A;
      break;
    case BiquadType::LowShelf: {
      const float k = 2.0f * sqrtA * alpha;
      nb0 = A * ((A + 1.0f) - (A - 1.0f) * c + k);
      nb1 = 2.0f * A * ((A - 1.0f) - (A + 1.0f) * c);
      nb2 = A * ((A + 1.0f) - (A - 1.0f) * c - k);
      na0 = (A + 1.0f) + (A - 1.0f) * c + k;
      na1 = -2.0f * ((A - 1.0f) + (A + 1.0f) * c);
      na2 = (A + 1.0f) + (A - 1.0f) * c - k;
      break;
    }
    case BiquadType::HighShelf: {
      const float k = 2.0f * sqrtA * alpha;
      nb0 = A * ((A + 1.0f) + (A - 1.0f) * c + k);
      nb1 = -2.0f * A * ((A - 1.0f) + (A + 1.0f) * c);
      nb2 = A * ((A + 1.0f) + (A - 1.0f) * c - k);
      na0 = (A + 1.0f) - (A - 1.0f) * c + k;
      na1 = 2.0f * ((A - 1.0f) - (A + 1.0f) * c);
      na2 = (A + 1.0f) - (A - 1.0f) * c - k;
      break;
    }
    case BiquadType::Bypass:
    default:  // pass-through
      break;
  }

  const float g = 1.0f / na0;
  type = designType;
  a1 = na1 * g;
  a2 = na2 * g;
  b0 = nb0 * g;
  b1 = nb1 * g;
  b2 = nb2 * g;

  if (immediate) {
    prevA1 = a1;
    prevA2 = a2;
    prevB0 = b0;
    prevB1 = b1;
    prevB2 = b2;
    settled = true;
  } else {
    settled = false;
  }
}

namespace {

// One set of the five coefficients, normalised by a0.
struct Coefficients {
  float b0, b1, b2, a1, a2;
};

// The last two samples of the input and output streams.
struct History {
  float x1, x2, y1, y2;
};

// Coefficient policies of the recursion loop: At(n) is the set that sample n
// of the block uses.
struct Steady {
  Coefficients c;
  Coefficients At(int) const { return c; }
};

// prev + n * inc, formed afresh for every sample so that no rounding
// accumulates along the block.
struct Ramp {
  Coefficients prev, inc;
  Coefficients At(int n) const {
    const float t = static_cast<float>(n);
    return {prev.b0 + t * inc.b0, prev.b1 + t * inc.b1, prev.b2 + t * inc.b2, prev.a1 + t * inc.a1,
            prev.a2 + t * inc.a2};
  }
};

// Low- and high-pass designs have b2 == b0 exactly; their recursion shares
// b0 between x[n] and x[n - 2].
bool IsFactored(BiquadType type) { return type == BiquadType::LowPass || type == BiquadType::HighPass; }

// One sample of the direct form I recursion: returns y[n] for x[n] and
// shifts the history by one.
template <bool kFactored>
inline float Tick(const Coefficients& c, float x, History& h) {
  float y;
  if constexpr (kFactored) {
    y = c.b0 * (x + h.x2) + c.b1 * h.x1 - c.a1 * h.y1 - c.a2 * h.y2;
  } else {
    y = c.b0 * x + c.b1 * h.x1 + c.b2 * h.x2 - c.a1 * h.y1 - c.a2 * h.y2;
  }
  h = {x, h.x1, y, h.y1};
  return y;
}

// The recursion over a block, four samples per pass (all four inputs read
// before any output is stored), then one at a time. The coefficients are a
// copy and the history lives in locals, so stores to out cannot alias them;
// the history is returned for the caller to store once. Always inlined: as a
// call it passed the history through memory and cost about 1.5 % per block.
template <bool kFactored, class Policy>
[[gnu::always_inline]] inline History Recur(const Policy coef, const float* in, float* out, int count, History h) {
  int n = 0;
  for (; n + 4 <= count; n += 4) {
    const float i0 = in[n], i1 = in[n + 1], i2 = in[n + 2], i3 = in[n + 3];
    const float o0 = Tick<kFactored>(coef.At(n), i0, h);
    const float o1 = Tick<kFactored>(coef.At(n + 1), i1, h);
    const float o2 = Tick<kFactored>(coef.At(n + 2), i2, h);
    const float o3 = Tick<kFactored>(coef.At(n + 3), i3, h);
    out[n] = o0;
    out[n + 1] = o1;
    out[n + 2] = o2;
    out[n + 3] = o3;
  }
  for (; n < count; ++n) out[n] = Tick<kFactored>(coef.At(n), in[n], h);
  return h;
}

// Runs the form of f's design with the given coefficients and stores the
// history back into f: whatever the block length (a block of one sample
// shifts the state by one), the stored state is the last two samples of the
// input and output streams.
template <class Policy>
void Run(IIRFilterBiquad& f, const Policy coef, const float* in, float* out, int count) {
  const History start{f.x1, f.x2, f.y1, f.y2};
  const History h =
      IsFactored(f.type) ? Recur<true>(coef, in, out, count, start) : Recur<false>(coef, in, out, count, start);
  f.x1 = h.x1;
  f.x2 = h.x2;
  f.y1 = h.y1;
  f.y2 = h.y2;
}

}  // namespace

void IIRFilterBiquad::Process(float*& in, float*& out, int count) {
  Run(*this, Steady{{b0, b1, b2, a1, a2}}, in, out, count);
}

void IIRFilterBiquad::ProcessRamped(const float* in, float* out, int count) {
  if (settled) {
    Run(*this, Steady{{b0, b1, b2, a1, a2}}, in, out, count);
    return;
  }
  if (count <= 0) return;  // the ramp waits for a block to glide over

  const float step = 1.0f / static_cast<float>(count);
  const Ramp ramp{
      {prevB0, prevB1, prevB2, prevA1, prevA2},
      {(b0 - prevB0) * step, (b1 - prevB1) * step, (b2 - prevB2) * step, (a1 - prevA1) * step, (a2 - prevA2) * step}};
  Run(*this, ramp, in, out, count);

  prevA1 = a1;
  prevA2 = a2;
  prevB0 = b0;
  prevB1 = b1;
  prevB2 = b2;
  settled = true;
}

void IIRFilterBiquad::Reset() { x1 = x2 = y1 = y2 = 0.0f; }

}  // namespace ovra
