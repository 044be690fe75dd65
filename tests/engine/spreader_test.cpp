#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

#include "plugin/StereoSpreader.h"

namespace ovra {
namespace {

struct SpreadCase {
  float spread;
  // Expected outputs from the inputs once the glide from the neutral
  // coefficients is over: out = a * L_in + b * R_in per channel.
  float leftFromL, leftFromR, rightFromL, rightFromR;
};

// After a reset the low-passed channel's state is 0 and, with coefficient 0,
// it stays 0: spread 1 gives L = -R_in, R = R_in; spread -1 gives L = L_in,
// R = -L_in; spread 0 passes both channels.
class StereoSpreaderCases : public ::testing::TestWithParam<SpreadCase> {};

TEST_P(StereoSpreaderCases, SteadyStateOutputsFollowTheSpread) {
  const SpreadCase c = GetParam();
  StereoSpreader spreader;
  const int n = 64;
  std::vector<float> l(n), r(n);
  // First block: the coefficients glide from neutral to the new spread.
  for (int i = 0; i < n; ++i) {
    l[i] = 0.25f;
    r[i] = -0.5f;
  }
  spreader.Process(l.data(), r.data(), c.spread, n);
  spreader.ClearState();  // a reset between blocks, as the owner does it
  // Distinct signals on the two channels show which input feeds which output.
  std::vector<float> inL(n), inR(n);
  for (int i = 0; i < n; ++i) {
    inL[i] = 0.3f * static_cast<float>((i * 7) % 11) - 1.0f;
    inR[i] = 0.2f * static_cast<float>((i * 5) % 13) - 1.2f;
  }
  l = inL;
  r = inR;
  spreader.Process(l.data(), r.data(), c.spread, n);
  // Mid and side are summed and differenced again, which rounds: a few
  // units in the last place of the inputs (|x| <= 1.4).
  for (int i = 0; i < n; ++i) {
    EXPECT_NEAR(l[i], c.leftFromL * inL[i] + c.leftFromR * inR[i], 5e-7f) << "sample " << i;
    EXPECT_NEAR(r[i], c.rightFromL * inL[i] + c.rightFromR * inR[i], 5e-7f) << "sample " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Spreads, StereoSpreaderCases,
                         ::testing::Values(SpreadCase{0.0f, 1.0f, 0.0f, 0.0f, 1.0f},
                                           SpreadCase{1.0f, 0.0f, -1.0f, 0.0f, 1.0f},
                                           SpreadCase{-1.0f, 1.0f, 0.0f, -1.0f, 0.0f}));

TEST(StereoSpreader, NewSpreaderIsNeutral) {
  StereoSpreader spreader;
  std::vector<float> l = {1.0f, -2.0f, 3.0f, 0.5f}, r = {0.0f, 4.0f, -1.0f, 2.0f};
  const auto inL = l, inR = r;
  spreader.Process(l.data(), r.data(), 0.0f, 4);
  EXPECT_EQ(l, inL);
  EXPECT_EQ(r, inR);
}

// A change of spread glides each coefficient linearly over one block: the
// first sample still uses the previous coefficients, and the block after
// uses the new ones throughout.
TEST(StereoSpreader, SpreadChangeGlidesOverOneBlock) {
  StereoSpreader spreader;
  const int n = 8;
  std::vector<float> l(n, 0.0f), r(n, 1.0f);
  spreader.Process(l.data(), r.data(), 1.0f, n);
  // Sample 0 uses the neutral coefficients: outputs equal inputs.
  EXPECT_FLOAT_EQ(l[0], 0.0f);
  EXPECT_FLOAT_EQ(r[0], 1.0f);
  // Sample i: mid = 0.5 - 0.5 t, side = 0.5 + 0.5 t, left filter idle (input 0).
  for (int i = 1; i < n; ++i) {
    const float t = static_cast<float>(i) / n;
    const float cm = 0.5f - 0.5f * t, cs = 0.5f + 0.5f * t;
    EXPECT_NEAR(l[i], cm - cs, 1e-6f);
    EXPECT_NEAR(r[i], cs + cm, 1e-6f);
  }
  EXPECT_EQ(spreader.lastSpread, 1.0f);
  EXPECT_EQ(spreader.coefL, 0.0f);
  EXPECT_EQ(spreader.coefR, 1.0f);
  EXPECT_EQ(spreader.mid, 0.0f);
  EXPECT_EQ(spreader.side, 1.0f);
}

// The glide is evaluated in the order previous + (new - previous) * i / n,
// single precision, left to right, for every coefficient and sample.
TEST(StereoSpreader, GlideFollowsItsWrittenOrderExactly) {
  for (const float target : {0.37f, -0.61f, 0.93f}) {
    StereoSpreader spreader;
    const int n = 61;
    std::vector<float> l(n), r(n);
    spreader.Process(l.data(), r.data(), 0.11f, n);  // settle on a first spread
    const float from[4] = {spreader.coefL, spreader.coefR, spreader.mid, spreader.side};
    float sl = spreader.stateL, sr = spreader.stateR;
    for (int i = 0; i < n; ++i) {
      l[i] = static_cast<float>((i * 37) % 23) * 0.05f - 0.5f;
      r[i] = static_cast<float>((i * 11) % 17) * 0.07f - 0.6f;
    }
    const std::vector<float> inL = l, inR = r;
    spreader.Process(l.data(), r.data(), target, n);
    const float to[4] = {spreader.coefL, spreader.coefR, spreader.mid, spreader.side};
    const float count = static_cast<float>(n);
    for (int i = 0; i < n; ++i) {
      float c[4];
      for (int k = 0; k < 4; ++k) c[k] = from[k] + (to[k] - from[k]) * static_cast<float>(i) / count;
      const float fl = (inL[i] - sl) * c[0] + sl;
      sl = fl;
      const float fr = (inR[i] - sr) * c[1] + sr;
      sr = fr;
      const float u = (fr + fl) * c[2];
      const float v = (fr - fl) * c[3];
      ASSERT_EQ(l[i], u - v) << "spread " << target << " sample " << i;
      ASSERT_EQ(r[i], v + u) << "spread " << target << " sample " << i;
    }
  }
}

// The closed form of the stage: L = l - a r, R = r - a l with l, r the
// filtered channels; at spread 0.5 the right channel passes unfiltered.
TEST(StereoSpreader, MatchesClosedForm) {
  StereoSpreader spreader;
  spreader.Process(nullptr, nullptr, 0.5f, 0);  // settle the coefficients
  const float k = (1.0f - 0.5f) / (1.0f + 0.5f);
  float stateL = 0.0f;
  for (int i = 0; i < 32; ++i) {
    float l = static_cast<float>(i % 5) - 2.0f;
    float r = static_cast<float>(i % 3) - 1.0f;
    const float inL = l, inR = r;
    spreader.Process(&l, &r, 0.5f, 1);
    stateL = (inL - stateL) * k + stateL;
    EXPECT_NEAR(l, stateL - 0.5f * inR, 1e-5f);
    EXPECT_NEAR(r, inR - 0.5f * stateL, 1e-5f);
  }
}

// Four spreaders in SSE lanes against each run on its own: the same samples
// and the same carried state, bit for bit, block after block, with spreads
// that stay, glide, change sign or go to the ends, lanes gliding and
// steady side by side, and counts around the four-sample groups.
TEST(StereoSpreader, LanesMatchFourSpreaders) {
  const std::vector<std::array<float, 4>> spreads = {
      {0.0f, 0.0f, 0.0f, 0.0f},  {0.3f, -0.3f, 1.0f, -1.0f}, {0.3f, -0.3f, 1.0f, -1.0f},
      {0.3f, 0.5f, -1.0f, 0.0f}, {-0.7f, 0.5f, 0.25f, 0.0f}, {-0.7f, 0.5f, 0.25f, 0.9f},
  };
  const int counts[] = {512, 1, 7, 4, 64, 0, 13};
  StereoSpreader plain[4], lanes[4];
  unsigned seed = 7;
  auto noise = [&] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
  };
  for (size_t b = 0; b < spreads.size() * 3; ++b) {
    const auto& spread = spreads[b % spreads.size()];
    const int count = counts[b % std::size(counts)];
    std::vector<std::vector<float>> l(4, std::vector<float>(static_cast<size_t>(count)));
    std::vector<std::vector<float>> r = l;
    for (int j = 0; j < 4; ++j) {
      for (int i = 0; i < count; ++i) {
        l[j][i] = noise();
        r[j][i] = noise();
      }
    }
    auto laneL = l, laneR = r;
    for (int j = 0; j < 4; ++j) plain[j].Process(l[j].data(), r[j].data(), spread[j], count);
    StereoSpreader* spreaders[4] = {&lanes[0], &lanes[1], &lanes[2], &lanes[3]};
    float* left[4] = {laneL[0].data(), laneL[1].data(), laneL[2].data(), laneL[3].data()};
    float* right[4] = {laneR[0].data(), laneR[1].data(), laneR[2].data(), laneR[3].data()};
    ProcessSpreaderLanes(spreaders, left, right, spread.data(), count);
    for (int j = 0; j < 4; ++j) {
      for (int i = 0; i < count; ++i) {
        ASSERT_EQ(std::bit_cast<uint32_t>(laneL[j][i]), std::bit_cast<uint32_t>(l[j][i])) << b << " " << j << " " << i;
        ASSERT_EQ(std::bit_cast<uint32_t>(laneR[j][i]), std::bit_cast<uint32_t>(r[j][i])) << b << " " << j << " " << i;
      }
      ASSERT_EQ(std::memcmp(&lanes[j], &plain[j], sizeof(StereoSpreader)), 0) << "state, block " << b << " lane " << j;
    }
  }
}

}  // namespace
}  // namespace ovra
