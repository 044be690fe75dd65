#include "dsp/DCBlockIIR.h"

namespace ovra {

namespace {

constexpr double kPole = 0.995;

// The difference in single precision, the feedback in double.
inline float Step(float x, float xPrev, float yPrev) {
  return static_cast<float>(static_cast<double>(x - xPrev) + kPole * static_cast<double>(yPrev));
}

}  // namespace

void DCBlockIIR::Process(float*& in, float*& out, int count) {
  const float* src = in;
  float* dst = out;
  float px = x1, py = y1;
  int n = 0;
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
  x1 = px;
  y1 = py;
}

}  // namespace ovra
