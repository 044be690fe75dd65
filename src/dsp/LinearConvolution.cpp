#include "dsp/LinearConvolution.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "dsp/Simd.h"

// Eight-lane kernels for processors with AVX, chosen at run time. Left out
// on Windows, where the compiler cannot keep 32-byte vectors aligned on the
// stack.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
#define OVRA_WIDE_CONVOLUTION 1
#include <immintrin.h>
#else
#define OVRA_WIDE_CONVOLUTION 0
#endif

namespace ovra {

namespace {

// Vectors of four outputs computed per pass of the main loop: eight
// independent sums so the additions' latency overlaps. One pass of half that
// size may follow, then single vectors.
constexpr int kGroupVectors = 8;
constexpr int kHalfGroupVectors = 4;

int RoundUp(int n, int multiple) { return (n + multiple - 1) / multiple * multiple; }

// Length of the zero-padded signal area: K − 1 leading zeros, the signal,
// then zeros far enough that the last (rounded-up) vector reads only zeros.
int PaddedLength(int signalLength, int kernelLength) {
  return RoundUp(signalLength + kernelLength - 1, 4) + kernelLength - 1;
}

// The one kernel of every pass: computes and stores the outputs
// out[0 .. 4 * kVectors − 1]. Lane l of sum[v] is out[4v + l]; `newest`
// points at the newest sample of out[0] (tap 0), and each tap steps one
// sample back and adds its product to every sum, tap 0 first.
template <int... kV>
inline void ConvolveVectors(const float* taps, const float* newest, int kernelLength, float* out,
                            std::integer_sequence<int, kV...>) {
  __m128 sum[sizeof...(kV)] = {(static_cast<void>(kV), _mm_setzero_ps())...};
  const float* p = newest;
  for (int j = 0; j < kernelLength; ++j, --p) {
    const __m128 k = _mm_load_ps(taps + 4 * j);
    ((sum[kV] = _mm_add_ps(sum[kV], _mm_mul_ps(k, Load4(p + 4 * kV)))), ...);
  }
  (Store4(out + 4 * kV, sum[kV]), ...);
}

template <int kVectors>
inline void ConvolveVectors(const float* taps, const float* newest, int kernelLength, float* out) {
  ConvolveVectors(taps, newest, kernelLength, out, std::make_integer_sequence<int, kVectors>{});
}

#if OVRA_WIDE_CONVOLUTION
// The same sums as ConvolveVectors, eight outputs per vector: lane l of
// sum[v] is out[8v + l], each tap broadcast from its four-lane entry.
// Every lane still computes its output tap 0 first, a product and an add
// per tap, so the results are those of the four-lane kernel.
template <int... kV>
__attribute__((target("avx"))) inline void ConvolveWideVectors(const float* taps, const float* newest, int kernelLength,
                                                               float* out, std::integer_sequence<int, kV...>) {
  __m256 sum[sizeof...(kV)] = {(static_cast<void>(kV), _mm256_setzero_ps())...};
  const float* p = newest;
  for (int j = 0; j < kernelLength; ++j, --p) {
    const __m256 k = _mm256_broadcast_ss(taps + 4 * j);
    ((sum[kV] = _mm256_add_ps(sum[kV], _mm256_mul_ps(k, _mm256_loadu_ps(p + 8 * kV)))), ...);
  }
  (_mm256_storeu_ps(out + 8 * kV, sum[kV]), ...);
}

// Computes the outputs from 0 in whole vectors of eight while they fit;
// returns how many it wrote.
__attribute__((target("avx"))) int ConvolveWide(const float* taps, const float* newest, int kernelLength, float* out,
                                                int outLength) {
  int n = 0;
  for (; n + 8 * kGroupVectors <= outLength; n += 8 * kGroupVectors) {
    ConvolveWideVectors(taps, newest + n, kernelLength, out + n, std::make_integer_sequence<int, kGroupVectors>{});
  }
  if (n + 8 * kHalfGroupVectors <= outLength) {
    ConvolveWideVectors(taps, newest + n, kernelLength, out + n, std::make_integer_sequence<int, kHalfGroupVectors>{});
    n += 8 * kHalfGroupVectors;
  }
  for (; n + 8 <= outLength; n += 8) {
    ConvolveWideVectors(taps, newest + n, kernelLength, out + n, std::make_integer_sequence<int, 1>{});
  }
  return n;
}

bool CpuHasAvx() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx");
}
#else
bool CpuHasAvx() { return false; }
#endif

}  // namespace

