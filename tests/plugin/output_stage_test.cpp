// The output stage of every block: gain with its one-block ramp, the dry/wet
// cross-fade and the meters. Drives the Ovra instance directly. The gain acts
// on the wet signal only, so those tests give the instance a wet chain that
// returns a constant 1.0, a stand-in for the processing chain.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "plugin/Ovra.h"

namespace ovra {
namespace {

class ConstantWet final : public WetChain {
 public:
  void Assemble(int, int) override {}
  void Teardown() override {}
  void Reset(double) override {}
  void ProcessBlock(const double* const*, float* sumL, float* sumR, int n) override {
    for (int i = 0; i < n; ++i) sumL[i] = sumR[i] = 1.0f;
  }
  void OnParamChange(int, double) override {}
};

constexpr int B = 512;

// Runs one host block of B frames with constant input; returns the left output.
std::vector<double> Block(Ovra& o, double inputValue) {
  std::vector<double> inL(B, inputValue), inR(B, inputValue), outL(B), outR(B);
  double* in[2] = {inL.data(), inR.data()};
  double* out[2] = {outL.data(), outR.data()};
  o.HostProcessDouble(in, out, B);
  return outL;
}

void SetPlain(Ovra& o, int idx, double value) { o.HostSetParameter(idx, o.GetParam(idx)->ToNormalized(value)); }

TEST(OutputStage, WithoutAChainTheWetSignalIsSilence) {
  Ovra o;
  o.SetWetChain(nullptr);
  Block(o, 0.5);
  const std::vector<double> out = Block(o, 0.5);
  for (double v : out) ASSERT_EQ(v, 0.0);
}

TEST(OutputStage, GainChangeRampsOverExactlyOneBlock) {
  Ovra o;
  o.SetWetChain(std::make_unique<ConstantWet>());
  SetPlain(o, kGain, -60.0);
  Block(o, 0.0);
  Block(o, 0.0);  // the block holding the -60 dB level is now in the output ring
  SetPlain(o, kGain, 0.0);
  const std::vector<double> steady = Block(o, 0.0);  // output of the last -60 dB block
  const std::vector<double> ramp = Block(o, 0.0);
  const std::vector<double> after = Block(o, 0.0);
  for (double v : steady) ASSERT_NEAR(v, 0.001, 1e-7);
  EXPECT_NEAR(ramp.front(), 0.001, 1e-7);  // starts at the old gain
  const double step = (1.0 - 0.001) / B;
  for (int i = 1; i < B; ++i) ASSERT_NEAR(ramp[static_cast<size_t>(i)] - ramp[static_cast<size_t>(i - 1)], step, 1e-6);
  EXPECT_NEAR(ramp.back(), 1.0 - step, 1e-6);
  for (double v : after) ASSERT_EQ(v, 1.0);  // reaches the new gain at the next block
}

TEST(OutputStage, MixZeroGivesTheDryInputAndMixCrossFadesOverOneBlock) {
  Ovra o;
  o.SetWetChain(std::make_unique<ConstantWet>());
  SetPlain(o, kGain, 0.0);
  Block(o, 0.25);
  EXPECT_EQ(Block(o, 0.25).back(), 1.0);  // Mix 100 %: the wet signal alone
  SetPlain(o, kMixPercent, 0.0);
  Block(o, 0.25);
  const std::vector<double> fade = Block(o, 0.25);
  // From wet (1.0) to dry (0.25), linearly over the block.
  EXPECT_DOUBLE_EQ(fade.front(), 1.0);
  EXPECT_NEAR(fade[B / 2], 0.625, 1e-12);
  for (double v : Block(o, 0.25)) ASSERT_EQ(v, 0.25);
  SetPlain(o, kMixPercent, 40.0);
  Block(o, 0.25);
  Block(o, 0.25);
  for (double v : Block(o, 0.25)) ASSERT_NEAR(v, 0.6 * 0.25 + 0.4 * 1.0, 1e-7);
}

TEST(OutputStage, MeterTimeConstants) {
  Ovra o;
  SetPlain(o, kMixPercent, 0.0);  // the meters then see the dry input
  Block(o, 0.0);
  // A full-scale sine: the slow level approaches the mean absolute value
  // 2 / pi with a time constant of 1000 samples.
  std::vector<double> inL(B), inR(B), outL(B), outR(B);
  double* in[2] = {inL.data(), inR.data()};
  double* out[2] = {outL.data(), outR.data()};
  const double meanAbs = 2.0 / M_PI;
  size_t t = 0;
  for (int block = 1; block <= 40; ++block) {
    for (int i = 0; i < B; ++i, ++t)
      inL[static_cast<size_t>(i)] = inR[static_cast<size_t>(i)] = std::sin(2.0 * M_PI * static_cast<double>(t) / 64.0);
    o.HostProcessDouble(in, out, B);
    const double n = static_cast<double>(block * B);
    EXPECT_NEAR(o.MeterL().slowLevel, meanAbs * (1.0 - std::exp(-n / 1000.0)), 0.004) << n;
  }
  EXPECT_NEAR(o.MeterR().slowLevel, meanAbs, 0.002);
  // The signal stops: the peak falls by 0.998 per sample.
  std::fill(inL.begin(), inL.end(), 0.0);
  std::fill(inR.begin(), inR.end(), 0.0);
  const double peak = o.MeterL().peakLevel;
  o.HostProcessDouble(in, out, B);
  EXPECT_NEAR(o.MeterL().peakLevel / peak, std::pow(0.998, B), 1e-12);
}

TEST(OutputStage, PeakHoldsWhileTheSignalStaysWithin60dB) {
  Ovra o;
  SetPlain(o, kMixPercent, 0.0);
  Block(o, 0.0);
  for (int i = 0; i < 20; ++i) Block(o, 1.0);
  const double peak = o.MeterL().peakLevel;
  EXPECT_GT(peak, 0.99);
  for (double level = 0.9; level > 0.0015; level *= 0.7) Block(o, level);  // a slow fade to -56 dB
  EXPECT_EQ(o.MeterL().peakLevel, peak);
  EXPECT_FLOAT_EQ(OutputMeter::DisplayValue(1.0), 0.75f);  // 0 dB on the -60 ... +20 dB bar
  EXPECT_FLOAT_EQ(OutputMeter::DisplayValue(0.0), 0.0f);
}

// Both meters in SSE lanes against each on its own: the same levels bit for
// bit and the same shown values, block after block, through rises, a hold,
// a fall below -60 dB, silence into the denormal range, and an infinite and
// a non-number sample (after which a meter starts over).
TEST(OutputStage, MeterPairMatchesTwoMeters) {
  std::vector<std::vector<double>> blocks;
  unsigned seed = 3;
  auto noise = [&](double amplitude) {
    seed = seed * 1664525u + 1013904223u;
    return amplitude * (static_cast<double>(seed >> 8) / 8388608.0 - 1.0);
  };
  for (double amplitude : {0.5, 2.0, 0.9, 1e-4, 0.0, 1e-40, 0.3}) {
    for (int count : {512, 3, 64}) {
      std::vector<double> b(static_cast<size_t>(2 * count));
      for (double& x : b) x = noise(amplitude);
      blocks.push_back(b);
    }
  }
  blocks[5][7] = std::numeric_limits<double>::infinity();
  blocks[9][2] = std::numeric_limits<double>::quiet_NaN();
  blocks[12][1] = -std::numeric_limits<double>::infinity();
  OutputMeter plainL, plainR, pairL, pairR;
  for (size_t b = 0; b < blocks.size(); ++b) {
    const int n = static_cast<int>(blocks[b].size() / 2);
    const double* left = blocks[b].data();
    const double* right = left + n;
    plainL.Process(left, n);
    plainR.Process(right, n);
    OutputMeter::ProcessPair(pairL, pairR, left, right, n);
    for (auto [plain, pair] : {std::pair{&plainL, &pairL}, std::pair{&plainR, &pairR}}) {
      ASSERT_EQ(std::bit_cast<uint64_t>(pair->slowLevel), std::bit_cast<uint64_t>(plain->slowLevel)) << b;
      ASSERT_EQ(std::bit_cast<uint64_t>(pair->peakLevel), std::bit_cast<uint64_t>(plain->peakLevel)) << b;
      ASSERT_EQ(pair->slowDisplay.load(), plain->slowDisplay.load()) << b;
      ASSERT_EQ(pair->peakDisplay.load(), plain->peakDisplay.load()) << b;
    }
  }
  EXPECT_GT(plainL.peakLevel + plainR.peakLevel, 0.0);
}

}  // namespace
}  // namespace ovra
