#include "plugin/StereoSpreader.h"

#include <cmath>

#include "dsp/Simd.h"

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

namespace {

// One sample through the one-pole filters (state sl, sr), then mid and side;
// the steady and the gliding loop differ only in the coefficients they pass.
inline void SpreadSample(float& left, float& right, float& sl, float& sr, float cl, float cr, float cm, float cs) {
  const float l = (left - sl) * cl + sl;
  sl = l;
  const float r = (right - sr) * cr + sr;
  sr = r;
  const float u = (r + l) * cm;
  const float v = (r - l) * cs;
  left = u - v;
  right = v + u;
}

}  // namespace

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
    for (int i = 0; i < count; ++i) SpreadSample(left[i], right[i], sl, sr, cl, cr, cm, cs);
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
      SpreadSample(left[i], right[i], sl, sr, cl, cr, cm, cs);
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

namespace {

// One sample of four spreaders, lane j being spreader j: the one-pole
// filters, then mid and side, as Process runs them.
inline void SpreadStep(__m128 x, __m128 y, __m128& sl, __m128& sr, __m128 cl, __m128 cr, __m128 cm, __m128 cs,
                       __m128& outL, __m128& outR) {
  const __m128 l = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(x, sl), cl), sl);
  sl = l;
  const __m128 r = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(y, sr), cr), sr);
  sr = r;
  const __m128 u = _mm_mul_ps(_mm_add_ps(r, l), cm);
  const __m128 v = _mm_mul_ps(_mm_sub_ps(r, l), cs);
  outL = _mm_sub_ps(u, v);
  outR = _mm_add_ps(v, u);
}

}  // namespace

