#include "dsp/IIRFilterBiquad.h"

#include <cmath>

namespace ovra {

void IIRFilterBiquad::Design(int32_t designType, float gainDb, float frequency, float sampleRate, float q,
                             bool immediate) {
  const float w0 = static_cast<float>(6.283185307179586 * static_cast<double>(frequency) /
                                      static_cast<double>(sampleRate));
  const float alpha = std::sin(w0) / (2.0f * q);
  const float A = static_cast<float>(std::pow(10.0, static_cast<double>(gainDb * 0.025f)));
  const float c = std::cos(w0);
  const float sqrtA = std::sqrt(A);

  float nb0 = 1.0f, nb1 = 0.0f, nb2 = 0.0f;
  float na0 = 1.0f, na1 = 0.0f, na2 = 0.0f;
  switch (designType) {
    case 1:  // low-pass
      nb0 = (1.0f - c) / 2.0f;
      nb1 = 1.0f - c;
      nb2 = (1.0f - c) / 2.0f;
      na0 = 1.0f + alpha;
      na1 = -2.0f * c;
      na2 = 1.0f - alpha;
      break;
    case 2:  // high-pass
      nb0 = (1.0f + c) / 2.0f;
      nb1 = -(1.0f + c);
      nb2 = (1.0f + c) / 2.0f;
      na0 = 1.0f + alpha;
      na1 = -2.0f * c;
      na2 = 1.0f - alpha;
      break;
    case 3:  // band-pass, 0 dB peak gain
      nb0 = alpha;
      nb1 = 0.0f;
      nb2 = -alpha;
      na0 = 1.0f + alpha;
      na1 = -2.0f * c;
      na2 = 1.0f - alpha;
      break;
    case 4:  // notch
      nb0 = 1.0f;
      nb1 = -2.0f * c;
      nb2 = 1.0f;
      na0 = 1.0f + alpha;
      na1 = -2.0f * c;
      na2 = 1.0f - alpha;
      break;
    case 5:  // all-pass
      nb0 = 1.0f - alpha;
      nb1 = -2.0f * c;
      nb2 = 1.0f + alpha;
      na0 = 1.0f + alpha;
      na1 = -2.0f * c;
      na2 = 1.0f - alpha;
      break;
    case 6:  // peak
      nb0 = 1.0f + alpha * A;
      nb1 = -2.0f * c;
      nb2 = 1.0f - alpha * A;
      na0 = 1.0f + alpha / A;
      na1 = -2.0f * c;
      na2 = 1.0f - alpha / A;
      break;
    case 7: {  // low shelf
      const float k = 2.0f * sqrtA * alpha;
      nb0 = A * ((A + 1.0f) - (A - 1.0f) * c + k);
      nb1 = 2.0f * A * ((A - 1.0f) - (A + 1.0f) * c);
      nb2 = A * ((A + 1.0f) - (A - 1.0f) * c - k);
      na0 = (A + 1.0f) + (A - 1.0f) * c + k;
      na1 = -2.0f * ((A - 1.0f) + (A + 1.0f) * c);
      na2 = (A + 1.0f) + (A - 1.0f) * c - k;
      break;
    }
    case 8: {  // high shelf
      const float k = 2.0f * sqrtA * alpha;
      nb0 = A * ((A + 1.0f) + (A - 1.0f) * c + k);
      nb1 = -2.0f * A * ((A - 1.0f) + (A + 1.0f) * c);
      nb2 = A * ((A + 1.0f) + (A - 1.0f) * c - k);
      na0 = (A + 1.0f) - (A - 1.0f) * c + k;
      na1 = 2.0f * ((A - 1.0f) - (A + 1.0f) * c);
      na2 = (A + 1.0f) - (A - 1.0f) * c - k;
      break;
    }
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

void IIRFilterBiquad::Process(float*& in, float*& out, int count) { Run(in, out, count); }

// The recursion keeps its state in locals, so the stored state is always
// the last two samples of the input and output streams, whatever the block
// length (a block of one sample shifts the state by one).
void IIRFilterBiquad::Run(const float* in, float* out, int count) {
  const float cb0 = b0, cb1 = b1, cb2 = b2, ca1 = a1, ca2 = a2;
  float sx1 = x1, sx2 = x2, sy1 = y1, sy2 = y2;
  int n = 0;

  if (type == 1 || type == 2) {
    // Low- and high-pass designs have b2 == b0 exactly.
    for (; n + 4 <= count; n += 4) {
      const float i0 = in[n], i1 = in[n + 1], i2 = in[n + 2], i3 = in[n + 3];
      const float o0 = cb0 * (i0 + sx2) + cb1 * sx1 - ca1 * sy1 - ca2 * sy2;
      const float o1 = cb0 * (i1 + sx1) + cb1 * i0 - ca1 * o0 - ca2 * sy1;
      const float o2 = cb0 * (i2 + i0) + cb1 * i1 - ca1 * o1 - ca2 * o0;
      const float o3 = cb0 * (i3 + i1) + cb1 * i2 - ca1 * o2 - ca2 * o1;
      out[n] = o0;
      out[n + 1] = o1;
      out[n + 2] = o2;
      out[n + 3] = o3;
      sx2 = i2;
      sx1 = i3;
      sy2 = o2;
      sy1 = o3;
    }
    for (; n < count; ++n) {
      const float i0 = in[n];
      const float o0 = cb0 * (i0 + sx2) + cb1 * sx1 - ca1 * sy1 - ca2 * sy2;
      out[n] = o0;
      sx2 = sx1;
      sx1 = i0;
      sy2 = sy1;
      sy1 = o0;
    }
  } else {
    for (; n + 4 <= count; n += 4) {
      const float i0 = in[n], i1 = in[n + 1], i2 = in[n + 2], i3 = in[n + 3];
      const float o0 = cb0 * i0 + cb1 * sx1 + cb2 * sx2 - ca1 * sy1 - ca2 * sy2;
      const float o1 = cb0 * i1 + cb1 * i0 + cb2 * sx1 - ca1 * o0 - ca2 * sy1;
      const float o2 = cb0 * i2 + cb1 * i1 + cb2 * i0 - ca1 * o1 - ca2 * o0;
      const float o3 = cb0 * i3 + cb1 * i2 + cb2 * i1 - ca1 * o2 - ca2 * o1;
      out[n] = o0;
      out[n + 1] = o1;
      out[n + 2] = o2;
      out[n + 3] = o3;
      sx2 = i2;
      sx1 = i3;
      sy2 = o2;
      sy1 = o3;
    }
    for (; n < count; ++n) {
      const float i0 = in[n];
      const float o0 = cb0 * i0 + cb1 * sx1 + cb2 * sx2 - ca1 * sy1 - ca2 * sy2;
      out[n] = o0;
      sx2 = sx1;
      sx1 = i0;
      sy2 = sy1;
      sy1 = o0;
    }
  }
  x1 = sx1;
  x2 = sx2;
  y1 = sy1;
  y2 = sy2;
}

void IIRFilterBiquad::ProcessRamped(const float* in, float* out, int count) {
  if (settled) {
    Run(in, out, count);
    return;
  }
  if (count <= 0) return;  // the ramp waits for a block to glide over

  const float step = 1.0f / static_cast<float>(count);
  const float iB0 = (b0 - prevB0) * step;
  const float iB1 = (b1 - prevB1) * step;
  const float iB2 = (b2 - prevB2) * step;
  const float iA1 = (a1 - prevA1) * step;
  const float iA2 = (a2 - prevA2) * step;
  const float pB0 = prevB0, pB1 = prevB1, pB2 = prevB2, pA1 = prevA1, pA2 = prevA2;
  float sx1 = x1, sx2 = x2, sy1 = y1, sy2 = y2;

  // Sample n uses prev + n * inc, formed afresh for every sample so that no
  // rounding accumulates along the block, in the same recursion form as Run:
  // the low- and high-pass designs share b0 between x[n] and x[n - 2].
  const bool factored = type == 1 || type == 2;
  for (int n = 0; n < count; ++n) {
    const float t = static_cast<float>(n);
    const float cb0 = pB0 + t * iB0;
    const float cb1 = pB1 + t * iB1;
    const float ca1 = pA1 + t * iA1;
    const float ca2 = pA2 + t * iA2;
    const float x = in[n];
    float y;
    if (factored) {
      y = cb0 * (x + sx2) + cb1 * sx1 - ca1 * sy1 - ca2 * sy2;
    } else {
      const float cb2 = pB2 + t * iB2;
      y = cb0 * x + cb1 * sx1 + cb2 * sx2 - ca1 * sy1 - ca2 * sy2;
    }
    out[n] = y;
    sx2 = sx1;
    sx1 = x;
    sy2 = sy1;
    sy1 = y;
  }

  x1 = sx1;
  x2 = sx2;
  y1 = sy1;
  y2 = sy2;
  prevA1 = a1;
  prevA2 = a2;
  prevB0 = b0;
  prevB1 = b1;
  prevB2 = b2;
  settled = true;
}

void IIRFilterBiquad::Reset() {
  x1 = x2 = y1 = y2 = 0.0f;
}

}  // namespace ovra
