/*
 * Checks the nested Schroeder allpass through its impulse response and its internal rings. The
 * tests cover exact taps and energy for a leaf, the summed delay of nested levels, ring sizing and
 * growth per level, and SetLength and SetGain at the right depth. They also cover reset behaviour,
 * and show that the four-sample Tick4 matches single Ticks bit for bit, including in the fallback
 * cases where it cannot run four lanes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/IIRFilterAllpassNested.h"
#include "support/Noise.h"

namespace ovra {
namespace {

// Response to a unit impulse at sample 0, n samples long.
std::vector<float> Impulse(IIRFilterAllpassNested& ap, int n) {
  std::vector<float> h(n);
  for (int i = 0; i < n; ++i) h[i] = ap.Tick(i == 0 ? 1.0f : 0.0f);
  return h;
}

TEST(IIRFilterAllpassNested, LeafImpulseResponses) {
  const float gains0[] = {0.0f};
  const int lengths[] = {10};
  // With gain 0 the leaf is a pure delay of its length: 1 at sample 10 and 0 everywhere else.
  IIRFilterAllpassNested pure(gains0, lengths, 16, 4, 0, true);
  const auto d = Impulse(pure, 40);
  for (int n = 0; n < 40; ++n) EXPECT_EQ(d[n], n == 10 ? 1.0f : 0.0f) << n;

  const float gains[] = {0.5f};
  for (bool pow2 : {true, false}) {
    IIRFilterAllpassNested ap(gains, lengths, 16, 4, 0, pow2);
    const auto h = Impulse(ap, 200);
    // With g = 0.5 and M = 10 the taps are g = 0.5, then 1 − g² = 0.75, then −g(1 − g²) = −0.375,
    // and only multiples of M are non-zero; both ring layouts must agree.
    EXPECT_EQ(h[0], 0.5f);
    EXPECT_EQ(h[10], 0.75f);
    EXPECT_EQ(h[20], -0.375f);
    double energy = 0.0;
    for (int n = 0; n < 200; ++n) {
      if (n % 10 != 0) {
        EXPECT_EQ(h[n], 0.0f) << n;
      }
      energy += static_cast<double>(h[n]) * h[n];
    }
    EXPECT_NEAR(energy, 1.0, 1e-6);  // an allpass keeps the energy of the impulse
  }
}

TEST(IIRFilterAllpassNested, NestedPrincipalDelayIsTheSumOfLengths) {
  const float gains[] = {0.0f, 0.0f};
  const int lengths[] = {616, 745};
  for (bool pow2 : {true, false}) {
    IIRFilterAllpassNested ap(gains, lengths, 800, 512, 0, pow2);
    ASSERT_FALSE(ap.isLeaf);
    // Two lengths give an outer level whose inner is a leaf at level 1.
    ASSERT_TRUE(ap.inner && ap.inner->isLeaf && ap.inner->level == 1);
    const auto h = Impulse(ap, 3000);
    // With zero gains the nested delays add: 616 + 745 = 1361.
    for (int n = 0; n < 3000; ++n) ASSERT_EQ(h[n], n == 1361 ? 1.0f : 0.0f) << n;
  }
}

TEST(IIRFilterAllpassNested, NestedChainKeepsEnergy) {
  const float gains[] = {0.6f, -0.4f, 0.3f};
  const int lengths[] = {37, 23, 11};
  IIRFilterAllpassNested ap(gains, lengths, 64, 16, 0, true);
  const auto h = Impulse(ap, 20000);
  double energy = 0.0;
  for (float s : h) energy += static_cast<double>(s) * s;
  // Three levels must still keep the impulse energy, and the first sample is the outermost gain
  // alone.
  EXPECT_NEAR(energy, 1.0, 1e-4);
  EXPECT_EQ(h[0], 0.6f);
}

TEST(IIRFilterAllpassNested, RingSizes) {
  const float gains[] = {0.5f, 0.5f};
  const int lengths[] = {100, 60};
  IIRFilterAllpassNested p(gains, lengths, 200, 56, 0, true);
  // Capacity 200 plus extra 56 is 256; the power-of-two ring rounds strictly above it to 512,
  // while the other layout uses 257.
  EXPECT_EQ(p.outputHistory.size, 512);  // strictly above 256
  EXPECT_EQ(p.inputHistory.size, 512);
  EXPECT_EQ(p.inner->outputHistory.size, 512);
  IIRFilterAllpassNested r(gains, lengths, 200, 56, 0, false);
  EXPECT_EQ(r.outputHistory.size, 257);
}

TEST(IIRFilterAllpassNested, SetLengthAndGainReachTheRightLevel) {
  const float gains[] = {0.5f, 0.5f};
  const int lengths[] = {20, 30};
  IIRFilterAllpassNested ap(gains, lengths, 40, 8, 0, true);
  ap.SetLength(1, 100);  // beyond the capacity: only the inner rings grow
  EXPECT_EQ(ap.inner->length, 100);
  EXPECT_EQ(ap.inner->capacity, 100);
  // Inner 100 + 8 = 108 rounds up to 128, while the outer ring stays at 64 for 40 + 8 = 48.
  EXPECT_EQ(ap.inner->outputHistory.size, 128);
  EXPECT_EQ(ap.outputHistory.size, 64);
  EXPECT_EQ(ap.capacity, 40);
  // 33 fits the outer capacity of 40, so the ring keeps its size.
  ap.SetLength(0, 33);
  EXPECT_EQ(ap.length, 33);
  EXPECT_EQ(ap.outputHistory.size, 64);
  ap.SetLength(2, 5);  // no third level: nothing happens
  EXPECT_EQ(ap.length, 33);
  EXPECT_EQ(ap.inner->length, 100);
  ap.SetGain(1, -0.25f);
  EXPECT_EQ(ap.inner->gain, -0.25f);
  // The four-lane gain copy is updated together with the scalar gain.
  EXPECT_EQ(ap.inner->gain4[3], -0.25f);
  EXPECT_EQ(ap.gain, 0.5f);
  ap.SetGain(2, 0.9f);
  EXPECT_EQ(ap.inner->gain, -0.25f);
}

TEST(IIRFilterAllpassNested, ResetSilencesAndResetPositionsRewinds) {
  const float gains[] = {0.7f, 0.5f};
  const int lengths[] = {13, 7};
  IIRFilterAllpassNested ap(gains, lengths, 16, 8, 0, true);
  auto noise = test::Noise(50, 3);
  for (float s : noise) ap.Tick(s);
  // ResetPositions rewinds the write index at every level. Reset clears the rings, so zero input
  // then gives exact silence.
  ap.ResetPositions();
  EXPECT_EQ(ap.outputHistory.writeIndex, 0);
  EXPECT_EQ(ap.inner->outputHistory.writeIndex, 0);
  ap.Reset();
  for (int i = 0; i < 100; ++i) ASSERT_EQ(ap.Tick(0.0f), 0.0f);
}

// The four-lane step against four single steps, from several ring positions
// and over awkward totals fed in groups of four plus single-sample tails.
TEST(IIRFilterAllpassNested, Tick4MatchesFourTicksBitForBit) {
  struct Config {
    float g0, g1;
    int m0, m1, capacity, extra;
  };
  const Config configs[] = {{0.5f, -0.3f, 4, 4, 8, 0}, {0.7f, 0.6f, 13, 5, 16, 3}, {-0.6f, 0.45f, 616, 745, 800, 512}};
  // Totals 0 to 16 cover every remainder mod 4 from each start; 31, 64, 511 and 2000 add longer
  // runs.
  const int totals[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 31, 64, 511, 2000};
  for (const Config& c : configs) {
    const float gains[] = {c.g0, c.g1};
    const int lengths[] = {c.m0, c.m1};
    for (int total : totals) {
      for (int offset : {0, 1, 3}) {
        IIRFilterAllpassNested vec(gains, lengths, c.capacity, c.extra, 0, true);
        IIRFilterAllpassNested ref(gains, lengths, c.capacity, c.extra, 0, true);
        // Move the ring index off a multiple of four first.
        for (int i = 0; i < offset; ++i) {
          vec.Tick(0.25f);
          ref.Tick(0.25f);
        }
        const auto in = test::Noise(total, 17 + total);
        std::vector<float> a(total), b(total);
        int n = 0;
        // Groups of four go through Tick4 and any remainder through Tick, mixed on the same
        // instance.
        for (; n + 4 <= total; n += 4) vec.Tick4(in.data() + n, a.data() + n);
        for (; n < total; ++n) a[n] = vec.Tick(in[n]);
        for (int i = 0; i < total; ++i) b[i] = ref.Tick(in[i]);
        ASSERT_EQ(a, b) << "M " << c.m0 << "/" << c.m1 << " total " << total << " offset " << offset;
        EXPECT_EQ(vec.outputHistory.writeIndex, ref.outputHistory.writeIndex);
        EXPECT_EQ(vec.inner->outputHistory.writeIndex, ref.inner->outputHistory.writeIndex);
        // Whole ring contents, not just outputs, must match at both levels.
        for (int i = 0; i < vec.outputHistory.size; ++i) {
          ASSERT_EQ(vec.outputHistory.data[i], ref.outputHistory.data[i]);
          ASSERT_EQ(vec.inputHistory.data[i], ref.inputHistory.data[i]);
        }
        for (int i = 0; i < vec.inner->outputHistory.size; ++i) {
          ASSERT_EQ(vec.inner->outputHistory.data[i], ref.inner->outputHistory.data[i]);
          ASSERT_EQ(vec.inner->inputHistory.data[i], ref.inner->inputHistory.data[i]);
        }
      }
    }
  }
}

// Levels the four-lane step cannot run wide (a length below four, remainder
// indexing) fall back to single steps and still agree.
TEST(IIRFilterAllpassNested, Tick4FallsBackWhereLanesWouldDepend) {
  const float gains[] = {0.5f, 0.4f};
  // An inner length of 2 or an outer length of 3 is below four.
  const int shortInner[] = {9, 2};
  const int shortOuter[] = {3, 9};
  for (const int* lengths : {shortInner, shortOuter}) {
    for (bool pow2 : {true, false}) {
      IIRFilterAllpassNested vec(gains, std::span<const int>(lengths, 2), 12, 4, 0, pow2);
      IIRFilterAllpassNested ref(gains, std::span<const int>(lengths, 2), 12, 4, 0, pow2);
      const auto in = test::Noise(64, 5);
      std::vector<float> a(64), b(64);
      for (int n = 0; n < 64; n += 4) vec.Tick4(in.data() + n, a.data() + n);
      // Process takes non-const pointers, so the input is cast for the reference run.
      float* pi = const_cast<float*>(in.data());
      float* pb = b.data();
      ref.Process(pi, pb, 64);
      EXPECT_EQ(a, b);
    }
  }
}

}  // namespace
}  // namespace ovra