void ProcessSpreaderLanes(StereoSpreader* const spreaders[4], float* const left[4], float* const right[4],
                          const float spread[4], int count) {
  // Per lane, what Process works out before its loop. A lane whose spread
  // stays runs the glide with no distance to go: coefficient + 0 * t / n is
  // the coefficient itself.
  alignas(16) float baseL[4], baseR[4], baseM[4], baseS[4], dl[4], dr[4], dm[4], ds[4], stL[4], stR[4];
  bool glide = false;
  for (int j = 0; j < 4; ++j) {
    const StereoSpreader& sp = *spreaders[j];
    const float a = std::fabs(spread[j]);
    const float newMid = (1.0f - a) / 2.0f;
    const float newSide = (1.0f + a) / 2.0f;
    const float k = (1.0f - a) / (1.0f + a);
    const float newCoefL = spread[j] >= 0.0f ? k : 1.0f;
    const float newCoefR = spread[j] >= 0.0f ? 1.0f : k;
    if (spread[j] == sp.lastSpread) {
      baseL[j] = newCoefL;
      baseR[j] = newCoefR;
      baseM[j] = newMid;
      baseS[j] = newSide;
      dl[j] = dr[j] = dm[j] = ds[j] = 0.0f;
    } else {
      glide = true;
      baseL[j] = sp.coefL;
      baseR[j] = sp.coefR;
      baseM[j] = sp.mid;
      baseS[j] = sp.side;
      dl[j] = newCoefL - sp.coefL;
      dr[j] = newCoefR - sp.coefR;
      dm[j] = newMid - sp.mid;
      ds[j] = newSide - sp.side;
    }
    stL[j] = sp.stateL;
    stR[j] = sp.stateR;
    spreaders[j]->mid = newMid;
    spreaders[j]->side = newSide;
    spreaders[j]->coefL = newCoefL;
    spreaders[j]->coefR = newCoefR;
    spreaders[j]->lastSpread = spread[j];
  }
  __m128 sl = _mm_load_ps(stL);
  __m128 sr = _mm_load_ps(stR);
  const __m128 cl0 = _mm_load_ps(baseL), cr0 = _mm_load_ps(baseR);
  const __m128 cm0 = _mm_load_ps(baseM), cs0 = _mm_load_ps(baseS);
  const __m128 dl4 = _mm_load_ps(dl), dr4 = _mm_load_ps(dr), dm4 = _mm_load_ps(dm), ds4 = _mm_load_ps(ds);
  const __m128 n4 = _mm_set1_ps(static_cast<float>(count));
  // Sample i's coefficients: constant, or previous + (new - previous) * i / count.
  auto coefficients = [&](int i, __m128& cl, __m128& cr, __m128& cm, __m128& cs) {
    if (!glide) {
      cl = cl0, cr = cr0, cm = cm0, cs = cs0;
      return;
    }
    const __m128 t = _mm_set1_ps(static_cast<float>(i));
    cl = _mm_add_ps(cl0, _mm_div_ps(_mm_mul_ps(dl4, t), n4));
    cr = _mm_add_ps(cr0, _mm_div_ps(_mm_mul_ps(dr4, t), n4));
    cm = _mm_add_ps(cm0, _mm_div_ps(_mm_mul_ps(dm4, t), n4));
    cs = _mm_add_ps(cs0, _mm_div_ps(_mm_mul_ps(ds4, t), n4));
  };
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    // Four samples of the four lanes, turned so that each vector holds one
    // sample of every lane.
    __m128 x0 = Load4(left[0] + i), x1 = Load4(left[1] + i), x2 = Load4(left[2] + i), x3 = Load4(left[3] + i);
    __m128 y0 = Load4(right[0] + i), y1 = Load4(right[1] + i), y2 = Load4(right[2] + i), y3 = Load4(right[3] + i);
    _MM_TRANSPOSE4_PS(x0, x1, x2, x3);
    _MM_TRANSPOSE4_PS(y0, y1, y2, y3);
    __m128 cl, cr, cm, cs;
    coefficients(i, cl, cr, cm, cs);
    SpreadStep(x0, y0, sl, sr, cl, cr, cm, cs, x0, y0);
    coefficients(i + 1, cl, cr, cm, cs);
    SpreadStep(x1, y1, sl, sr, cl, cr, cm, cs, x1, y1);
    coefficients(i + 2, cl, cr, cm, cs);
    SpreadStep(x2, y2, sl, sr, cl, cr, cm, cs, x2, y2);
    coefficients(i + 3, cl, cr, cm, cs);
    SpreadStep(x3, y3, sl, sr, cl, cr, cm, cs, x3, y3);
    _MM_TRANSPOSE4_PS(x0, x1, x2, x3);
    _MM_TRANSPOSE4_PS(y0, y1, y2, y3);
    Store4(left[0] + i, x0), Store4(left[1] + i, x1), Store4(left[2] + i, x2), Store4(left[3] + i, x3);
    Store4(right[0] + i, y0), Store4(right[1] + i, y1), Store4(right[2] + i, y2), Store4(right[3] + i, y3);
  }
  alignas(16) float outL[4], outR[4];
  for (; i < count; ++i) {
    const __m128 x = _mm_setr_ps(left[0][i], left[1][i], left[2][i], left[3][i]);
    const __m128 y = _mm_setr_ps(right[0][i], right[1][i], right[2][i], right[3][i]);
    __m128 cl, cr, cm, cs, ol, orr;
    coefficients(i, cl, cr, cm, cs);
    SpreadStep(x, y, sl, sr, cl, cr, cm, cs, ol, orr);
    _mm_store_ps(outL, ol);
    _mm_store_ps(outR, orr);
    for (int j = 0; j < 4; ++j) {
      left[j][i] = outL[j];
      right[j][i] = outR[j];
    }
  }
  _mm_store_ps(stL, sl);
  _mm_store_ps(stR, sr);
  for (int j = 0; j < 4; ++j) {
    spreaders[j]->stateL = stL[j];
    spreaders[j]->stateR = stR[j];
  }
}

}  // namespace ovra
