// Block processing of the echo network: the one-sample reference loop and,
// beside it, the four-sample SSE loop that must give the same samples (up to
// the rounding of the reciprocal estimates it uses).

#include <cmath>

#include "dsp/Simd.h"
#include "echo/FDNOvra.h"
#include "echo/SineTables.h"

#if OVRA_AVX_ENCODING
#include <immintrin.h>
#endif

namespace ovra {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr float kInputScale = 0.125f;  // the network runs at one eighth of the outside level
constexpr float kSilenceFloor = 1e-10f;

inline float Trunc(float x) { return static_cast<float>(static_cast<int>(x)); }

// Triangle between 0 and 1 with period 1: 0.5 at 0, 1 at 0.25, 0 at 0.75.
inline float Triangle(float x) { return 2.0f * std::fabs(x + 0.25f - Trunc(x + 0.75f)); }

// Pitch-shift window with period 1: 1 at whole numbers, falling linearly to 0
// a quarter cycle away, 0 in between.
inline float Window(float x) {
  const float phi = x - Trunc(x);
  return 2.0f * (std::fabs(0.25f - phi) + std::fabs(phi - 0.75f)) - 1.0f;
}

// One direct-form-I step with the filter's current coefficients.
inline float BiquadStep(IIRFilterBiquad& f, float x) {
  const float y = f.b0 * x + f.b1 * f.x1 + f.b2 * f.x2 - f.a1 * f.y1 - f.a2 * f.y2;
  f.x2 = f.x1;
  f.x1 = x;
  f.y2 = f.y1;
  f.y1 = y;
  return y;
}

}  // namespace

void FDNOvra::ProcessStereo(const float* inL, const float* inR, float* outSum, int count) {
  const ScopedFlushDenormals flush;  // keeps denormals out of the recirculating state
  BlockStart();
  UpdateDiffusionBypass();
  if (processingPath != EchoProcessingPath::OneSample && FourSampleSafe()) {
    const int head = count % 4;
    for (int n = 0; n < head; ++n) ProcessSampleReference(inL[n], inR[n], outSum[n]);
    const bool estimate = processingPath == EchoProcessingPath::FourSample;
    if (avxEncoding) {
      if (estimate) {
        ProcessGroupsOfFourAvx<true>(inL + head, inR + head, outSum + head, count / 4);
      } else {
        ProcessGroupsOfFourAvx<false>(inL + head, inR + head, outSum + head, count / 4);
      }
    } else if (estimate) {
      ProcessGroupsOfFour<true>(inL + head, inR + head, outSum + head, count / 4);
    } else {
      ProcessGroupsOfFour<false>(inL + head, inR + head, outSum + head, count / 4);
    }
  } else {
    for (int n = 0; n < count; ++n) ProcessSampleReference(inL[n], inR[n], outSum[n]);
  }
  CountDiffusionSamples(count);
  CountClearedSamples(count);
  BlockEnd();
}

// The four-sample loop reads each echo line D_i samples behind its write
// index while the group's own samples are not yet written, so it needs every
// D_i >= 4 (the allpass levels are always at least 10 long).
bool FDNOvra::FourSampleSafe() const {
  for (int32_t d : delays) {
    if (d < 4) return false;
  }
  return true;
}

void FDNOvra::BlockStart() {
  const double perSample = 4.0 / static_cast<double>(sampleRate);
  for (int i = 0; i < kSources; ++i) {
    ModulationState& m = modulation[i];
    // The depth moves 4 * count / fs of the remaining distance per block.
    double ramp = (static_cast<double>(m.depthTarget) - static_cast<double>(m.depthCurrent)) * perSample;
    if (std::fabs(ramp) < 1e-12) {
      m.depthCurrent = m.depthTarget;
      ramp = 0.0;
    }
    depthRamp[i] = static_cast<float>(ramp);
    // A stopped LFO returns towards phase 0 over about a quarter second.
    if (m.phaseStep > 0.0f) {
      phaseInc[i] = m.phaseStep;
    } else {
      phaseInc[i] = static_cast<float>(-static_cast<double>(m.phase) * perSample);
      if (std::fabs(m.phase) < 1e-12f) {
        m.phase = 0.0f;
        phaseInc[i] = 0.0f;
      }
    }
  }
  const SineTables& tables = SharedSineTables();
  const double position = std::floor(static_cast<double>(swirlAngle) * 32768.0 / kTwoPi + 0.5);
  int64_t k = static_cast<int64_t>(position) % SineTables::kSize;
  if (k < 0) k += SineTables::kSize;
  swirlCos = tables.cosTable[k];
  swirlSin = tables.sinTable[k];
}

void FDNOvra::BlockEnd() {
  for (ModulationState& m : modulation) {
    const double phase = m.phase;
    if (phase > kTwoPi || phase < 0.0) m.phase = static_cast<float>(phase - std::floor(phase / kTwoPi) * kTwoPi);
  }
}

// ---------------------------------------------------------------------------
// One-sample reference.

