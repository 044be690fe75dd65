#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dsp/LinearConvolution.h"
#include "support/Noise.h"

namespace ovra {
namespace {

// Awkward signal lengths: empty, every length below a few vector groups, and
// lengths one off the group size.
std::vector<int> SignalLengths() {
  std::vector<int> lengths;
  for (int n = 0; n <= 16; ++n) lengths.push_back(n);
  for (int n : {17, 31, 33, 64, 100, 200, 511, 512}) lengths.push_back(n);
  return lengths;
}

constexpr int kMaxSignal = 512;
constexpr int kMaxKernel = 64;
constexpr float kGuard = 12345.0f;

// Both vector paths (four lanes, and eight where the processor has AVX) sum
// every output in the reference's order and add only exact zeros besides, so
// they agree with it bit for bit (no tolerance). The samples just past the
// output stay untouched.
TEST(LinearConvolution, VectorPathsMatchReferenceExactly) {
  const std::vector<float> signal = test::UniformNoise(kMaxSignal, 1);
  const std::vector<float> kernelAll = test::UniformNoise(kMaxKernel, 2);
  std::vector<float> fast(kMaxSignal + kMaxKernel + 8);
  std::vector<float> plain(fast.size());
  for (const bool wide : {false, true}) {
    LinearConvolution conv;
    conv.Prepare(kMaxSignal, kMaxKernel);
    if (conv.UseWideVectors(wide) != wide) {
      std::printf("no AVX on this processor: the eight-lane path is not tested\n");
      continue;
    }
    for (int kernelLength = 1; kernelLength <= kMaxKernel; ++kernelLength) {
      for (int signalLength : SignalLengths()) {
        const int outLength = signalLength + kernelLength - 1;
        std::fill(fast.begin(), fast.end(), kGuard);
        std::fill(plain.begin(), plain.end(), kGuard);
        conv.Process(signal.data(), signalLength, kernelAll.data(), kernelLength, fast.data());
        ConvolveReference(signal.data(), signalLength, kernelAll.data(), kernelLength, plain.data());
        ASSERT_EQ(0, std::memcmp(fast.data(), plain.data(), sizeof(float) * fast.size()))
            << "wide " << wide << " signal " << signalLength << " kernel " << kernelLength;
        for (size_t i = static_cast<size_t>(outLength); i < fast.size(); ++i) ASSERT_EQ(fast[i], kGuard);
      }
    }
  }
}

// Against a double-precision sum, every output is within the error bound of
// a float sum of K products: K·2⁻²⁴·Σ|k·x| (plus one rounding of each product).
TEST(LinearConvolution, MatchesDoublePrecisionSum) {
  LinearConvolution conv;
  conv.Prepare(kMaxSignal, kMaxKernel);
  const std::vector<float> signal = test::UniformNoise(kMaxSignal, 3);
  for (int kernelLength : {1, 13, 16, 26, 51, 64}) {
    const std::vector<float> kernel = test::UniformNoise(kernelLength, 4 + kernelLength);
    std::vector<float> out(kMaxSignal + kernelLength - 1);
    conv.Process(signal.data(), kMaxSignal, kernel.data(), kernelLength, out.data());
    for (int n = 0; n < static_cast<int>(out.size()); ++n) {
      double sum = 0.0, magnitude = 0.0;
      for (int j = 0; j < kernelLength; ++j) {
        if (n - j < 0 || n - j >= kMaxSignal) continue;
        sum += static_cast<double>(kernel[j]) * signal[n - j];
        magnitude += std::fabs(static_cast<double>(kernel[j]) * signal[n - j]);
      }
      const double bound = (kernelLength + 1) * std::ldexp(1.0, -24) * magnitude;
      ASSERT_LE(std::fabs(out[n] - sum), bound) << "kernel " << kernelLength << " n " << n;
    }
  }
}

// A unit impulse at position d returns the kernel shifted by d, exactly.
TEST(LinearConvolution, ImpulseReturnsShiftedKernel) {
  LinearConvolution conv;
  conv.Prepare(40, kMaxKernel);
  const std::vector<float> kernel = test::UniformNoise(kMaxKernel, 5);
  for (int delay : {0, 1, 5, 39}) {
    std::vector<float> impulse(40, 0.0f);
    impulse[delay] = 1.0f;
    std::vector<float> out(40 + kMaxKernel - 1, kGuard);
    conv.Process(impulse.data(), 40, kernel.data(), kMaxKernel, out.data());
    for (int n = 0; n < static_cast<int>(out.size()); ++n) {
      const float expected = (n >= delay && n - delay < kMaxKernel) ? kernel[n - delay] : 0.0f;
      ASSERT_EQ(out[n], expected) << "delay " << delay << " n " << n;
    }
  }
}

}  // namespace
}  // namespace ovra
