#include "dsp/LinearConvolution.h"

#include <algorithm>
#include <cstring>

#include "dsp/Simd.h"

namespace ovra {

namespace {

// Outputs computed per pass of the main loop: eight vectors of four lanes,
// eight independent sums so the additions' latency overlaps. One pass of
// half that size may follow, then single vectors.
constexpr int kGroup = 32;
constexpr int kHalfGroup = 16;

int RoundUp(int n, int multiple) { return (n + multiple - 1) / multiple * multiple; }

// Length of the zero-padded signal area: K − 1 leading zeros, the signal,
// then zeros far enough that the last (rounded-up) vector reads only zeros.
int PaddedLength(int signalLength, int kernelLength) {
  return RoundUp(signalLength + kernelLength - 1, 4) + kernelLength - 1;
}

}  // namespace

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
void LinearConvolution::Process(const float* signal, int signalLength, const float* kernel,
                                int kernelLength, float* out) const {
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
  for (; n + kGroup <= outLength; n += kGroup) {
    __m128 a0 = _mm_setzero_ps();
    __m128 a1 = _mm_setzero_ps();
    __m128 a2 = _mm_setzero_ps();
    __m128 a3 = _mm_setzero_ps();
    __m128 a4 = _mm_setzero_ps();
    __m128 a5 = _mm_setzero_ps();
    __m128 a6 = _mm_setzero_ps();
    __m128 a7 = _mm_setzero_ps();
    const float* p = newest + n;
    for (int j = 0; j < kernelLength; ++j, --p) {
      const __m128 k = _mm_load_ps(taps + 4 * j);
      a0 = _mm_add_ps(a0, _mm_mul_ps(k, Load4(p)));
      a1 = _mm_add_ps(a1, _mm_mul_ps(k, Load4(p + 4)));
      a2 = _mm_add_ps(a2, _mm_mul_ps(k, Load4(p + 8)));
      a3 = _mm_add_ps(a3, _mm_mul_ps(k, Load4(p + 12)));
      a4 = _mm_add_ps(a4, _mm_mul_ps(k, Load4(p + 16)));
      a5 = _mm_add_ps(a5, _mm_mul_ps(k, Load4(p + 20)));
      a6 = _mm_add_ps(a6, _mm_mul_ps(k, Load4(p + 24)));
      a7 = _mm_add_ps(a7, _mm_mul_ps(k, Load4(p + 28)));
    }
    Store4(out + n, a0);
    Store4(out + n + 4, a1);
    Store4(out + n + 8, a2);
    Store4(out + n + 12, a3);
    Store4(out + n + 16, a4);
    Store4(out + n + 20, a5);
    Store4(out + n + 24, a6);
    Store4(out + n + 28, a7);
  }
  if (n + kHalfGroup <= outLength) {
    __m128 a0 = _mm_setzero_ps();
    __m128 a1 = _mm_setzero_ps();
    __m128 a2 = _mm_setzero_ps();
    __m128 a3 = _mm_setzero_ps();
    const float* p = newest + n;
    for (int j = 0; j < kernelLength; ++j, --p) {
      const __m128 k = _mm_load_ps(taps + 4 * j);
      a0 = _mm_add_ps(a0, _mm_mul_ps(k, Load4(p)));
      a1 = _mm_add_ps(a1, _mm_mul_ps(k, Load4(p + 4)));
      a2 = _mm_add_ps(a2, _mm_mul_ps(k, Load4(p + 8)));
      a3 = _mm_add_ps(a3, _mm_mul_ps(k, Load4(p + 12)));
    }
    Store4(out + n, a0);
    Store4(out + n + 4, a1);
    Store4(out + n + 8, a2);
    Store4(out + n + 12, a3);
    n += kHalfGroup;
  }
  for (; n < outLength; n += 4) {
    __m128 a = _mm_setzero_ps();
    const float* p = newest + n;
    for (int j = 0; j < kernelLength; ++j, --p) {
      a = _mm_add_ps(a, _mm_mul_ps(_mm_load_ps(taps + 4 * j), Load4(p)));
    }
    if (n + 4 <= outLength) {
      Store4(out + n, a);
    } else {
      alignas(16) float last[4];
      _mm_store_ps(last, a);
      std::memcpy(out + n, last, sizeof(float) * (outLength - n));
    }
  }
}

void ConvolveReference(const float* signal, int signalLength, const float* kernel, int kernelLength,
                       float* out) {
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