void FDNOvra::ProcessSampleReference(float inLeft, float inRight, float& outSample) {
  const int w = inputL.writeIndex;
  inputL.data[w] = inLeft * kInputScale;
  inputR.data[w] = inRight * kInputScale;

  // Tap reader: four taps per source, each an allpass interpolator at the
  // triangle-modulated delay D_i + m_k, weighted by the pitch-shift windows.
  for (int i = 0; i < kSources; ++i) {
    ModulationState& m = modulation[i];
    const float* line = lines[i].data.data();
    const int mask = lines[i].mask;
    const int r = lineReadIndex[i];
    const float p = static_cast<float>(static_cast<double>(m.phase) / kTwoPi + i * 0.125);
    float sum = 0.0f;
    for (int k = 0; k < 4; ++k) {
      const float x = p + 0.25f * static_cast<float>(k);
      const float depth = m.depthCurrent * Triangle(x);
      const int whole = static_cast<int>(depth);
      const float frac = depth - static_cast<float>(whole);
      const float a = line[(r - whole) & mask];
      const float b = line[(r - whole - 1) & mask];
      const float coef = (1.0f - frac) / (1.0f + frac);
      const float y = (a - m.tapState[k]) * coef + b;
      m.tapState[k] = y;
      const float shifted = m.shiftAmount * Window(x + m.windowOffset);
      if (k == 0) {
        sum = y * (m.dryWeight + shifted);
      } else {
        sum = sum + y * shifted;
      }
    }
    tapOut[i] = sum;
  }

  // Swirl: three rounds of rotating the pairs (2j, 2j + 1) by the swirl
  // angle, each followed by the perfect shuffle (0, 2, 4, 6, 1, 3, 5, 7).
  float v[kSources];
  for (int i = 0; i < kSources; ++i) v[i] = tapOut[i];
  for (int round = 0; round < 3; ++round) {
    float rotated[kSources];
    for (int j = 0; j < 4; ++j) {
      rotated[2 * j] = v[2 * j] * swirlCos - v[2 * j + 1] * swirlSin;
      rotated[2 * j + 1] = v[2 * j] * swirlSin + v[2 * j + 1] * swirlCos;
    }
    for (int j = 0; j < 4; ++j) {
      v[j] = rotated[2 * j];
      v[j + 4] = rotated[2 * j + 1];
    }
  }
  for (int i = 0; i < kSources; ++i) mixOut[i] = v[i];

  // Source chain.
  const int inputMask = inputL.mask;
  float total = 0.0f;
  for (int i = 0; i < kSources; ++i) {
    const float* input = i < 4 ? inputR.data.data() : inputL.data.data();
    const float x = input[inputReadIndex[i]] + mixOut[i];

    const float s = x * shelfB[i] - shelfA[i] * shelfState[i];
    shelfState[i] = s;

    float y = BiquadStep(lowCut[i], s);
    y = BiquadStep(highCut[i], y);
    y = BiquadStep(resonant[i], y);

    const DynamicsCoefficients& d = dynamics[i];
    const float power = y * y;
    const float e = envSlow[i] + (power - envSlow[i]) * d.envCoef;
    envSlow[i] = e;
    const float rise = power >= envFast[i] ? d.attackCoef : d.releaseCoef;
    const float g = envFast[i] + (power - envFast[i]) * rise;
    envFast[i] = g;
    const float shaped = g > kSilenceFloor ? (e / g) * d.makeup * y : 0.0f;

    const float u = shaped * d.invLevel;
    float clipped;
    if (u < -d.level) {
      clipped = -1.0f;
    } else if (u > d.level) {
      clipped = 1.0f;
    } else {
      const float uu = u * u;
      clipped = u * (uu + d.level3) / (d.level2 * uu + d.level3);
    }

    float o;
    if (bypass[i].active) {
      o = BypassDiffusion(i, clipped);
    } else {
      o = allpasses[i][0]->Tick(clipped);
      o = allpasses[i][1]->Tick(o);
      o = allpasses[i][2]->Tick(o);
    }

    BufferCircular& line = lines[i];
    line.data[line.writeIndex] = o;
    total += o;

    line.writeIndex = (line.writeIndex + 1) & line.mask;
    lineReadIndex[i] = (lineReadIndex[i] + 1) & line.mask;
    inputReadIndex[i] = (inputReadIndex[i] + 1) & inputMask;
    modulation[i].phase += phaseInc[i];
    modulation[i].depthCurrent += depthRamp[i];
  }
  outSample = total;

  inputL.writeIndex = (w + 1) & inputMask;
  inputR.writeIndex = inputL.writeIndex;
}

// ---------------------------------------------------------------------------
// Four-sample path. Within a group of four samples each stage runs for all
// four samples before the next starts:
//   1. the four input samples are written;
//   2. tap reader, per source and sample, taps in lanes:  [tap0 tap1 tap2 tap3];
//      the four weighted taps of sources 0-3 (and 4-7) are transposed and
//      summed into one vector per sample:                  [src0 src1 src2 src3]
//   3. swirl on the two source vectors of each sample;
//   4. shelf, filters, attack and clipper per sample, sources in lanes;
//      transposed to one vector per source, samples in lanes:
//                                                          [n0 n1 n2 n3]
//      for Tick4 through the allpasses and the write into the echo line.
// Nothing a group writes is read within the same group as long as every
// D_i >= 4 and every allpass level is >= 4 long, so this equals the
// one-sample order.

namespace {

inline __m128 Abs4(__m128 x) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), x); }
inline __m128 Trunc4(__m128 x) { return _mm_cvtepi32_ps(_mm_cvttps_epi32(x)); }
inline __m128 Select4(__m128 mask, __m128 a, __m128 b) {
  return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

// The four taps' neighbouring samples b = line[r - whole - 1] and
// a = line[r - whole] (positions wrapped by `mask`). When no pair straddles
// the end of the line, each pair is read as one 64-bit load.
inline void ReadTapPairs(const float* line, int read, __m128i whole, __m128i mask, __m128& a, __m128& b) {
  alignas(16) int indexA[4];
  alignas(16) int indexB[4];
  const __m128i r = _mm_set1_epi32(read);
  const __m128i older = _mm_and_si128(_mm_sub_epi32(_mm_sub_epi32(r, whole), _mm_set1_epi32(1)), mask);
  if (_mm_movemask_epi8(_mm_cmpeq_epi32(older, mask)) == 0) {
    _mm_store_si128(reinterpret_cast<__m128i*>(indexB), older);
    const __m128 pair0 = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(line + indexB[0])));
    const __m128 pair1 = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(line + indexB[1])));
    const __m128 pair2 = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(line + indexB[2])));
    const __m128 pair3 = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(line + indexB[3])));
    const __m128 pairs01 = _mm_movelh_ps(pair0, pair1);
    const __m128 pairs23 = _mm_movelh_ps(pair2, pair3);
    b = _mm_shuffle_ps(pairs01, pairs23, _MM_SHUFFLE(2, 0, 2, 0));
    a = _mm_shuffle_ps(pairs01, pairs23, _MM_SHUFFLE(3, 1, 3, 1));
  } else {
    _mm_store_si128(reinterpret_cast<__m128i*>(indexA), _mm_and_si128(_mm_sub_epi32(r, whole), mask));
    _mm_store_si128(reinterpret_cast<__m128i*>(indexB), older);
    a = _mm_setr_ps(line[indexA[0]], line[indexA[1]], line[indexA[2]], line[indexA[3]]);
    b = _mm_setr_ps(line[indexB[0]], line[indexB[1]], line[indexB[2]], line[indexB[3]]);
  }
}

