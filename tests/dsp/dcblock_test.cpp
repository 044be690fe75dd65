/*
 * Tests DCBlockIIR, whose expected response is (1 − z⁻¹)/(1 − 0.995 z⁻¹) with state x1 (last
 * input) and y1 (last output). The checks cover the step response, independence from block size,
 * the two-channel ProcessDCBlockPair against two single filters, and the measured gain against
 * that transfer function.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "GainMeter.h"
#include "dsp/DCBlockIIR.h"
#include "support/Noise.h"

namespace ovra {
namespace {

// Process takes a non-const input pointer, so the const input is cast for the call.
void RunBlock(DCBlockIIR& f, const float* in, float* out, int count) {
  float* pi = const_cast<float*>(in);
  f.Process(pi, out, count);
}

TEST(DCBlockIIR, StepPassesThenDecaysWithThePole) {
  DCBlockIIR f;
  std::vector<float> step(2000, 1.0f), out(2000);
  RunBlock(f, step.data(), out.data(), 2000);
  // The state starts at zero, so y[0] = 1 − 0 + 0.995·0 = 1. After that x − x1 = 0, so y[n] =
  // 0.995·y[n−1] = 0.995^n.
  EXPECT_EQ(out[0], 1.0f);
  for (int n : {1, 10, 100, 1000, 1999}) EXPECT_NEAR(out[n], std::pow(0.995, n), 1e-5) << n;
}

TEST(DCBlockIIR, BlockSplitsMatchOneBlock) {
  const auto in = test::Noise(1000, 4);
  DCBlockIIR whole;
  std::vector<float> a(1000), b(1000);
  RunBlock(whole, in.data(), a.data(), 1000);
  const int splits[] = {1, 2, 3, 4, 5, 7, 31, 64, 1, 511};
  DCBlockIIR parts;
  int at = 0, k = 0;
  while (at < 1000) {
    // The block sizes cycle, and the last block is clipped so the sizes add up to exactly 1000.
    const int c = std::min(splits[k++ % 10], 1000 - at);
    RunBlock(parts, in.data() + at, b.data() + at, c);
    at += c;
  }
  EXPECT_EQ(a, b);
  EXPECT_EQ(parts.x1, in[999]);
  EXPECT_EQ(parts.y1, b[999]);
}

// Measured gains against |(1 - z^-1) / (1 - 0.995 z^-1)| on the unit circle.
// The two-lane kernel against two plain blockers: the same samples and the
// same carried state, bit for bit, across blocks of awkward sizes and a
// signal that starts from a non-zero state.
TEST(DCBlockIIR, PairMatchesTwoBlockers) {
  const std::vector<float> left = test::UniformNoise(2000, 5, 1.5f);
  const std::vector<float> right = test::UniformNoise(2000, 6, 0.7f);
  DCBlockIIR plainL, plainR, pairL, pairR;
  // Both pairs start from non-zero state, y1 on the left and x1 on the right, so carried state is
  // exercised from the first sample.
  plainL.y1 = pairL.y1 = 0.25f;
  plainR.x1 = pairR.x1 = -0.5f;
  std::vector<float> outPlainL(2000), outPlainR(2000), outPairL(2000), outPairR(2000);
  int at = 0;
  // Counts include 0 and add up to 2000, as the check after the loop confirms.
  for (int count : {0, 1, 3, 512, 7, 64, 1000, 413}) {
    float* inL = const_cast<float*>(left.data()) + at;
    float* inR = const_cast<float*>(right.data()) + at;
    float* oL = outPlainL.data() + at;
    float* oR = outPlainR.data() + at;
    plainL.Process(inL, oL, count);
    plainR.Process(inR, oR, count);
    ProcessDCBlockPair(pairL, pairR, inL, inR, outPairL.data() + at, outPairR.data() + at, count);
    at += count;
    ASSERT_EQ(plainL.y1, pairL.y1) << at;
    ASSERT_EQ(plainL.x1, pairL.x1) << at;
    ASSERT_EQ(plainR.y1, pairR.y1) << at;
    ASSERT_EQ(plainR.x1, pairR.x1) << at;
  }
  ASSERT_EQ(at, 2000);
  EXPECT_EQ(outPairL, outPlainL);
  EXPECT_EQ(outPairR, outPlainR);
}

TEST(DCBlockIIR, ResponseMatchesThePoleAndZero) {
  constexpr double kRate = 44100.0;
  for (double f : {0.0, 35.0, 100.0, 1000.0, 22050.0}) {
    DCBlockIIR dc;
    auto process = [&](float* in, float* out, int n) { dc.Process(in, out, n); };
    const double db = test::MeasureGainDb(process, f, kRate, 44100, 44100);
    // z here is e^{−jω}, so 1 − z and 1 − 0.995z evaluate the numerator and denominator in z⁻¹.
    const std::complex<double> z = std::polar(1.0, -2.0 * M_PI * f / kRate);
    const double expect = 20.0 * std::log10(std::abs((1.0 - z) / (1.0 - 0.995 * z)));
    // The zero at DC makes the exact gain minus infinity in dB, so only an upper bound is checked.
    if (f == 0.0) {
      EXPECT_LT(db, -60.0);
    } else {
      EXPECT_NEAR(db, expect, 0.01) << f;
    }
  }
  // The -3 dB corner lies near 35 Hz at 44.1 kHz.
  const std::complex<double> z35 = std::polar(1.0, -2.0 * M_PI * 35.0 / kRate);
  EXPECT_NEAR(20.0 * std::log10(std::abs((1.0 - z35) / (1.0 - 0.995 * z35))), -3.0, 0.05);
}

}  // namespace
}  // namespace ovra
