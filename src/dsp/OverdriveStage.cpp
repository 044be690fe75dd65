#include "dsp/OverdriveStage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/Simd.h"

// Eight-lane curves for processors with AVX, chosen at run time. Left out on
// Windows, where the compiler cannot keep 32-byte vectors aligned on the
// stack.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
#define OVRA_WIDE_FORCE 1
#include <immintrin.h>
#define OVRA_AVX __attribute__((target("avx")))
#else
#define OVRA_WIDE_FORCE 0
#endif

namespace ovra {

namespace {

// ---------------------------------------------------------------------------
// Force curves. x is the sample, g the drive at that sample. Each curve has a
// one-sample form and a four-lane form doing the same float operations in
// the same order (with an exact division), so both give identical bits.

inline __m128 Abs4(__m128 v) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), v); }
inline __m128 One4() { return _mm_set1_ps(1.0f); }
#if OVRA_WIDE_FORCE
OVRA_AVX inline __m256 Abs8(__m256 v) { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), v); }
OVRA_AVX inline __m256 One8() { return _mm256_set1_ps(1.0f); }
#endif

// "Bright", "Dark+", "Dark": x + u/(1 + |u|), u = g·x or g·x³ (odd).
struct SoftLinear {
  static float Tick(float x, float g) {
    const float u = g * x;
    return x + u / (1.0f + std::fabs(u));
  }
  static __m128 Tick4(__m128 x, __m128 g) {
    const __m128 u = _mm_mul_ps(g, x);
    return _mm_add_ps(x, _mm_div_ps(u, _mm_add_ps(One4(), Abs4(u))));
  }
#if OVRA_WIDE_FORCE
  OVRA_AVX static __m256 Tick8(__m256 x, __m256 g) {
    const __m256 u = _mm256_mul_ps(g, x);
    return _mm256_add_ps(x, _mm256_div_ps(u, _mm256_add_ps(One8(), Abs8(u))));
  }
#endif
};
struct SoftCubic {
  static float Tick(float x, float g) {
    const float u = g * (x * x * x);
    return x + u / (1.0f + std::fabs(u));
  }
  static __m128 Tick4(__m128 x, __m128 g) {
    const __m128 u = _mm_mul_ps(g, _mm_mul_ps(_mm_mul_ps(x, x), x));
    return _mm_add_ps(x, _mm_div_ps(u, _mm_add_ps(One4(), Abs4(u))));
  }
#if OVRA_WIDE_FORCE
  OVRA_AVX static __m256 Tick8(__m256 x, __m256 g) {
    const __m256 u = _mm256_mul_ps(g, _mm256_mul_ps(_mm256_mul_ps(x, x), x));
    return _mm256_add_ps(x, _mm256_div_ps(u, _mm256_add_ps(One8(), Abs8(u))));
  }
#endif
};
// "Mid+", "Mid": x + sign(x)·u/(1 + u), u = g·x² (odd).
struct SignedSquare {
  static float Tick(float x, float g) {
    const float u = g * (x * x);
    const float t = u / (1.0f + u);
    return x + (x >= 0.0f ? t : -t);
  }
  static __m128 Tick4(__m128 x, __m128 g) {
    const __m128 u = _mm_mul_ps(g, _mm_mul_ps(x, x));
    const __m128 t = _mm_div_ps(u, _mm_add_ps(One4(), u));
    const __m128 negative = _mm_and_ps(_mm_cmplt_ps(x, _mm_setzero_ps()), _mm_set1_ps(-0.0f));
    return _mm_add_ps(x, _mm_xor_ps(t, negative));
  }
#if OVRA_WIDE_FORCE
  OVRA_AVX static __m256 Tick8(__m256 x, __m256 g) {
    const __m256 u = _mm256_mul_ps(g, _mm256_mul_ps(x, x));
    const __m256 t = _mm256_div_ps(u, _mm256_add_ps(One8(), u));
    const __m256 negative = _mm256_and_ps(_mm256_cmp_ps(x, _mm256_setzero_ps(), _CMP_LT_OS), _mm256_set1_ps(-0.0f));
    return _mm256_add_ps(x, _mm256_xor_ps(t, negative));
  }
#endif
};
// "Gain", "Loss": x·(1 + g).
struct Scale {
  static float Tick(float x, float g) { return x * (1.0f + g); }
  static __m128 Tick4(__m128 x, __m128 g) { return _mm_mul_ps(x, _mm_add_ps(One4(), g)); }
#if OVRA_WIDE_FORCE
  OVRA_AVX static __m256 Tick8(__m256 x, __m256 g) { return _mm256_mul_ps(x, _mm256_add_ps(One8(), g)); }
#endif
};
// "Hot": x + u/(1 + u), u = g·|x| (even term, never negative).
struct EvenLinear {
  static float Tick(float x, float g) {
    const float u = g * std::fabs(x);
    return x + u / (1.0f + u);
  }
  static __m128 Tick4(__m128 x, __m128 g) {
    const __m128 u = _mm_mul_ps(g, Abs4(x));
    return _mm_add_ps(x, _mm_div_ps(u, _mm_add_ps(One4(), u)));
  }
#if OVRA_WIDE_FORCE
  OVRA_AVX static __m256 Tick8(__m256 x, __m256 g) {
    const __m256 u = _mm256_mul_ps(g, Abs8(x));
    return _mm256_add_ps(x, _mm256_div_ps(u, _mm256_add_ps(One8(), u)));
  }
#endif
};
// "Warm+", "Warm": u = g·x².
struct EvenSquare {
  static float Tick(float x, float g) {
    const float u = g * (x * x);
    return x + u / (1.0f + u);
  }
  static __m128 Tick4(__m128 x, __m128 g) {
    const __m128 u = _mm_mul_ps(g, _mm_mul_ps(x, x));
    return _mm_add_ps(x, _mm_div_ps(u, _mm_add_ps(One4(), u)));
  }
#if OVRA_WIDE_FORCE
  OVRA_AVX static __m256 Tick8(__m256 x, __m256 g) {
    const __m256 u = _mm256_mul_ps(g, _mm256_mul_ps(x, x));
    return _mm256_add_ps(x, _mm256_div_ps(u, _mm256_add_ps(One8(), u)));
  }
#endif
};
// "Cold+", "Cold": u = |g·x³|.
struct EvenCubic {
  static float Tick(float x, float g) {
    const float u = std::fabs(g * (x * x * x));
    return x + u / (1.0f + u);
  }
  static __m128 Tick4(__m128 x, __m128 g) {
    const __m128 u = Abs4(_mm_mul_ps(g, _mm_mul_ps(_mm_mul_ps(x, x), x)));
    return _mm_add_ps(x, _mm_div_ps(u, _mm_add_ps(One4(), u)));
  }
#if OVRA_WIDE_FORCE
  OVRA_AVX static __m256 Tick8(__m256 x, __m256 g) {
    const __m256 u = Abs8(_mm256_mul_ps(g, _mm256_mul_ps(_mm256_mul_ps(x, x), x)));
    return _mm256_add_ps(x, _mm256_div_ps(u, _mm256_add_ps(One8(), u)));
  }
#endif
};

