#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dsp/OverdriveStage.h"
#include "support/AllocationHooks.h"
#include "support/Noise.h"

namespace ovra {
namespace {

constexpr int kRate = 48000;

std::vector<float> Cosine(double frequency, int rate, int n) {
  std::vector<float> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[i] = static_cast<float>(std::cos(6.283185307179586 * frequency * i / rate));
  return v;
}

struct Settings {
  float force = 0.0f;
  float distance = 0.0f;
  int forceMode = OverdriveStage::kBright;
  int distanceMode = OverdriveStage::kDistanceGain;
};

// Processes a copy of in through the stage in blocks of the given sizes
// (cycled), all with the same settings.
std::vector<float> Render(OverdriveStage& stage, std::vector<float> x, const Settings& s, std::vector<int> blocks) {
  size_t pos = 0;
  for (size_t b = 0; pos < x.size(); ++b) {
    const int n = std::min<int>(blocks[b % blocks.size()], static_cast<int>(x.size() - pos));
    stage.Process(x.data() + pos, s.force, s.distance, s.forceMode, s.distanceMode, n);
    pos += n;
  }
  return x;
}

double Rms(const float* x, int n) {
  double sum = 0.0;
  for (int i = 0; i < n; ++i) sum += static_cast<double>(x[i]) * x[i];
  return std::sqrt(sum / n);
}

// The vector curves (eight lanes where the processor has AVX, and four) and
// the one-sample curves do the same float operations in the same order
// (with an exact division), so they agree bit for bit over every mode,
// awkward counts, a ramped drive and a fixed one.
TEST(OverdriveStage, VectorCurvesMatchReference) {
  const std::vector<float> input = test::UniformNoise(511, 21, 3.0f);
  std::vector<int> counts;
  for (int n = 0; n <= 16; ++n) counts.push_back(n);
  for (int n : {31, 64, 511}) counts.push_back(n);
  for (auto* apply : {&ApplyForce, &ApplyForceFourLane}) {
    for (int mode = -1; mode <= 12; ++mode) {
      for (int count : counts) {
        for (float step : {0.0f, 0.013f, -0.0007f}) {
          std::vector<float> fast(input.begin(), input.begin() + count), plain = fast;
          apply(fast.data(), count, mode, ForceDrive(mode, 2.5f), step);
          ApplyForceReference(plain.data(), count, mode, ForceDrive(mode, 2.5f), step);
          ASSERT_TRUE(count == 0 || std::memcmp(fast.data(), plain.data(), sizeof(float) * count) == 0)
              << (apply == &ApplyForce ? "ApplyForce" : "four lanes") << " mode " << mode << " count " << count
              << " step " << step;
        }
      }
    }
  }
}

// The force-0 filter's kernel against its one-output reference: the same
// sums bit for bit, for the tap counts of every factor and awkward counts
// around the sixteen- and four-output groups.
TEST(OverdriveStage, LinearFilterMatchesReference) {
  const std::vector<float> input = test::UniformNoise(700, 33, 2.0f);
  for (int taps : {1, 2, 26, 34, 51, 101}) {
    const std::vector<float> g = test::UniformNoise(taps, 40 + taps, 1.0f);
    for (int count : {0, 1, 3, 4, 5, 15, 16, 17, 19, 20, 33, 64, 255, 512}) {
      const float* x = input.data() + 150;  // 150 samples of history before the block
      std::vector<float> fast(static_cast<size_t>(count) + 1, -1.0f), plain = fast;
      LinearFilter(x, g.data(), taps, fast.data(), count);
      LinearFilterReference(x, g.data(), taps, plain.data(), count);
      ASSERT_EQ(std::memcmp(fast.data(), plain.data(), sizeof(float) * fast.size()), 0)
          << "taps " << taps << " count " << count;
      if (count > 0) {
        double sum = 0.0;
        for (int m = 0; m < taps; ++m) sum += static_cast<double>(g[m]) * x[count - 1 - m];
        EXPECT_NEAR(plain[static_cast<size_t>(count - 1)], sum, 1e-4 * taps) << "taps " << taps;
      }
    }
  }
}

// Each force mode's character, at the host rate (L = 1: no oversampler, no
// delay) with a constant force. Odd curves: y(−x) = −y(x) and a soft added
// term of x's sign; even curves: an added term t(x) = t(−x) in [0, 1); the
// "+" modes are their plain twins at ten times the force.
TEST(OverdriveStage, ForceModeCharacters) {
  enum Kind { kOdd, kEven, kScale };
  struct Case {
    int mode;
    Kind kind;
    int twin;  // mode that gives the same output at 10·a, or −1
  };
  const Case cases[] = {
      {OverdriveStage::kBright, kOdd, -1}, {OverdriveStage::kMidPlus, kOdd, OverdriveStage::kMid},
      {OverdriveStage::kMid, kOdd, -1},    {OverdriveStage::kDarkPlus, kOdd, OverdriveStage::kDark},
      {OverdriveStage::kDark, kOdd, -1},   {OverdriveStage::kGain, kScale, -1},
      {OverdriveStage::kHot, kEven, -1},   {OverdriveStage::kWarmPlus, kEven, OverdriveStage::kWarm},
      {OverdriveStage::kWarm, kEven, -1},  {OverdriveStage::kColdPlus, kEven, OverdriveStage::kCold},
      {OverdriveStage::kCold, kEven, -1},
  };
  const float a = 0.5f;
  std::vector<float> pos(256), neg(256);
  for (int i = 0; i < 256; ++i) {
    pos[i] = 2.0f * (i + 1) / 256.0f;  // (0, 2]
    neg[i] = -pos[i];
  }
  auto shape = [&](int mode, float force, const std::vector<float>& x) {
    OverdriveStage stage(kRate, 1, 256);
    Settings s;
    s.force = force;
    s.forceMode = mode;
    return Render(stage, x, s, {256});
  };
  for (const Case& c : cases) {
    const std::vector<float> outPos = shape(c.mode, a, pos), outNeg = shape(c.mode, a, neg);
    for (int i = 0; i < 256; ++i) {
      const float x = pos[i];
      switch (c.kind) {
        case kOdd:
          ASSERT_EQ(outNeg[i], -outPos[i]) << "mode " << c.mode;
          ASSERT_GT(outPos[i] - x, 0.0f) << "mode " << c.mode;
          ASSERT_LT(outPos[i] - x, 1.0f) << "mode " << c.mode;
          break;
        case kEven:
          ASSERT_GE(outPos[i] - x, 0.0f) << "mode " << c.mode;
          ASSERT_LT(outPos[i] - x, 1.0f) << "mode " << c.mode;
          ASSERT_NEAR(outPos[i] - x, outNeg[i] + x, 1e-6f) << "mode " << c.mode;
          break;
        case kScale:
          ASSERT_FLOAT_EQ(outPos[i], x * (1.0f + a));
          break;
      }
    }
    if (c.twin >= 0) {
      EXPECT_EQ(shape(c.twin, 10.0f * a, pos), outPos) << "mode " << c.mode;
    }
  }

  // "Loss": gain 0 at full force, 0.5 at a = 6.25.
  for (float y : shape(OverdriveStage::kLoss, 100.0f, pos)) ASSERT_EQ(y, 0.0f);
  const std::vector<float> half = shape(OverdriveStage::kLoss, 6.25f, pos);
  for (int i = 0; i < 256; ++i) ASSERT_FLOAT_EQ(half[i], 0.5f * pos[i]);

  // "Hot" raises even a purely negative signal.
  const std::vector<float> hot = shape(OverdriveStage::kHot, a, neg);
  for (int i = 0; i < 256; ++i) ASSERT_GT(hot[i], neg[i]);
}

// The drive glides from the previous block's force to the new one within
// one block ("Gain" on a constant 1: 1 + a·k/count), holds, and glides back;
// the curve is skipped only while the force stays 0.
TEST(OverdriveStage, DriveGlidesWithinOneBlock) {
  const int n = 64;
  OverdriveStage stage(kRate, 1, n);
  Settings s;
  s.forceMode = OverdriveStage::kGain;
  const std::vector<float> ones(n, 1.0f);
  const float forces[] = {0.0f, 3.0f, 3.0f, 0.0f, 0.0f};
  const float from[] = {1.0f, 1.0f, 4.0f, 4.0f, 1.0f};
  const float to[] = {1.0f, 4.0f, 4.0f, 1.0f, 1.0f};
  for (int b = 0; b < 5; ++b) {
    s.force = forces[b];
    const std::vector<float> y = Render(stage, ones, s, {n});
    for (int k = 0; k < n; ++k) {
      ASSERT_NEAR(y[k], from[b] + (to[b] - from[b]) * k / n, 1e-5f) << "block " << b << " k " << k;
    }
  }

  // "Mid" would turn −0 into +0 even at drive 0; a block at rest leaves it.
  float zero = -0.0f;
  ApplyForceReference(&zero, 1, OverdriveStage::kMid, 0.0f, 0.0f);
  ASSERT_FALSE(std::signbit(zero));
  OverdriveStage rest(kRate, 1, n);
  s.force = 0.0f;
  s.forceMode = OverdriveStage::kMid;
  const std::vector<float> y = Render(rest, {-0.0f, -0.0f, 1.0f}, s, {3});
  EXPECT_TRUE(std::signbit(y[0]));
  EXPECT_EQ(y[2], 1.0f);
}

// Moving the distance ramps the coefficients over the next block (its first
// sample still uses the old filter); switching the mode designs the new
// filter without a ramp, so the block equals a fresh stage in that mode.
TEST(OverdriveStage, DistanceChangeRampsModeChangeSwitchesAtOnce) {
  const int n = 256;
  const std::vector<float> tone = Cosine(2000.0, kRate, 8 * n);
  auto block = [&](int b) { return std::vector<float>(tone.begin() + b * n, tone.begin() + (b + 1) * n); };
  const std::vector<float> block1 = block(0), block2 = block(1);
  Settings nearLow, farLow, farHigh;
  nearLow.distanceMode = farLow.distanceMode = OverdriveStage::kLowPass;
  farLow.distance = farHigh.distance = 1.0f;
  farHigh.distanceMode = OverdriveStage::kHighPass;

  OverdriveStage moved(kRate, 1, n), kept(kRate, 1, n);
  Render(moved, block1, nearLow, {n});
  Render(kept, block1, nearLow, {n});
  const std::vector<float> ramp = Render(moved, block2, farLow, {n});
  const std::vector<float> still = Render(kept, block2, nearLow, {n});
  EXPECT_EQ(ramp[0], still[0]);
  double early = 0.0, late = 0.0;
  for (int i = 0; i < 32; ++i) {
    early = std::max(early, static_cast<double>(std::fabs(ramp[i] - still[i])));
    late = std::max(late, static_cast<double>(std::fabs(ramp[n - 32 + i] - still[n - 32 + i])));
  }
  EXPECT_LT(early, late);
  // Then on 120 Hz: once the glide's transient has died away (its poles sit
  // near 0.99), the 2 kHz tone is down by more than 40 dB.
  std::vector<float> settled;
  for (int b = 2; b < 8; ++b) settled = Render(moved, block(b), farLow, {n});
  EXPECT_LT(20.0 * std::log10(Rms(settled.data(), n) / Rms(block2.data(), n)), -40.0);

  OverdriveStage switched(kRate, 1, n), fresh(kRate, 1, n);
  Render(switched, block1, farLow, {n});
  const std::vector<float> y = Render(switched, block2, farHigh, {n});
  EXPECT_EQ(y, Render(fresh, block2, farHigh, {n}));
  // The 16 kHz high-pass cuts the tone from the first samples on.
  EXPECT_LT(20.0 * std::log10(Rms(y.data(), 32) / Rms(block2.data(), 32)), -20.0);
}

// Distance modes 0 and 9 … 15 filter nothing, wherever the distance moves.
TEST(OverdriveStage, UnfilteredDistanceModes) {
  const std::vector<float> in = test::UniformNoise(64, 31);
  for (int mode : {0, 9, 10, 11, 12, 13, 14, 15}) {
    OverdriveStage stage(kRate, 1, 64);
    for (float distance : {0.0f, 0.4f, 1.0f, 0.7f}) {
      Settings s;
      s.distance = distance;
      s.distanceMode = mode;
      ASSERT_EQ(Render(stage, in, s, {64}), in) << "mode " << mode;
    }
  }
}

// Gains measured from the output at the corners the distance law puts them:
// f = K + s·w²·(H − K), H = 24000 Hz at 48 kHz, 22050 Hz at 44.1 kHz. The
// Butterworth low- and high-pass are 3.01 dB down at their corner; the
// resonant ones (q = 10) are 20 dB up; the tilt pairs give ±6 dB at DC and
// at the Nyquist frequency (probe 0 and −1).
TEST(OverdriveStage, DistanceFilterCorners) {
  struct Case {
    int rate;
    int mode;
    float distance;
    double probe;  // Hz; 0 = DC, −1 = Nyquist
    double expectedDb;
    double toleranceDb = 0.02;
  };
  const double butterworth = -10.0 * std::log10(2.0);
  const Case cases[] = {
      {48000, 1, 0.0f, 120 + 0.75 * 23880, butterworth},         // 18030 Hz at the head
      {48000, 1, 0.5f, 120 + 0.75 * 0.25 * 23880, butterworth},  // square law
      {48000, 1, 1.0f, 120, butterworth},                        // far away
      {44100, 1, 0.0f, 120 + 0.75 * 21930, butterworth},
      {48000, 2, 0.0f, 20, butterworth},
      {48000, 2, 1.0f, 20 + 0.666 * 23980, butterworth},  // about 15991 Hz
      {48000, 3, 1.0f, 120, 20.0},
      // Float coefficients of a q = 10 corner at 20 Hz of 48 kHz (poles 0.003
      // inside the unit circle) put its peak 0.035 dB low.
      {48000, 4, 0.0f, 20, 20.0, 0.05},
      {48000, 7, 1.0f, 0, 6.0},
      {48000, 7, 1.0f, -1, -6.0},
      {48000, 8, 0.0f, 0, -6.0},
      {48000, 8, 0.0f, -1, 6.0},
  };
  for (const Case& c : cases) {
    const int warmUp = 3 * c.rate, window = c.rate;  // q = 10 at 20 Hz rings for ~8000 samples
    const double f = c.probe < 0 ? c.rate / 2.0 : c.probe;
    const std::vector<float> in = Cosine(f, c.rate, warmUp + window);
    OverdriveStage stage(c.rate, 1, 512);
    Settings s;
    s.distance = c.distance;
    s.distanceMode = c.mode;
    const std::vector<float> out = Render(stage, in, s, {512});
    const double db = 20.0 * std::log10(Rms(out.data() + warmUp, window) / Rms(in.data() + warmUp, window));
    EXPECT_NEAR(db, c.expectedDb, c.toleranceDb)
        << "rate " << c.rate << " mode " << c.mode << " distance " << c.distance << " probe " << c.probe;
  }
}

// With settings held, blocks of varying size give the stream of whole
// blocks. The filters and the curve are exact per sample; only the
// oversampler's split convolution sums round differently (see its test).
TEST(OverdriveStage, BlockSizesDoNotChangeTheStream) {
  const std::vector<float> in = test::UniformNoise(2048, 41, 0.5f);
  Settings s;
  s.force = 2.0f;
  s.distance = 0.5f;
  s.forceMode = OverdriveStage::kWarm;
  s.distanceMode = OverdriveStage::kResonantLow;
  for (int L = 1; L <= 4; ++L) {
    OverdriveStage whole(kRate, L, 512), pieces(kRate, L, 512);
    const std::vector<float> a = Render(whole, in, s, {512});
    const std::vector<float> b = Render(pieces, in, s, {2, 3, 7, 64, 511, 5, 100});
    for (size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 1e-4f) << "L " << L << " i " << i;
  }
}

// At rest the stage only delays: an impulse comes back with unit area (the
// make-up by L) centred 50/L host samples later, and unchanged at L = 1.
// After Reset, silence gives silence even with a resonant filter and "Hot".
TEST(OverdriveStage, RoundTripDelayAndSilenceAfterReset) {
  for (int L = 1; L <= 4; ++L) {
    OverdriveStage stage(kRate, L, 64);
    std::vector<float> impulse(128, 0.0f);
    impulse[0] = 1.0f;
    const std::vector<float> y = Render(stage, impulse, Settings{}, {64});
    if (L == 1) {
      ASSERT_EQ(y, impulse);
      continue;
    }
    double area = 0.0, moment = 0.0;
    for (size_t n = 0; n < y.size(); ++n) {
      area += y[n];
      moment += n * static_cast<double>(y[n]);
    }
    EXPECT_NEAR(area, 1.0, 1e-3) << "L " << L;
    EXPECT_NEAR(moment / area, 50.0 / L, 1e-3) << "L " << L;
  }
  for (int L = 1; L <= 4; ++L) {
    OverdriveStage stage(kRate, L, 64);
    Settings loud;
    loud.force = 50.0f;
    loud.distance = 0.3f;
    loud.forceMode = OverdriveStage::kHot;
    loud.distanceMode = OverdriveStage::kResonantHigh;
    Render(stage, test::UniformNoise(300, 51), loud, {64});
    stage.Reset();
    for (float v : Render(stage, std::vector<float>(256, 0.0f), loud, {64})) ASSERT_EQ(v, 0.0f) << "L " << L;
  }
}

// Once constructed, a stage processes, switches modes, moves the distance,
// changes the force and resets without a single heap allocation.
TEST(OverdriveStage, ProcessingNeverAllocates) {
  for (int L = 1; L <= 4; ++L) {
    const long beforeConstruction = test::Allocations();
    OverdriveStage stage(kRate, L, 512);
    ASSERT_GT(test::Allocations(), beforeConstruction);  // the counter sees construction
    std::vector<float> buffer = test::UniformNoise(512, 61);
    const long before = test::Allocations();
    for (int b = 0; b < 24; ++b) {
      stage.Process(buffer.data(), static_cast<float>(b % 5), (b % 7) / 6.0f, b % 12, b % 10, 512 - 37 * (b % 3));
      if (b == 11) stage.Reset();
    }
    EXPECT_EQ(test::Allocations(), before) << "L " << L;
  }
}

// While the force stays 0 the stage runs the round trip's equivalent filter
// at the host rate. Against the oversampled round trip (the shortcut turned
// off), on full-scale noise through every oversampling factor and several
// distance modes, the two stay within 1e-6 of full scale (of the signal's
// peak where the filters lift it above full scale): at rest, through
// a force that rises (the rings are rebuilt from the recent input), glides
// back to 0 and rests again, and across a reset. Awkward block sizes move
// every switch to another place in the block.
TEST(OverdriveStage, ForceZeroFilterFollowsTheRoundTrip) {
  struct Step {
    int samples;
    float force;
    bool reset;
  };
  const std::vector<Step> steps = {{3000, 0.0f, false}, {700, 30.0f, false}, {300, 0.0f, false},
                                   {2000, 0.0f, false}, {0, 0.0f, true},     {1500, 0.0f, false},
                                   {100, 5.0f, false},  {0, 0.0f, true},     {1500, 0.0f, false}};
  const std::vector<int> blocks = {64, 3, 512, 17, 1, 200, 511, 4};
  for (int L = 2; L <= 4; ++L) {
    for (const int distanceMode : {OverdriveStage::kDistanceGain, OverdriveStage::kResonantLow,
                                   OverdriveStage::kOctave3High, OverdriveStage::kTiltLow}) {
      OverdriveStage shortcut(kRate, L, 512), roundTrip(kRate, L, 512);
      roundTrip.SetLinearShortcut(false);
      const std::vector<float> in = test::UniformNoise(10000, 71 + static_cast<unsigned>(L));
      size_t pos = 0, block = 0;
      double worst = 0.0, peak = 0.0;
      bool usedShortcut = false;
      for (const Step& step : steps) {
        if (step.reset) {
          shortcut.Reset();
          roundTrip.Reset();
          continue;
        }
        for (int done = 0; done < step.samples;) {
          const int n = std::min(blocks[block++ % blocks.size()], step.samples - done);
          std::vector<float> a(in.begin() + pos, in.begin() + pos + n), b = a;
          shortcut.Process(a.data(), step.force, 0.4f, OverdriveStage::kBright, distanceMode, n);
          roundTrip.Process(b.data(), step.force, 0.4f, OverdriveStage::kBright, distanceMode, n);
          usedShortcut = usedShortcut || shortcut.LinearShortcutActive();
          ASSERT_FALSE(roundTrip.LinearShortcutActive());
          for (int i = 0; i < n; ++i) {
            worst = std::max(worst, std::fabs(static_cast<double>(a[i]) - b[i]));
            peak = std::max(peak, std::fabs(static_cast<double>(b[i])));
          }
          pos = (pos + static_cast<size_t>(n)) % (in.size() - 512);
          done += n;
        }
      }
      EXPECT_TRUE(usedShortcut) << "L " << L;
      // Both round to float; the resonant and shelving modes lift the noise
      // above full scale (peaks near 16), where a float's step is larger.
      EXPECT_LT(worst, 1e-6 * std::max(1.0, peak))
          << "L " << L << " distance mode " << distanceMode << " peak " << peak;
      char text[64];
      std::snprintf(text, sizeof text, "%.3g of peak %.3g", worst, peak);
      RecordProperty("worst_L" + std::to_string(L) + "_mode" + std::to_string(distanceMode), text);
    }
  }
}

// The equivalent filter's taps: their sum is the round trip's gain at 0 Hz
// (the prototype's squared, within 1e-3 of 1), and they are symmetric about
// the round trip's delay of 50/L host samples where that is a whole number.
TEST(OverdriveStage, ForceZeroFilterTaps) {
  for (int L = 2; L <= 4; ++L) {
    OverdriveStage stage(kRate, L, 64);
    const FloatArray& g = stage.LinearTaps();
    ASSERT_EQ(g.size(), 100 / L + 1);
    double sum = 0.0;
    for (int m = 0; m < g.size(); ++m) sum += g[m];
    EXPECT_NEAR(sum, 1.0, 1e-3) << "L " << L;
    if (100 % L == 0) {
      for (int m = 0; m < g.size(); ++m) EXPECT_EQ(g[m], g[g.size() - 1 - m]) << "L " << L << " m " << m;
    }
  }
}

}  // namespace
}  // namespace ovra