template <bool kEstimate>
inline __m128 Divide4(__m128 num, __m128 den) {
  if constexpr (kEstimate) {
    return _mm_mul_ps(num, _mm_rcp_ps(den));
  } else {
    return _mm_div_ps(num, den);
  }
}

// Biquad state of one filter for four sources.
struct BiquadLanes {
  __m128 x1, x2, y1, y2;
};

inline BiquadLanes LoadBiquads(const IIRFilterBiquad* f) {
  return {_mm_setr_ps(f[0].x1, f[1].x1, f[2].x1, f[3].x1), _mm_setr_ps(f[0].x2, f[1].x2, f[2].x2, f[3].x2),
          _mm_setr_ps(f[0].y1, f[1].y1, f[2].y1, f[3].y1), _mm_setr_ps(f[0].y2, f[1].y2, f[2].y2, f[3].y2)};
}

inline void StoreBiquads(const BiquadLanes& s, IIRFilterBiquad* f) {
  alignas(16) float x1[4], x2[4], y1[4], y2[4];
  _mm_store_ps(x1, s.x1);
  _mm_store_ps(x2, s.x2);
  _mm_store_ps(y1, s.y1);
  _mm_store_ps(y2, s.y2);
  for (int j = 0; j < 4; ++j) {
    f[j].x1 = x1[j];
    f[j].x2 = x2[j];
    f[j].y1 = y1[j];
    f[j].y2 = y2[j];
  }
}

// b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2 with b2 = b0 (high- and low-pass).
inline __m128 BiquadStepSymmetric(BiquadLanes& s, __m128 x, __m128 b0, __m128 b1, __m128 a1, __m128 a2) {
  __m128 y = _mm_add_ps(_mm_mul_ps(b0, x), _mm_mul_ps(b1, s.x1));
  y = _mm_add_ps(y, _mm_mul_ps(b0, s.x2));
  y = _mm_sub_ps(y, _mm_mul_ps(a1, s.y1));
  y = _mm_sub_ps(y, _mm_mul_ps(a2, s.y2));
  s.x2 = s.x1;
  s.x1 = x;
  s.y2 = s.y1;
  s.y1 = y;
  return y;
}

// The same step with b1 = 0 and b2 = -b0 (band-pass).
inline __m128 BiquadStepBandPass(BiquadLanes& s, __m128 x, __m128 b0, __m128 a1, __m128 a2) {
  __m128 y = _mm_sub_ps(_mm_mul_ps(b0, x), _mm_mul_ps(b0, s.x2));
  y = _mm_sub_ps(y, _mm_mul_ps(a1, s.y1));
  y = _mm_sub_ps(y, _mm_mul_ps(a2, s.y2));
  s.x2 = s.x1;
  s.x1 = x;
  s.y2 = s.y1;
  s.y1 = y;
  return y;
}

// Sum of the four lanes of each row, in the order ((l0 + l1) + l2) + l3, for
// four rows at once: lane j of the result belongs to row j.
inline __m128 SumRows(__m128 r0, __m128 r1, __m128 r2, __m128 r3) {
  _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
  return _mm_add_ps(_mm_add_ps(_mm_add_ps(r0, r1), r2), r3);
}

}  // namespace

// The locals of the four-sample loop: the network's running state, taken
// out of the members at the start of a call and stored back at its end, and
// the values one group hands from stage to stage.
struct FDNOvra::GroupState {
  // Input lines (group 0 of the sources reads the second channel, group 1
  // the first) and the per-source ring positions.
  float* inputData[2];
  int inputMask;
  int inputWrite;
  int inputRead[kSources];
  int lineWrite[kSources];
  int lineRead[kSources];
  int lineMask[kSources];
  float* lineData[kSources];
  // Tap reader.
  float phase[kSources];
  float depth[kSources];
  __m128 taps[kSources];
  bool still[kSources];
  // Source chain, sources 4g ... 4g + 3 in the lanes of entry g.
  __m128 shelf[2], slow[2], fast[2];
  BiquadLanes low[2], high[2], res[2];
  __m128 cosTheta, sinTheta;

  // Per group. weighted[n][i]: the four weighted taps of source i at sample
  // n (taps in lanes); mix[n][g]: the swirl's output for sources 4g ... 4g +
  // 3 at sample n; out[g][n]: the clipper's output for the same sources.
  __m128 weighted[4][kSources];
  __m128 mix[4][2];
  __m128 out[2][4];
};

template <bool kEstimate, bool kAvx>
void FDNOvra::ProcessGroupsOfFour(const float* inL, const float* inR, float* outSum, int groups) {
  if (groups <= 0) return;
  GroupState s;
  LoadGroupState(s);
  for (int group = 0; group < groups; ++group, inL += 4, inR += 4, outSum += 4) {
    WriteInputGroup(s, inL, inR);
    for (int i = 0; i < kSources; ++i) {
      if (s.still[i]) {
        ReadStillTaps<kEstimate>(s, i);
      } else {
#if OVRA_AVX_ENCODING
        if constexpr (kAvx) {
          ReadMovingTapsAvx<kEstimate>(s, i);
        } else {
          ReadMovingTaps<kEstimate>(s, i);
        }
#else
        ReadMovingTaps<kEstimate>(s, i);
#endif
      }
    }
    SwirlGroup(s);
#if OVRA_AVX_ENCODING
    if constexpr (kAvx) {
      RunSourceChainsAvx<kEstimate>(s);
    } else {
      RunSourceChains<kEstimate>(s);
    }
#else
    RunSourceChains<kEstimate>(s);
#endif
    DiffuseAndWrite(s, outSum);
    for (int i = 0; i < kSources; ++i) s.inputRead[i] = (s.inputRead[i] + 4) & s.inputMask;
    s.inputWrite = (s.inputWrite + 4) & s.inputMask;
  }
  StoreGroupState(s);
}