// Lane l holds sample k + l and its drive start + (k + l)·step; the lane
// positions count up in float, exact for any block length here.
template <class Curve>
void Shape(float* x, int count, float start, float step) {
  const __m128 start4 = _mm_set1_ps(start);
  const __m128 step4 = _mm_set1_ps(step);
  const __m128 four = _mm_set1_ps(4.0f);
  __m128 position = _mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f);
  int k = 0;
  for (; k + 4 <= count; k += 4) {
    const __m128 g = _mm_add_ps(start4, _mm_mul_ps(position, step4));
    Store4(x + k, Curve::Tick4(Load4(x + k), g));
    position = _mm_add_ps(position, four);
  }
  for (; k < count; ++k) x[k] = Curve::Tick(x[k], start + static_cast<float>(k) * step);
}

#if OVRA_WIDE_FORCE
// Shape with eight lanes: lane l holds sample k + l, its position counted up
// in float by eight (the same exact whole numbers).
template <class Curve>
OVRA_AVX void ShapeWide(float* x, int count, float start, float step) {
  const __m256 start8 = _mm256_set1_ps(start);
  const __m256 step8 = _mm256_set1_ps(step);
  const __m256 eight = _mm256_set1_ps(8.0f);
  __m256 position = _mm256_setr_ps(0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f);
  int k = 0;
  for (; k + 8 <= count; k += 8) {
    const __m256 g = _mm256_add_ps(start8, _mm256_mul_ps(position, step8));
    _mm256_storeu_ps(x + k, Curve::Tick8(_mm256_loadu_ps(x + k), g));
    position = _mm256_add_ps(position, eight);
  }
  for (; k < count; ++k) x[k] = Curve::Tick(x[k], start + static_cast<float>(k) * step);
}

