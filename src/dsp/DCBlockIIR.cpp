/*
 * Runs the DC-blocking high-pass over a block, either one channel with scalar code or two channels
 * in SSE lanes. The last input and output are carried in x1 and y1 from one block to the next.
 */
#include "dsp/DCBlockIIR.h"

#include <emmintrin.h>

namespace ovra {

namespace {

constexpr double kPole = 0.995;

// The difference in single precision, the feedback in double.
inline float Step(float x, float xPrev, float yPrev) {
  // Example from rest with constant input 1: outputs 1, 0.995, 0.990025, decaying toward 0, so a
  // steady offset is removed.
  return static_cast<float>(static_cast<double>(x - xPrev) + kPole * static_cast<double>(yPrev));
}

}  // namespace

void DCBlockIIR::Process(float*& in, float*& out, int count) {
  const float* src = in;
  float* dst = out;
  float px = x1, py = y1;
  int n = 0;
  // Each output in the group of four still depends on the one before it, as in the scalar loop.
  for (; n + 4 <= count; n += 4) {
    const float i0 = src[n], i1 = src[n + 1], i2 = src[n + 2], i3 = src[n + 3];
    const float o0 = Step(i0, px, py);
    const float o1 = Step(i1, i0, o0);
    const float o2 = Step(i2, i1, o1);
    const float o3 = Step(i3, i2, o2);
    dst[n] = o0;
    dst[n + 1] = o1;
    dst[n + 2] = o2;
    dst[n + 3] = o3;
    px = i3;
    py = o3;
  }
  for (; n < count; ++n) {
    const float i0 = src[n];
    py = Step(i0, px, py);
    dst[n] = py;
    px = i0;
  }
  // With count 0 the state is written back unchanged.
  x1 = px;
  y1 = py;
}

// Lane 0 the left channel, lane 1 the right: the difference in single
// precision, then the feedback in double, rounded back to single.
void ProcessDCBlockPair(DCBlockIIR& left, DCBlockIIR& right, const float* inL, const float* inR, float* outL,
                        float* outR, int count) {
  const __m128d pole = _mm_set1_pd(kPole);
  // Lanes 2 and 3 are zero padding; they never reach the outputs.
  __m128 px = _mm_setr_ps(left.x1, right.x1, 0.0f, 0.0f);
  __m128 py = _mm_setr_ps(left.y1, right.y1, 0.0f, 0.0f);
  alignas(16) float y[4];
  for (int n = 0; n < count; ++n) {
    const __m128 x = _mm_setr_ps(inL[n], inR[n], 0.0f, 0.0f);
    // The subtraction is done in single precision before widening, matching Step.
    const __m128d sum = _mm_add_pd(_mm_cvtps_pd(_mm_sub_ps(x, px)), _mm_mul_pd(pole, _mm_cvtps_pd(py)));
    py = _mm_cvtpd_ps(sum);
    px = x;
    _mm_store_ps(y, py);
    outL[n] = y[0];
    outR[n] = y[1];
  }
  alignas(16) float last[4];
  // The last input pair is saved, so the next call continues from it.
  _mm_store_ps(last, px);
  left.x1 = last[0];
  right.x1 = last[1];
  _mm_store_ps(y, py);
  left.y1 = y[0];
  right.y1 = y[1];
}

}  // namespace ovra