// The same loop built for AVX (see OVRA_AVX_LOOP), with the eight-lane tap
// reader and source chains below. Nothing there may change the results: no
// fused multiply-add (the build keeps each product rounded), every lane
// does the plain loop's operations in its order, and the reciprocal
// estimates stay four-lane instructions.
#if OVRA_AVX_ENCODING
template <bool kEstimate>
OVRA_AVX_LOOP void FDNOvra::ProcessGroupsOfFourAvx(const float* inL, const float* inR, float* outSum, int groups) {
  ProcessGroupsOfFour<kEstimate, true>(inL, inR, outSum, groups);
}

bool FDNOvra::UseAvxEncoding(bool on) {
  __builtin_cpu_init();
  avxEncoding = on && __builtin_cpu_supports("avx");
  return avxEncoding;
}
#else
template <bool kEstimate>
void FDNOvra::ProcessGroupsOfFourAvx(const float* inL, const float* inR, float* outSum, int groups) {
  ProcessGroupsOfFour<kEstimate>(inL, inR, outSum, groups);
}

bool FDNOvra::UseAvxEncoding(bool) {
  avxEncoding = false;
  return false;
}
#endif

void FDNOvra::LoadGroupState(GroupState& s) {
  s.inputData[0] = inputR.data.data();
  s.inputData[1] = inputL.data.data();
  s.inputMask = inputL.mask;
  s.inputWrite = inputL.writeIndex;
  for (int i = 0; i < kSources; ++i) {
    s.inputRead[i] = inputReadIndex[i];
    s.lineWrite[i] = lines[i].writeIndex;
    s.lineRead[i] = lineReadIndex[i];
    s.lineMask[i] = lines[i].mask;
    s.lineData[i] = lines[i].data.data();
    s.phase[i] = modulation[i].phase;
    s.depth[i] = modulation[i].depthCurrent;
    s.taps[i] = _mm_loadu_ps(modulation[i].tapState);
  }
  for (int g = 0; g < 2; ++g) {
    s.shelf[g] = _mm_loadu_ps(shelfState + 4 * g);
    s.slow[g] = _mm_loadu_ps(envSlow + 4 * g);
    s.fast[g] = _mm_loadu_ps(envFast + 4 * g);
    s.low[g] = LoadBiquads(lowCut + 4 * g);
    s.high[g] = LoadBiquads(highCut + 4 * g);
    s.res[g] = LoadBiquads(resonant + 4 * g);
  }
  s.cosTheta = _mm_set1_ps(swirlCos);
  s.sinTheta = _mm_set1_ps(swirlSin);

  // A source whose modulation depth is 0 and stays 0 for the block, and
  // whose pitch-shift amount is 0, reads all four taps at D_i exactly: every
  // tap's fraction is 0 and its weight is the dry weight alone (the window
  // term adds a zero). Such a source skips the triangle, the window and the
  // gathers; the samples are the same.
  for (int i = 0; i < kSources; ++i) {
    const __m128 shift = _mm_load_ps(lanes.shiftAmount[i]);
    s.still[i] = s.depth[i] == 0.0f && depthRamp[i] == 0.0f &&
                 _mm_movemask_ps(_mm_cmpeq_ps(shift, _mm_setzero_ps())) == 0xF && std::isfinite(s.phase[i]) &&
                 std::isfinite(phaseInc[i]);
  }
}

void FDNOvra::StoreGroupState(const GroupState& s) {
  inputL.writeIndex = s.inputWrite;
  inputR.writeIndex = s.inputWrite;
  for (int i = 0; i < kSources; ++i) {
    inputReadIndex[i] = s.inputRead[i];
    lines[i].writeIndex = s.lineWrite[i];
    lineReadIndex[i] = s.lineRead[i];
    modulation[i].phase = s.phase[i];
    modulation[i].depthCurrent = s.depth[i];
    _mm_storeu_ps(modulation[i].tapState, s.taps[i]);
  }
  for (int g = 0; g < 2; ++g) {
    _mm_storeu_ps(shelfState + 4 * g, s.shelf[g]);
    _mm_storeu_ps(envSlow + 4 * g, s.slow[g]);
    _mm_storeu_ps(envFast + 4 * g, s.fast[g]);
    StoreBiquads(s.low[g], lowCut + 4 * g);
    StoreBiquads(s.high[g], highCut + 4 * g);
    StoreBiquads(s.res[g], resonant + 4 * g);
  }
}

// 1. The group's four input samples of both channels, at the inside level.
inline void FDNOvra::WriteInputGroup(GroupState& s, const float* inL, const float* inR) {
  const __m128 inputScale = _mm_set1_ps(kInputScale);
  const __m128 left = _mm_mul_ps(_mm_loadu_ps(inL), inputScale);
  const __m128 right = _mm_mul_ps(_mm_loadu_ps(inR), inputScale);
  float* dataL = s.inputData[1];
  float* dataR = s.inputData[0];
  const int w = s.inputWrite;
  if (w + 3 <= s.inputMask) {
    _mm_storeu_ps(dataL + w, left);
    _mm_storeu_ps(dataR + w, right);
  } else {
    alignas(16) float l[4], r[4];
    _mm_store_ps(l, left);
    _mm_store_ps(r, right);
    for (int n = 0; n < 4; ++n) {
      dataL[(w + n) & s.inputMask] = l[n];
      dataR[(w + n) & s.inputMask] = r[n];
    }
  }
}