template <class Curve>
struct EightLane {
  static void Run(float* x, int count, float start, float step) { ShapeWide<Curve>(x, count, start, step); }
};

// Decided once when the library loads, so the audio path never waits on a
// first-use guard.
bool CpuHasAvx() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx");
}
const bool kWideForce = CpuHasAvx();
#endif

template <class Curve>
void ShapeReference(float* x, int count, float start, float step) {
  for (int k = 0; k < count; ++k) x[k] = Curve::Tick(x[k], start + static_cast<float>(k) * step);
}

// The mode is resolved once per block; the loops have no branch on it.
template <template <class> class Runner>
void Dispatch(float* x, int count, int forceMode, float start, float step) {
  switch (forceMode) {
    case OverdriveStage::kBright:
      Runner<SoftLinear>::Run(x, count, start, step);
      break;
    case OverdriveStage::kMidPlus:
    case OverdriveStage::kMid:
      Runner<SignedSquare>::Run(x, count, start, step);
      break;
    case OverdriveStage::kDarkPlus:
    case OverdriveStage::kDark:
      Runner<SoftCubic>::Run(x, count, start, step);
      break;
    case OverdriveStage::kGain:
    case OverdriveStage::kLoss:
      Runner<Scale>::Run(x, count, start, step);
      break;
    case OverdriveStage::kHot:
      Runner<EvenLinear>::Run(x, count, start, step);
      break;
    case OverdriveStage::kWarmPlus:
    case OverdriveStage::kWarm:
      Runner<EvenSquare>::Run(x, count, start, step);
      break;
    case OverdriveStage::kColdPlus:
    case OverdriveStage::kCold:
      Runner<EvenCubic>::Run(x, count, start, step);
      break;
    default:
      break;
  }
}

template <class Curve>
struct FourLane {
  static void Run(float* x, int count, float start, float step) { Shape<Curve>(x, count, start, step); }
};
template <class Curve>
struct OneLane {
  static void Run(float* x, int count, float start, float step) { ShapeReference<Curve>(x, count, start, step); }
};

// ---------------------------------------------------------------------------
// Distance filters. Every corner is f = K + s·w²·span(K) with w = B (0 near,
// 1 far) or V (1 near, 0 far) and span(K) = max(H − K, K), H = half the
// sample rate capped at 24 kHz.

struct DistanceDesign {
  int mode;
  int slot;
  BiquadType type;
  float gainDb;
  float base;   // K, Hz
  float scale;  // s
  bool near;    // w = V (falls with distance) rather than B
  float q;
};

constexpr float kButterworthQ = 0.70710677f;

