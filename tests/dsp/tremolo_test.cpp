#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/QuickAMInterpIIR.h"
#include "support/Noise.h"

namespace ovra {
namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 256;

void RunBlock(QuickAMInterpIIR& t, std::vector<float>& in, std::vector<float>& out) {
  float* pi = in.data();
  float* po = out.data();
  t.Process(pi, po, static_cast<int>(in.size()));
}

TEST(QuickAMInterpIIR, IdleAtZeroHertzCopies) {
  QuickAMInterpIIR t(0.0f, kRate);
  auto in = test::Noise(kBlock, 1);
  std::vector<float> out(kBlock);
  RunBlock(t, in, out);
  EXPECT_EQ(out, in);
  RunBlock(t, in, in);  // in place
  EXPECT_EQ(out, in);
}

TEST(QuickAMInterpIIR, GainIsTheCosineOfThePhase) {
  constexpr float kRateHz = 5.0f;
  QuickAMInterpIIR t(kRateHz, kRate);
  t.phase = 1.0f;
  std::vector<float> ones(kBlock, 1.0f), out(kBlock);
  for (int b = 0; b < 40; ++b) {
    RunBlock(t, ones, out);
    for (int i = 0; i < kBlock; ++i) {
      const double time = static_cast<double>(b * kBlock + i) / kRate;
      // Nearest table entry: up to half a table step (1e-4 rad) of phase
      // error, plus the drift of a phase accumulated in single precision
      // over 10000 samples (float steps near 2 pi are 5e-7 rad).
      ASSERT_NEAR(out[i], std::cos(2.0 * M_PI * kRateHz * time + 1.0), 2e-3) << b << " " << i;
    }
    EXPECT_GE(t.phase, 0.0f);
    EXPECT_LT(t.phase, 2.0f * static_cast<float>(M_PI));
  }
}

// Switched off mid-swing, the gain glides back to 1 (no jump between
// samples), and about a second later the phase is gone and the stage copies.
TEST(QuickAMInterpIIR, ZeroRateDecaysToAPlainCopy) {
  QuickAMInterpIIR t(5.0f, kRate);
  std::vector<float> ones(kBlock, 1.0f), out(kBlock);
  for (int b = 0; b < 15; ++b) RunBlock(t, ones, out);
  ASSERT_GT(t.phase, 0.5f);
  t.SetRate(0.0f);
  float last = out[kBlock - 1];
  int blocks = 0;
  float gainAt300ms = 0.0f;
  while (t.phase != 0.0f && blocks < 2 * kRate / kBlock) {
    RunBlock(t, ones, out);
    for (float g : out) {
      ASSERT_LT(std::abs(g - last), 0.01f);
      last = g;
    }
    if (++blocks == (3 * kRate / 10) / kBlock) gainAt300ms = out[kBlock - 1];
  }
  EXPECT_GT(gainAt300ms, 0.999f);
  const double seconds = static_cast<double>(blocks) * kBlock / kRate;
  EXPECT_GT(seconds, 0.9);
  EXPECT_LT(seconds, 1.2);
  auto in = test::Noise(kBlock, 2);
  RunBlock(t, in, out);
  EXPECT_EQ(out, in);
}

TEST(QuickAMInterpIIR, TableAndConstants) {
  QuickAMInterpIIR t(2.0f, 44100);
  ASSERT_EQ(t.table.size(), QuickAMInterpIIR::kTableSize);
  EXPECT_EQ(t.table[0], 1.0f);
  EXPECT_NEAR(t.table[8192], 0.0f, 1e-7f);
  EXPECT_EQ(t.table[16384], -1.0f);
  EXPECT_EQ(t.phaseStep, static_cast<float>(2.0 * 6.283185307179586 / 44100));
  EXPECT_NEAR(std::pow(static_cast<double>(t.decay), 44100.0), 1e-10, 1e-12);
}

}  // namespace
}  // namespace ovra