// 2a. Tap reader of a still source: all four taps at D_i, fraction 0.
template <bool kEstimate>
inline void FDNOvra::ReadStillTaps(GroupState& s, int i) {
  const float* line = s.lineData[i];
  const int mask = s.lineMask[i];
  const __m128 dryWeight = _mm_load_ps(lanes.dryWeight[i]);
  // (1 - 0) / (1 + 0) as the moving reader's division (or estimate) gives it.
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 coef = Divide4<kEstimate>(one, one);
  __m128 state = s.taps[i];
  const int r0 = s.lineRead[i];
  for (int n = 0; n < 4; ++n) {
    const int r = (r0 + n) & mask;
    const __m128 a = _mm_set1_ps(line[r]);
    const __m128 b = _mm_set1_ps(line[(r - 1) & mask]);
    state = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(a, state), coef), b);
    s.weighted[n][i] = _mm_mul_ps(state, dryWeight);
    s.phase[i] += phaseInc[i];
    s.depth[i] += depthRamp[i];
  }
  s.lineRead[i] = (r0 + 4) & mask;
  s.taps[i] = state;
}

// 2b. Tap reader of a modulated or pitch-shifted source: per sample, the
// four taps' triangle positions, their allpass interpolators and their
// pitch-shift windows, taps in lanes.
// The phase of each of the next four samples, then its tap position p in
// double precision, two samples per division.
inline void FDNOvra::AdvanceTapPositions(GroupState& s, int i, float positions[4]) {
  const __m128d twoPi = _mm_set1_pd(kTwoPi);
  const float phase1 = s.phase[i] + phaseInc[i];
  const float phase2 = phase1 + phaseInc[i];
  const float phase3 = phase2 + phaseInc[i];
  const __m128 phases = _mm_setr_ps(s.phase[i], phase1, phase2, phase3);
  s.phase[i] = phase3 + phaseInc[i];
  const __m128d sourceOffset = _mm_set1_pd(i * 0.125);
  const __m128 p01 = _mm_cvtpd_ps(_mm_add_pd(_mm_div_pd(_mm_cvtps_pd(phases), twoPi), sourceOffset));
  const __m128 p23 =
      _mm_cvtpd_ps(_mm_add_pd(_mm_div_pd(_mm_cvtps_pd(_mm_movehl_ps(phases, phases)), twoPi), sourceOffset));
  _mm_store_ps(positions, _mm_movelh_ps(p01, p23));
}

template <bool kEstimate>
inline void FDNOvra::ReadMovingTaps(GroupState& s, int i) {
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 two = _mm_set1_ps(2.0f);
  const __m128 quarter = _mm_set1_ps(0.25f);
  const __m128 threeQuarters = _mm_set1_ps(0.75f);
  const __m128 tapOffsets = _mm_setr_ps(0.0f, 0.25f, 0.5f, 0.75f);
  const float* line = s.lineData[i];
  const __m128i mask = _mm_set1_epi32(s.lineMask[i]);
  const __m128 windowOffset = _mm_load_ps(lanes.windowOffset[i]);
  const __m128 shiftAmount = _mm_load_ps(lanes.shiftAmount[i]);
  const __m128 dryWeight = _mm_load_ps(lanes.dryWeight[i]);
  __m128 state = s.taps[i];

  alignas(16) float positions[4];
  AdvanceTapPositions(s, i, positions);

  for (int n = 0; n < 4; ++n) {
    const __m128 x = _mm_add_ps(_mm_set1_ps(positions[n]), tapOffsets);
    const __m128 tri = _mm_mul_ps(two, Abs4(_mm_sub_ps(_mm_add_ps(x, quarter), Trunc4(_mm_add_ps(x, threeQuarters)))));
    const __m128 m = _mm_mul_ps(_mm_set1_ps(s.depth[i]), tri);
    const __m128i whole = _mm_cvttps_epi32(m);
    const __m128 frac = _mm_sub_ps(m, _mm_cvtepi32_ps(whole));
    __m128 a, b;
    ReadTapPairs(line, s.lineRead[i], whole, mask, a, b);
    const __m128 coef = Divide4<kEstimate>(_mm_sub_ps(one, frac), _mm_add_ps(one, frac));
    state = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(a, state), coef), b);

    const __m128 xw = _mm_add_ps(x, windowOffset);
    const __m128 phi = _mm_sub_ps(xw, Trunc4(xw));
    const __m128 window = _mm_sub_ps(
        _mm_mul_ps(two, _mm_add_ps(Abs4(_mm_sub_ps(quarter, phi)), Abs4(_mm_sub_ps(phi, threeQuarters)))), one);
    s.weighted[n][i] = _mm_mul_ps(state, _mm_add_ps(dryWeight, _mm_mul_ps(shiftAmount, window)));

    s.depth[i] += depthRamp[i];
    s.lineRead[i] = (s.lineRead[i] + 1) & s.lineMask[i];
  }
  s.taps[i] = state;
}

#if OVRA_AVX_ENCODING
namespace {

__attribute__((target("avx"))) inline __m256 Abs8(__m256 x) { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), x); }
__attribute__((target("avx"))) inline __m256 Trunc8(__m256 x) { return _mm256_cvtepi32_ps(_mm256_cvttps_epi32(x)); }

// Two four-lane vectors as one eight-lane vector (lo in the lower half), and
// back.
__attribute__((target("avx"))) inline __m256 Join8(__m128 lo, __m128 hi) {
  return _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1);
}
__attribute__((target("avx"))) inline __m128 Lower4(__m256 x) { return _mm256_castps256_ps128(x); }
__attribute__((target("avx"))) inline __m128 Upper4(__m256 x) { return _mm256_extractf128_ps(x, 1); }
__attribute__((target("avx"))) inline __m256 Select8(__m256 mask, __m256 a, __m256 b) {
  return _mm256_or_ps(_mm256_and_ps(mask, a), _mm256_andnot_ps(mask, b));
}