// Designed in this order within a mode.
constexpr DistanceDesign kDesigns[] = {
    {1, OverdriveStage::kLow, BiquadType::LowPass, 0.0f, 120.0f, 0.75f, true, kButterworthQ},
    {2, OverdriveStage::kHigh, BiquadType::HighPass, 0.0f, 20.0f, 0.666f, false, kButterworthQ},
    {3, OverdriveStage::kLow, BiquadType::LowPass, 0.0f, 120.0f, 0.75f, true, 10.0f},
    {4, OverdriveStage::kHigh, BiquadType::HighPass, 0.0f, 20.0f, 0.666f, false, 10.0f},
    {5, OverdriveStage::kLow, BiquadType::LowPass, 0.0f, 60.0f, 0.225f, true, 10.0f},
    {5, OverdriveStage::kPeak1, BiquadType::Peak, 24.0f, 120.0f, 0.45f, true, 10.0f},
    {5, OverdriveStage::kPeak2, BiquadType::Peak, 12.0f, 240.0f, 0.9f, true, 10.0f},
    {6, OverdriveStage::kHigh, BiquadType::HighPass, 0.0f, 30.0f, 0.1665f, false, 10.0f},
    {6, OverdriveStage::kPeak1, BiquadType::Peak, 24.0f, 60.0f, 0.333f, false, 10.0f},
    {6, OverdriveStage::kPeak2, BiquadType::Peak, 12.0f, 120.0f, 0.666f, false, 10.0f},
    {7, OverdriveStage::kHighShelf, BiquadType::HighShelf, -6.0f, 120.0f, 0.75f, true, 10.0f},
    {7, OverdriveStage::kLowShelf, BiquadType::LowShelf, 6.0f, 120.0f, 0.75f, true, 10.0f},
    {8, OverdriveStage::kHighShelf, BiquadType::HighShelf, 6.0f, 120.0f, 0.75f, false, 10.0f},
    {8, OverdriveStage::kLowShelf, BiquadType::LowShelf, -6.0f, 120.0f, 0.75f, false, 10.0f},
};

// Filters run per mode, in order; modes 0 and 9 … 15 run none.
struct FilterChain {
  int length;
  int slots[3];
};
constexpr FilterChain kChains[] = {
    {0, {}},
    {1, {OverdriveStage::kLow}},
    {1, {OverdriveStage::kHigh}},
    {1, {OverdriveStage::kLow}},
    {1, {OverdriveStage::kHigh}},
    {3, {OverdriveStage::kLow, OverdriveStage::kPeak1, OverdriveStage::kPeak2}},
    {3, {OverdriveStage::kHigh, OverdriveStage::kPeak1, OverdriveStage::kPeak2}},
    {2, {OverdriveStage::kHighShelf, OverdriveStage::kLowShelf}},
    {2, {OverdriveStage::kHighShelf, OverdriveStage::kLowShelf}},
};

const FilterChain& ChainFor(int mode) {
  constexpr int kModes = static_cast<int>(sizeof(kChains) / sizeof(kChains[0]));
  return (mode >= 0 && mode < kModes) ? kChains[mode] : kChains[0];
}

}  // namespace

float ForceDrive(int forceMode, float force) {
  switch (forceMode) {
    case OverdriveStage::kMidPlus:
    case OverdriveStage::kDarkPlus:
    case OverdriveStage::kWarmPlus:
    case OverdriveStage::kColdPlus:
      return force * 10.0f;
    case OverdriveStage::kLoss:
      return static_cast<float>(-std::pow(static_cast<double>(force * 0.01f), 0.25));
    default:
      return force;
  }
}

void ApplyForce(float* x, int count, int forceMode, float start, float step) {
#if OVRA_WIDE_FORCE
  if (kWideForce) {
    Dispatch<EightLane>(x, count, forceMode, start, step);
    return;
  }
#endif
  Dispatch<FourLane>(x, count, forceMode, start, step);
}

void ApplyForceFourLane(float* x, int count, int forceMode, float start, float step) {
  Dispatch<FourLane>(x, count, forceMode, start, step);
}

void ApplyForceReference(float* x, int count, int forceMode, float start, float step) {
  Dispatch<OneLane>(x, count, forceMode, start, step);
}

