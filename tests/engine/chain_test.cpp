// The wet chain end to end: echo timing, ear timing, input conversion,
// silence, and bounded output at every parameter's extremes.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <cmath>

#include "EngineRig.h"

namespace ovra::test {
namespace {

// Only one source sounding, input an impulse, binaural mode "Pan-1" (each
// ear a gain and a delay) and no oversampling in the overdrive stages, so an
// impulse stays an impulse: the direct master
// source gives the rendering latency of a source; the echo of source 1
// starts exactly one echo period (the " Delay", as 2 D samples) later. (Its
// shape is that of the source's cut filters, whose group delay would bias a
// correlation, so the onset is what counts.)
struct PeriodCase {
  int sampleRate;
  int delayMs;
  int period;  // samples: 2 * trunc(max(ms, 10) * 0.0005 * fs)
};

class EngineEchoPeriod : public ::testing::TestWithParam<PeriodCase> {};

TEST_P(EngineEchoPeriod, FirstEchoArrivesOnePeriodAfterTheDirectSound) {
  const PeriodCase c = GetParam();
  const int total = 16 * 512;
  std::vector<float> directL, directR, echoL, echoR;
  for (int run = 0; run < 2; ++run) {
    EngineRig rig(c.sampleRate);
    rig.Set(kBinaural, 3);
    rig.Set(kOversample, 3);
    rig.Set(Src(1, kDelay), c.delayMs);
    rig.SoloSources({run == 0 ? 0 : 1});
    // Master and source 1 at the same place, so they render alike.
    rig.Set(Src(0, kAzimuth), 40.0);
    rig.Set(Src(1, kAzimuth), 40.0);
    // The impulse comes after the binaural filters' glide to the new
    // direction, which takes one block.
    const auto impulse = Impulse(total, 2 * 512 + 100, 0.5);
    rig.Run(impulse, impulse, run == 0 ? directL : echoL, run == 0 ? directR : echoR);
  }
  for (const auto* pair : {&directL, &directR}) {
    const auto& direct = *pair;
    const auto& echo = pair == &directL ? echoL : echoR;
    const int directOnset = Onset(direct, 0.01f);
    ASSERT_GE(directOnset, 2 * 512 + 100);
    EXPECT_EQ(Onset(echo, 0.01f), directOnset + c.period);
    EXPECT_LT(PeakAbs(echo, 0, directOnset + c.period), 1e-6f * PeakAbs(echo));
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, EngineEchoPeriod,
                         ::testing::Values(PeriodCase{44100, 125, 5512}, PeriodCase{48000, 125, 6000},
                                           PeriodCase{48000, 5, 480}, PeriodCase{96000, 40, 3840}));

// A source on the right reaches the right ear first, one on the left the
// left ear; the lead is the interaural delay (tens of samples at 90 degrees).
TEST(EngineChain, NearEarLeads) {
  for (const double azimuth : {90.0, -90.0}) {
    EngineRig rig;
    rig.SoloSources({1});
    rig.Set(Src(1, kAzimuth), azimuth);
    const auto impulse = Impulse(16 * 512, 0, 0.5);
    std::vector<float> l, r;
    rig.Run(impulse, impulse, l, r);
    const int leftOnset = Onset(l, 0.05f);
    const int rightOnset = Onset(r, 0.05f);
    if (azimuth > 0) {
      EXPECT_GT(leftOnset - rightOnset, 10) << "azimuth " << azimuth;
    } else {
      EXPECT_GT(rightOnset - leftOnset, 10) << "azimuth " << azimuth;
    }
  }
}

// "Split Processing": mid feeds both wet inputs with left + right, side with
// left - right; "L/R" keeps them apart. Equal wet inputs give equal output
// bit for bit whichever mode made them.
TEST(EngineChain, SplitModesFeedSumOrDifference) {
  const int total = 8 * 512;
  const auto a = ScaledNoise(total, 0.3, 1);
  const auto b = ScaledNoise(total, 0.3, 2);
  std::vector<double> sum(total), diff(total);
  for (int i = 0; i < total; ++i) {
    sum[i] = a[i] + b[i];
    diff[i] = a[i] - b[i];
  }
  auto render = [&](int mode, const std::vector<double>& l, const std::vector<double>& r, std::vector<float>& outL,
                    std::vector<float>& outR) {
    EngineRig rig;
    rig.Set(kSplit, mode);
    rig.Run(l, r, outL, outR);
  };
  std::vector<float> midL, midR, refL, refR;
  render(1, a, b, midL, midR);
  render(0, sum, sum, refL, refR);
  EXPECT_EQ(midL, refL);
  EXPECT_EQ(midR, refR);

  std::vector<float> sideL, sideR;
  render(2, a, b, sideL, sideR);
  render(0, diff, diff, refL, refR);
  EXPECT_EQ(sideL, refL);
  EXPECT_EQ(sideR, refR);

  // Identical channels in side mode: only the denormal guard is left.
  render(2, a, a, sideL, sideR);
  EXPECT_LT(PeakAbs(sideL), 1e-12f);
  EXPECT_LT(PeakAbs(sideR), 1e-12f);
  EXPECT_GT(PeakAbs(midL), 1e-2f);
}

// With every source muted the wet signal falls to exact zeros once the DC
// blockers' tails are gone, even while input keeps arriving.
TEST(EngineChain, EverythingMutedDecaysToExactSilence) {
  EngineRig rig;
  rig.Set(Src(0, kFeedbackStrength), 150.0);
  std::vector<float> l, r;
  rig.Run(ScaledNoise(8 * 512, 0.5), ScaledNoise(8 * 512, 0.5, 3), l, r);
  ASSERT_GT(PeakAbs(l), 1e-2f);
  rig.SoloSources({});
  const int blocks = 80;  // about a second at 44.1 kHz
  rig.Run(ScaledNoise(blocks * 512, 0.5, 4), ScaledNoise(blocks * 512, 0.5, 5), l, r);
  const size_t tail = static_cast<size_t>(blocks - 8) * 512;
  for (size_t i = tail; i < l.size(); ++i) {
    ASSERT_EQ(l[i], 0.0f) << "sample " << i;
    ASSERT_EQ(r[i], 0.0f) << "sample " << i;
  }
}

// Every parameter at its minimum and at its maximum, one at a time from the
// defaults with all sources sounding, then all at once: the output stays
// finite and bounded.
TEST(EngineChain, ExtremesStayFiniteAndBounded) {
  constexpr float kBound = 1e5f;
  const auto input = ScaledNoise(4 * 512, 0.8, 7);
  auto check = [&](EngineRig& rig, const char* what, int index) {
    std::vector<float> l, r;
    rig.Run(input, input, l, r);
    for (size_t i = 0; i < l.size(); ++i) {
      ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i])) << what << " " << index << " sample " << i;
      ASSERT_LT(std::fabs(l[i]), kBound) << what << " " << index;
      ASSERT_LT(std::fabs(r[i]), kBound) << what << " " << index;
    }
  };
  EngineRig rig;
  rig.SoloSources({0, 1, 2, 3, 4, 5, 6, 7, 8});
  for (int i = 0; i < Engine::kParameters; ++i) {
    const Range range = rig.host.ranges[i];
    rig.Set(i, range.min);
    check(rig, "min", i);
    rig.Set(i, range.max);
    check(rig, "max", i);
    rig.Set(i, range.def);
    if (i == Src(0, kMute) || (i - 9) % 26 == kMute) rig.Set(i, 0.0);
  }
  for (const bool useMax : {false, true}) {
    EngineRig all;
    for (int i = 0; i < Engine::kParameters; ++i) {
      all.Set(i, useMax ? all.host.ranges[i].max : all.host.ranges[i].min);
    }
    for (int s = 0; s < Engine::kSources; ++s) all.Set(Src(s, kMute), 0.0);
    for (int round = 0; round < 4; ++round) check(all, useMax ? "all max" : "all min", round);
  }
}

// Should some state turn non-finite (here: non-finite samples fed straight
// to the chain, past the plug-in's input guard), the chain notices it within
// the block, answers silence and clears itself instead of staying broken.
TEST(EngineChain, NonFiniteStateClearsItself) {
  EngineRig rig;
  std::vector<float> l, r;
  rig.Run(ScaledNoise(8 * 512, 0.5), ScaledNoise(8 * 512, 0.5, 2), l, r);
  std::vector<double> poison(512, std::numeric_limits<double>::quiet_NaN());
  poison[7] = std::numeric_limits<double>::infinity();
  rig.Run(poison, poison, l, r);
  for (size_t i = 0; i < l.size(); ++i) ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i])) << i;
  rig.Run(ScaledNoise(24 * 512, 0.5, 3), ScaledNoise(24 * 512, 0.5, 4), l, r);
  for (size_t i = 0; i < l.size(); ++i) ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i])) << i;
  EXPECT_GT(PeakAbs(l, 16 * 512), 1e-2f);  // echoes again
}

}  // namespace
}  // namespace ovra::test