template <bool kEstimate>
__attribute__((target("avx"))) inline __m256 Divide8(__m256 num, __m256 den) {
  if constexpr (kEstimate) {
    // The four-lane estimate in each half, as the plain loop gets it.
    return _mm256_mul_ps(num, Join8(_mm_rcp_ps(Lower4(den)), _mm_rcp_ps(Upper4(den))));
  } else {
    return _mm256_div_ps(num, den);
  }
}

struct BiquadLanes8 {
  __m256 x1, x2, y1, y2;
};

__attribute__((target("avx"))) inline BiquadLanes8 JoinBiquads(const BiquadLanes& lo, const BiquadLanes& hi) {
  return {Join8(lo.x1, hi.x1), Join8(lo.x2, hi.x2), Join8(lo.y1, hi.y1), Join8(lo.y2, hi.y2)};
}

__attribute__((target("avx"))) inline void SplitBiquads(const BiquadLanes8& s, BiquadLanes& lo, BiquadLanes& hi) {
  lo = {Lower4(s.x1), Lower4(s.x2), Lower4(s.y1), Lower4(s.y2)};
  hi = {Upper4(s.x1), Upper4(s.x2), Upper4(s.y1), Upper4(s.y2)};
}

// BiquadStepSymmetric and BiquadStepBandPass for eight sources.
__attribute__((target("avx"))) inline __m256 BiquadStepSymmetric8(BiquadLanes8& s, __m256 x, __m256 b0, __m256 b1,
                                                                  __m256 a1, __m256 a2) {
  __m256 y = _mm256_add_ps(_mm256_mul_ps(b0, x), _mm256_mul_ps(b1, s.x1));
  y = _mm256_add_ps(y, _mm256_mul_ps(b0, s.x2));
  y = _mm256_sub_ps(y, _mm256_mul_ps(a1, s.y1));
  y = _mm256_sub_ps(y, _mm256_mul_ps(a2, s.y2));
  s.x2 = s.x1;
  s.x1 = x;
  s.y2 = s.y1;
  s.y1 = y;
  return y;
}

__attribute__((target("avx"))) inline __m256 BiquadStepBandPass8(BiquadLanes8& s, __m256 x, __m256 b0, __m256 a1,
                                                                 __m256 a2) {
  __m256 y = _mm256_sub_ps(_mm256_mul_ps(b0, x), _mm256_mul_ps(b0, s.x2));
  y = _mm256_sub_ps(y, _mm256_mul_ps(a1, s.y1));
  y = _mm256_sub_ps(y, _mm256_mul_ps(a2, s.y2));
  s.x2 = s.x1;
  s.x1 = x;
  s.y2 = s.y1;
  s.y1 = y;
  return y;
}

}  // namespace

// 4, all eight sources per operation: RunSourceChains with the two groups
// of four sources in the halves of one vector.
template <bool kEstimate>
void FDNOvra::RunSourceChainsAvx(GroupState& s) {
  const LaneConstants& c = lanes;
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 silenceFloor = _mm256_set1_ps(kSilenceFloor);
  const int inputMask = s.inputMask;
  __m256 shelf = Join8(s.shelf[0], s.shelf[1]);
  __m256 slow = Join8(s.slow[0], s.slow[1]);
  __m256 fast = Join8(s.fast[0], s.fast[1]);
  BiquadLanes8 low = JoinBiquads(s.low[0], s.low[1]);
  BiquadLanes8 high = JoinBiquads(s.high[0], s.high[1]);
  BiquadLanes8 res = JoinBiquads(s.res[0], s.res[1]);
  const float* input0 = s.inputData[0];
  const float* input1 = s.inputData[1];
  const int* read = s.inputRead;
  for (int n = 0; n < 4; ++n) {
    const __m256 delayed = _mm256_setr_ps(input0[(read[0] + n) & inputMask], input0[(read[1] + n) & inputMask],
                                          input0[(read[2] + n) & inputMask], input0[(read[3] + n) & inputMask],
                                          input1[(read[4] + n) & inputMask], input1[(read[5] + n) & inputMask],
                                          input1[(read[6] + n) & inputMask], input1[(read[7] + n) & inputMask]);
    const __m256 x = _mm256_add_ps(delayed, Join8(s.mix[n][0], s.mix[n][1]));
    shelf = _mm256_sub_ps(_mm256_mul_ps(x, _mm256_loadu_ps(c.shelfB[0])),
                          _mm256_mul_ps(_mm256_loadu_ps(c.shelfA[0]), shelf));

    __m256 y = BiquadStepSymmetric8(low, shelf, _mm256_loadu_ps(c.lowB0[0]), _mm256_loadu_ps(c.lowB1[0]),
                                    _mm256_loadu_ps(c.lowA1[0]), _mm256_loadu_ps(c.lowA2[0]));
    y = BiquadStepSymmetric8(high, y, _mm256_loadu_ps(c.highB0[0]), _mm256_loadu_ps(c.highB1[0]),
                             _mm256_loadu_ps(c.highA1[0]), _mm256_loadu_ps(c.highA2[0]));
    y = BiquadStepBandPass8(res, y, _mm256_loadu_ps(c.resB0[0]), _mm256_loadu_ps(c.resA1[0]),
                            _mm256_loadu_ps(c.resA2[0]));

    const __m256 power = _mm256_mul_ps(y, y);
    const __m256 e = _mm256_add_ps(slow, _mm256_mul_ps(_mm256_sub_ps(power, slow), _mm256_loadu_ps(c.envCoef[0])));
    slow = e;
    const __m256 rise = Select8(_mm256_cmp_ps(power, fast, _CMP_GE_OS), _mm256_loadu_ps(c.attackCoef[0]),
                                _mm256_loadu_ps(c.releaseCoef[0]));
    const __m256 env = _mm256_add_ps(fast, _mm256_mul_ps(_mm256_sub_ps(power, fast), rise));
    fast = env;
    const __m256 shaped =
        _mm256_and_ps(_mm256_cmp_ps(env, silenceFloor, _CMP_GT_OS),
                      _mm256_mul_ps(_mm256_mul_ps(_mm256_div_ps(e, env), _mm256_loadu_ps(c.makeup[0])), y));

    const __m256 level = _mm256_loadu_ps(c.level[0]), level2 = _mm256_loadu_ps(c.level2[0]);
    const __m256 level3 = _mm256_loadu_ps(c.level3[0]);
    const __m256 u = _mm256_mul_ps(shaped, _mm256_loadu_ps(c.invLevel[0]));
    const __m256 uu = _mm256_mul_ps(u, u);
    const __m256 curve = Divide8<kEstimate>(_mm256_mul_ps(u, _mm256_add_ps(uu, level3)),
                                            _mm256_add_ps(_mm256_mul_ps(level2, uu), level3));
    const __m256 below = _mm256_cmp_ps(u, _mm256_loadu_ps(c.negLevel[0]), _CMP_LT_OS);
    const __m256 above = _mm256_cmp_ps(u, level, _CMP_GT_OS);
    const __m256 out = Select8(below, _mm256_set1_ps(-1.0f), Select8(above, one, curve));
    s.out[0][n] = Lower4(out);
    s.out[1][n] = Upper4(out);
  }
  s.shelf[0] = Lower4(shelf);
  s.shelf[1] = Upper4(shelf);
  s.slow[0] = Lower4(slow);
  s.slow[1] = Upper4(slow);
  s.fast[0] = Lower4(fast);
  s.fast[1] = Upper4(fast);
  SplitBiquads(low, s.low[0], s.low[1]);
  SplitBiquads(high, s.high[0], s.high[1]);
  SplitBiquads(res, s.res[0], s.res[1]);
}