OverdriveStage::OverdriveStage(int sampleRateIn, int factorIn, int blockSize)
    : factor(std::clamp(factorIn, 1, 4)), sampleRate(sampleRateIn) {
  oversampler = std::make_unique<Oversampler>(factor, blockSize);
  work.Assign(factor * oversampler->blockSize, 0.0f);
  if (factor > 1) {
    // y[k] = L Σ_j x[j] c[(k − j)·L] with c = h * h (101 taps): upsampling
    // puts x[j] at high-rate index j·L through h, downsampling reads
    // index k·L through h again. The sums in double, each tap rounded once.
    const Oversampler& os = *oversampler;
    const int length = Oversampler::kPrototypeLength;
    const int taps = (2 * length - 2) / factor + 1;
    linearTaps.Assign(taps, 0.0f);
    for (int m = 0; m < taps; ++m) {
      double c = 0.0;
      for (int j = 0; j < length; ++j) {
        const int other = m * factor - j;
        if (other >= 0 && other < length) {
          c += static_cast<double>(os.prototype[j]) * static_cast<double>(os.prototype[other]);
        }
      }
      linearTaps[m] = static_cast<float>(c * factor);
    }
    // The rings' memory reaches back two phase lengths of host samples.
    linearKeep = std::max(taps - 1, 2 * os.phaseLength + 4);
    linearUnshaped = linearKeep;  // silent rings hold no shaped samples
    linearInput.Assign(linearKeep + os.blockSize, 0.0f);
    linearScratch.Assign(os.blockSize, 0.0f);
  }
}

void OverdriveStage::DesignDistanceFilters(float distance, int mode, bool immediate) {
  const float nearWeight = std::fabs(1.0f - distance);  // V
  const float farWeight = std::fabs(distance);          // B
  const float half = static_cast<float>(std::min(sampleRate, 48000)) * 0.5f;
  const float rate = static_cast<float>(sampleRate);
  for (const DistanceDesign& d : kDesigns) {
    if (d.mode != mode) continue;
    const float w = d.near ? nearWeight : farWeight;
    const float span = std::max(half - d.base, d.base);
    const float frequency = d.base + d.scale * std::pow(w, 2.0f) * span;
    filters[d.slot].Design(d.type, d.gainDb, frequency, rate, d.q, immediate);
  }
}

// The filters alternate between buffer and work as output; a chain that ends
// in work is copied back.
void OverdriveStage::RunDistanceFilters(float* buffer, int mode, int count) {
  const FilterChain& chain = ChainFor(mode);
  float* from = buffer;
  float* to = work.data();
  for (int i = 0; i < chain.length; ++i) {
    filters[chain.slots[i]].ProcessRamped(from, to, count);
    std::swap(from, to);
  }
  if (from != buffer) std::memcpy(buffer, from, sizeof(float) * count);
}

void OverdriveStage::Process(float* buffer, float force, float distance, int forceMode, int distanceMode, int count) {
  if (count <= 0) return;
  if (firstBlock) {
    previousForce = force;
    previousDistance = distance;
    DesignDistanceFilters(distance, distanceMode, true);
    firstBlock = false;
  }
  // A distance move glides over this block; a new mode applies at once.
  if (distance != previousDistance || distanceMode != previousDistanceMode) {
    DesignDistanceFilters(distance, distanceMode, distanceMode != previousDistanceMode);
  }
  RunDistanceFilters(buffer, distanceMode, count);

  // The shaper is skipped only while the force stays 0.
  const bool shaping = force > 0.0f || force != previousForce;
  if (factor > 1) {
    std::memcpy(linearInput.data() + linearKeep, buffer, sizeof(float) * count);
    if (!shaping && linearShortcut && linearUnshaped >= linearKeep) {
      linearActive = true;
      RunLinearFilter(buffer, count);
      std::memmove(linearInput.data(), linearInput.data() + count, sizeof(float) * linearKeep);
      previousForce = force;
      previousDistance = distance;
      previousDistanceMode = distanceMode;
      return;
    }
    if (linearActive) RebuildOversampler();
    std::memmove(linearInput.data(), linearInput.data() + count, sizeof(float) * linearKeep);
    linearUnshaped = shaping ? 0 : std::min(linearKeep, linearUnshaped + count);
  }

  // At L = 1 the curve runs on the buffer itself.
  float* high = buffer;
  const int highCount = count * factor;
  if (factor > 1) {
    oversampler->Upsample(buffer, work.data(), count);
    high = work.data();
  }

  if (shaping) {
    const float newDrive = ForceDrive(forceMode, force);
    const float oldDrive = ForceDrive(forceMode, previousForce);
    const float step = newDrive != oldDrive ? (newDrive - oldDrive) / static_cast<float>(highCount) : 0.0f;
    ApplyForce(high, highCount, forceMode, newDrive != oldDrive ? oldDrive : newDrive, step);
  }

  if (factor > 1) {
    oversampler->Downsample(work.data(), buffer, highCount);
    // Upsampling left 1/L of the level.
    const float makeUp = static_cast<float>(factor);
    for (int i = 0; i < count; ++i) buffer[i] *= makeUp;
  }

  previousForce = force;
  previousDistance = distance;
  previousDistanceMode = distanceMode;
}

