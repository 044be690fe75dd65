#include "plugin/StereoSpreader.h"

#include <cmath>

namespace ovra {

void StereoSpreader::Settle(float spread) {
  const float a = std::fabs(spread);
  const float k = (1.0f - a) / (1.0f + a);
  mid = (1.0f - a) / 2.0f;
  side = (1.0f + a) / 2.0f;
  coefL = spread >= 0.0f ? k : 1.0f;
  coefR = spread >= 0.0f ? 1.0f : k;
  lastSpread = spread;
}

void StereoSpreader::Process(float* left, float* right, float spread, int count) {
  const float a = std::fabs(spread);
  const float newMid = (1.0f - a) / 2.0f;
  const float newSide = (1.0f + a) / 2.0f;
  const float k = (1.0f - a) / (1.0f + a);
  const float newCoefL = spread >= 0.0f ? k : 1.0f;
  const float newCoefR = spread >= 0.0f ? 1.0f : k;

  float sl = stateL;
  float sr = stateR;
  if (spread == lastSpread) {
    const float cl = newCoefL, cr = newCoefR, cm = newMid, cs = newSide;
    for (int i = 0; i < count; ++i) {
      const float l = (left[i] - sl) * cl + sl;
      sl = l;
      const float r = (right[i] - sr) * cr + sr;
      sr = r;
      const float u = (r + l) * cm;
      const float v = (r - l) * cs;
      left[i] = u - v;
      right[i] = v + u;
    }
  } else {
    // Each coefficient moves from its value of the previous block towards
    // the new one: sample i uses previous + (new - previous) * i / count.
    const float dl = newCoefL - coefL, dr = newCoefR - coefR;
    const float dm = newMid - mid, ds = newSide - side;
    const float n = static_cast<float>(count);
    for (int i = 0; i < count; ++i) {
      const float t = static_cast<float>(i);
      const float cl = coefL + dl * t / n;
      const float cr = coefR + dr * t / n;
      const float cm = mid + dm * t / n;
      const float cs = side + ds * t / n;
      const float l = (left[i] - sl) * cl + sl;
      sl = l;
      const float r = (right[i] - sr) * cr + sr;
      sr = r;
      const float u = (r + l) * cm;
      const float v = (r - l) * cs;
      left[i] = u - v;
      right[i] = v + u;
    }
  }
  stateL = sl;
  stateR = sr;
  lastSpread = spread;
  mid = newMid;
  side = newSide;
  coefL = newCoefL;
  coefR = newCoefR;
}

}  // namespace ovra