// 2b, two samples per operation: ReadMovingTaps with the lane-by-lane work
// (triangle, fraction, window) done for samples n and n + 1 together, the
// lower half of each eight-lane vector sample n. Integer steps and the
// reciprocal estimates stay four-lane operations; the products, sums,
// divisions and conversions are the same per lane in either width.
template <bool kEstimate>
void FDNOvra::ReadMovingTapsAvx(GroupState& s, int i) {
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 two = _mm256_set1_ps(2.0f);
  const __m256 quarter = _mm256_set1_ps(0.25f);
  const __m256 threeQuarters = _mm256_set1_ps(0.75f);
  const __m256 tapOffsets = _mm256_setr_ps(0.0f, 0.25f, 0.5f, 0.75f, 0.0f, 0.25f, 0.5f, 0.75f);
  const float* line = s.lineData[i];
  const __m128i mask = _mm_set1_epi32(s.lineMask[i]);
  const __m256 windowOffset = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(lanes.windowOffset[i]));
  const __m256 shiftAmount = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(lanes.shiftAmount[i]));
  const __m256 dryWeight = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(lanes.dryWeight[i]));
  __m128 state = s.taps[i];

  alignas(16) float positions[4];
  AdvanceTapPositions(s, i, positions);

  for (int n = 0; n < 4; n += 2) {
    const float depth0 = s.depth[i];
    const float depth1 = depth0 + depthRamp[i];
    s.depth[i] = depth1 + depthRamp[i];
    const __m256 x = _mm256_add_ps(
        _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_set1_ps(positions[n])), _mm_set1_ps(positions[n + 1]), 1),
        tapOffsets);
    const __m256 tri =
        _mm256_mul_ps(two, Abs8(_mm256_sub_ps(_mm256_add_ps(x, quarter), Trunc8(_mm256_add_ps(x, threeQuarters)))));
    const __m256 depth = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_set1_ps(depth0)), _mm_set1_ps(depth1), 1);
    const __m256 m = _mm256_mul_ps(depth, tri);
    const __m256i whole = _mm256_cvttps_epi32(m);
    const __m256 frac = _mm256_sub_ps(m, _mm256_cvtepi32_ps(whole));
    const __m256 numerator = _mm256_sub_ps(one, frac);
    const __m256 denominator = _mm256_add_ps(one, frac);
    __m256 coef8;
    if constexpr (kEstimate) {
      const __m128 r0 = _mm_rcp_ps(_mm256_castps256_ps128(denominator));
      const __m128 r1 = _mm_rcp_ps(_mm256_extractf128_ps(denominator, 1));
      coef8 = _mm256_mul_ps(numerator, _mm256_insertf128_ps(_mm256_castps128_ps256(r0), r1, 1));
    } else {
      coef8 = _mm256_div_ps(numerator, denominator);
    }
    const __m256 xw = _mm256_add_ps(x, windowOffset);
    const __m256 phi = _mm256_sub_ps(xw, Trunc8(xw));
    const __m256 window = _mm256_sub_ps(
        _mm256_mul_ps(two, _mm256_add_ps(Abs8(_mm256_sub_ps(quarter, phi)), Abs8(_mm256_sub_ps(phi, threeQuarters)))),
        one);
    const __m256 weight8 = _mm256_add_ps(dryWeight, _mm256_mul_ps(shiftAmount, window));

    for (int half = 0; half < 2; ++half) {
      const __m128i wholeHalf = half == 0 ? _mm256_castsi256_si128(whole) : _mm256_extractf128_si256(whole, 1);
      const __m128 coef = half == 0 ? _mm256_castps256_ps128(coef8) : _mm256_extractf128_ps(coef8, 1);
      const __m128 weight = half == 0 ? _mm256_castps256_ps128(weight8) : _mm256_extractf128_ps(weight8, 1);
      __m128 a, b;
      ReadTapPairs(line, s.lineRead[i], wholeHalf, mask, a, b);
      state = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(a, state), coef), b);
      s.weighted[n + half][i] = _mm_mul_ps(state, weight);
      s.lineRead[i] = (s.lineRead[i] + 1) & s.lineMask[i];
    }
  }
  s.taps[i] = state;
}
#endif