void OverdriveStage::Restart() {
  Reset();
  previousForce = 1.0f;
  previousDistance = 1.0f;
  previousDistanceMode = 0;
  firstBlock = true;
  linearActive = false;
}

void OverdriveStage::Reset() {
  oversampler->Reset();
  for (IIRFilterBiquad& f : filters) f.Reset();
  if (factor > 1) {
    std::fill(linearInput.data(), linearInput.data() + linearInput.size(), 0.0f);
    linearUnshaped = linearKeep;  // the silent rings match the silent history
  }
}

void LinearFilterReference(const float* x, const float* g, int taps, float* out, int count) {
  for (int n = 0; n < count; ++n) {
    float sum = 0.0f;
    for (int m = 0; m < taps; ++m) sum = sum + g[m] * x[n - m];
    out[n] = sum;
  }
}

// Each lane runs one output's sum in the reference's order; sixteen outputs
// at a time keep four independent chains of additions in flight.
void LinearFilter(const float* x, const float* g, int taps, float* out, int count) {
  int n = 0;
  for (; n + 16 <= count; n += 16) {
    __m128 s0 = _mm_setzero_ps();
    __m128 s1 = _mm_setzero_ps();
    __m128 s2 = _mm_setzero_ps();
    __m128 s3 = _mm_setzero_ps();
    const float* p = x + n;
    for (int m = 0; m < taps; ++m) {
      const __m128 gm = _mm_set1_ps(g[m]);
      s0 = _mm_add_ps(s0, _mm_mul_ps(gm, Load4(p - m)));
      s1 = _mm_add_ps(s1, _mm_mul_ps(gm, Load4(p + 4 - m)));
      s2 = _mm_add_ps(s2, _mm_mul_ps(gm, Load4(p + 8 - m)));
      s3 = _mm_add_ps(s3, _mm_mul_ps(gm, Load4(p + 12 - m)));
    }
    Store4(out + n, s0);
    Store4(out + n + 4, s1);
    Store4(out + n + 8, s2);
    Store4(out + n + 12, s3);
  }
  for (; n + 4 <= count; n += 4) {
    __m128 sum = _mm_setzero_ps();
    for (int m = 0; m < taps; ++m) sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(g[m]), Load4(x + n - m)));
    Store4(out + n, sum);
  }
  LinearFilterReference(x + n, g, taps, out + n, count - n);
}

// buffer[n] = Σ_m g[m]·x[n − m], taps in order from g[0], with x the block
// preceded by the kept history.
void OverdriveStage::RunLinearFilter(float* buffer, int count) {
  LinearFilter(linearInput.data() + linearKeep, linearTaps.data(), linearTaps.size(), buffer, count);
}

// The rings after the kept history has run through them from silence: the
// state they would hold had they run all along (up to rounding), since the
// round trip forgets anything older.
void OverdriveStage::RebuildOversampler() {
  oversampler->Reset();
  const int chunk = oversampler->blockSize;
  for (int start = 0; start < linearKeep; start += chunk) {
    const int n = std::min(chunk, linearKeep - start);
    oversampler->Upsample(linearInput.data() + start, work.data(), n);
    oversampler->Downsample(work.data(), linearScratch.data(), n * factor);
  }
  linearActive = false;
}

}  // namespace ovra