LinearConvolution::LinearConvolution() : wide(CpuHasAvx()) {}

bool LinearConvolution::UseWideVectors(bool on) {
  wide = on && CpuHasAvx();
  return wide;
}

void LinearConvolution::Prepare(int maxSignal, int maxKernel) {
  maxSignalLength = std::max(maxSignal, 0);
  maxKernelLength = std::max(maxKernel, 1);
  work.Assign(4 * maxKernelLength + PaddedLength(maxSignalLength, maxKernelLength), 0.0f);
}

// Data layout:
//   taps[4j .. 4j+3]  = k[j] in all four lanes
//   x[K−1+i]          = signal[i], zeros before and after
// Lane l of the vector at output n holds out[n + l]; tap j reads the four
// samples x[n + K−1 − j .. n + K−1 − j + 3].
void LinearConvolution::Process(const float* signal, int signalLength, const float* kernel, int kernelLength,
                                float* out) const {
  const int outLength = signalLength + kernelLength - 1;
  if (outLength <= 0) return;

  float* taps = work.data();
  float* x = taps + 4 * maxKernelLength;
  for (int j = 0; j < kernelLength; ++j) {
    taps[4 * j] = taps[4 * j + 1] = taps[4 * j + 2] = taps[4 * j + 3] = kernel[j];
  }
  const int padded = PaddedLength(signalLength, kernelLength);
  std::fill(x, x + kernelLength - 1, 0.0f);
  if (signalLength > 0) std::memcpy(x + kernelLength - 1, signal, sizeof(float) * signalLength);
  std::fill(x + kernelLength - 1 + signalLength, x + padded, 0.0f);

  // x + n + K − 1 is the newest sample of output n; tap j steps j back.
  const float* newest = x + kernelLength - 1;
  int n = 0;
#if OVRA_WIDE_CONVOLUTION
  if (wide) n = ConvolveWide(taps, newest, kernelLength, out, outLength);
#endif
  for (; n + 4 * kGroupVectors <= outLength; n += 4 * kGroupVectors) {
    ConvolveVectors<kGroupVectors>(taps, newest + n, kernelLength, out + n);
  }
  if (n + 4 * kHalfGroupVectors <= outLength) {
    ConvolveVectors<kHalfGroupVectors>(taps, newest + n, kernelLength, out + n);
    n += 4 * kHalfGroupVectors;
  }
  for (; n < outLength; n += 4) {
    if (n + 4 <= outLength) {
      ConvolveVectors<1>(taps, newest + n, kernelLength, out + n);
    } else {
      // The last few outputs: the padding makes the full vector readable.
      alignas(16) float last[4];
      ConvolveVectors<1>(taps, newest + n, kernelLength, last);
      std::memcpy(out + n, last, sizeof(float) * (outLength - n));
    }
  }
}

void ConvolveReference(const float* signal, int signalLength, const float* kernel, int kernelLength, float* out) {
  const int outLength = signalLength + kernelLength - 1;
  for (int n = 0; n < outLength; ++n) {
    const int first = std::max(0, n - (signalLength - 1));
    const int last = std::min(kernelLength - 1, n);
    float sum = 0.0f;
    for (int j = first; j <= last; ++j) sum += kernel[j] * signal[n - j];
    out[n] = sum;
  }
}

}  // namespace ovra