// 3. Swirl. Per sample, sources 0-3 in one vector and 4-7 in the other;
// each round rotates the pairs and applies the perfect shuffle at once:
//   evens (v0 v2 v4 v6), odds (v1 v3 v5 v7) -> (e c - o s, e s + o c).
inline void FDNOvra::SwirlGroup(GroupState& s) {
  for (int n = 0; n < 4; ++n) {
    __m128 lo = SumRows(s.weighted[n][0], s.weighted[n][1], s.weighted[n][2], s.weighted[n][3]);
    __m128 hi = SumRows(s.weighted[n][4], s.weighted[n][5], s.weighted[n][6], s.weighted[n][7]);
    for (int round = 0; round < 3; ++round) {
      const __m128 evens = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
      const __m128 odds = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
      lo = _mm_sub_ps(_mm_mul_ps(evens, s.cosTheta), _mm_mul_ps(odds, s.sinTheta));
      hi = _mm_add_ps(_mm_mul_ps(evens, s.sinTheta), _mm_mul_ps(odds, s.cosTheta));
    }
    s.mix[n][0] = lo;
    s.mix[n][1] = hi;
  }
}

// 4. Source chain, four sources per operation: delayed input plus swirl,
// shelf, the three biquads, attack stage and soft clipper. The two source
// groups alternate sample by sample so that their recursions overlap.
template <bool kEstimate>
inline void FDNOvra::RunSourceChains(GroupState& s) {
  const LaneConstants& c = lanes;
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 silenceFloor = _mm_set1_ps(kSilenceFloor);
  const int inputMask = s.inputMask;
  for (int n = 0; n < 4; ++n) {
    for (int g = 0; g < 2; ++g) {
      const float* input = s.inputData[g];
      const int* read = s.inputRead + 4 * g;
      const __m128 delayed = _mm_setr_ps(input[(read[0] + n) & inputMask], input[(read[1] + n) & inputMask],
                                         input[(read[2] + n) & inputMask], input[(read[3] + n) & inputMask]);
      const __m128 x = _mm_add_ps(delayed, s.mix[n][g]);
      const __m128 shelved =
          _mm_sub_ps(_mm_mul_ps(x, _mm_load_ps(c.shelfB[g])), _mm_mul_ps(_mm_load_ps(c.shelfA[g]), s.shelf[g]));
      s.shelf[g] = shelved;

      __m128 y = BiquadStepSymmetric(s.low[g], shelved, _mm_load_ps(c.lowB0[g]), _mm_load_ps(c.lowB1[g]),
                                     _mm_load_ps(c.lowA1[g]), _mm_load_ps(c.lowA2[g]));
      y = BiquadStepSymmetric(s.high[g], y, _mm_load_ps(c.highB0[g]), _mm_load_ps(c.highB1[g]),
                              _mm_load_ps(c.highA1[g]), _mm_load_ps(c.highA2[g]));
      y = BiquadStepBandPass(s.res[g], y, _mm_load_ps(c.resB0[g]), _mm_load_ps(c.resA1[g]), _mm_load_ps(c.resA2[g]));

      const __m128 power = _mm_mul_ps(y, y);
      const __m128 e = _mm_add_ps(s.slow[g], _mm_mul_ps(_mm_sub_ps(power, s.slow[g]), _mm_load_ps(c.envCoef[g])));
      s.slow[g] = e;
      const __m128 rise =
          Select4(_mm_cmpge_ps(power, s.fast[g]), _mm_load_ps(c.attackCoef[g]), _mm_load_ps(c.releaseCoef[g]));
      const __m128 env = _mm_add_ps(s.fast[g], _mm_mul_ps(_mm_sub_ps(power, s.fast[g]), rise));
      s.fast[g] = env;
      const __m128 shaped = _mm_and_ps(_mm_cmpgt_ps(env, silenceFloor),
                                       _mm_mul_ps(_mm_mul_ps(_mm_div_ps(e, env), _mm_load_ps(c.makeup[g])), y));

      const __m128 level = _mm_load_ps(c.level[g]), level2 = _mm_load_ps(c.level2[g]);
      const __m128 level3 = _mm_load_ps(c.level3[g]);
      const __m128 u = _mm_mul_ps(shaped, _mm_load_ps(c.invLevel[g]));
      const __m128 uu = _mm_mul_ps(u, u);
      const __m128 curve =
          Divide4<kEstimate>(_mm_mul_ps(u, _mm_add_ps(uu, level3)), _mm_add_ps(_mm_mul_ps(level2, uu), level3));
      const __m128 below = _mm_cmplt_ps(u, _mm_load_ps(c.negLevel[g]));
      const __m128 above = _mm_cmpgt_ps(u, level);
      s.out[g][n] = Select4(below, _mm_set1_ps(-1.0f), Select4(above, one, curve));
    }
  }
}

// 5. Per source, samples in lanes: the three diffusion allpasses, the write
// into the echo line and the sum of all sources.
inline void FDNOvra::DiffuseAndWrite(GroupState& s, float* outSum) {
  __m128 total = _mm_setzero_ps();
  for (int g = 0; g < 2; ++g) {
    // Sources into rows, samples into lanes.
    _MM_TRANSPOSE4_PS(s.out[g][0], s.out[g][1], s.out[g][2], s.out[g][3]);
    for (int j = 0; j < 4; ++j) {
      const int i = 4 * g + j;
      __m128 o = s.out[g][j];
      if (bypass[i].active) {
        o = BypassDiffusion4(i, o);
      } else {
        for (auto& allpass : allpasses[i]) o = allpass->Tick4(o);
      }
      float* line = s.lineData[i];
      const int w = s.lineWrite[i];
      if (w + 3 <= s.lineMask[i]) {
        _mm_storeu_ps(line + w, o);
      } else {
        alignas(16) float lanesOut[4];
        _mm_store_ps(lanesOut, o);
        for (int n = 0; n < 4; ++n) line[(w + n) & s.lineMask[i]] = lanesOut[n];
      }
      s.lineWrite[i] = (w + 4) & s.lineMask[i];
      total = _mm_add_ps(total, o);
    }
  }
  _mm_storeu_ps(outSum, total);
}

}  // namespace ovra
