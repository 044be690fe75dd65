// Parameter-to-setting conversions and what the setting operations store.

#include <gtest/gtest.h>

#include <cmath>

#include "echo/EchoTestSupport.h"
#include "echo/FDNOvra.h"
#include "echo/SettingConversions.h"

namespace ovra {
namespace {

// Two pi in double precision, from which the expected LFO phase steps and swirl angles below are
// formed.
constexpr double kTwoPi = 6.283185307179586;

// The expected delay is half the note or echo period. At 120 bpm a beat spans 24000 samples of 48
// kHz, so "1/4" expects 12000, dotted 1.5 times that (18000) and triplet two thirds (8000).
TEST(EchoConversions, DelayFreeRunningAndTempoSynced) {
  struct Case {
    int tempoSync;
    double tempo;
    int delayMs;
    int sampleRate;
    int32_t expected;
  };
  // At 44.1 kHz the dotted case gives 1.5 * 11025 = 16537.5 and expects 16537, so fractions are
  // dropped.
  const Case cases[] = {
      {0, 120.0, 500, 48000, 12000},  // half of the 500 ms echo period
      {0, 120.0, 5, 48000, 240},      // 10 ms shortest period
      {4, 0.0, 500, 48000, 12000},    // no host tempo: free running
      {4, 120.0, 77, 48000, 12000},   // "1/4": one beat
      {12, 120.0, 77, 48000, 18000},  // "1/4D": dotted
      {20, 120.0, 77, 48000, 8000},   // "1/4T": triplet
      {4, 120.0, 77, 44100, 11025},
      {12, 120.0, 77, 44100, 16537},
      {20, 120.0, 77, 44100, 7350},
      {1, 120.0, 77, 48000, 96000},           // "2/1": eight beats
      {24, 120.0, 77, 48000, 500},            // "1/64T": 1/24 beat
      {8, 100000.0, 77, 44100, 13},           // beat limited to 10 ms: 441 / 32
      {24, 100000.0, 77, 44100, 9},           // the shortest synced delay at 44.1 kHz
      {4, -5.0, 77, 48000, 1440000},          // tempo limited to 1 beat per minute
      {4, std::nan(""), 77, 48000, 1440000},  // so is a tempo that is not a number
  };
  // The failure message prints every input, so a failing row can be found.
  for (const Case& c : cases) {
    EXPECT_EQ(SourceDelaySamples(c.tempoSync, c.tempo, c.delayMs, c.sampleRate), c.expected)
        << "mode " << c.tempoSync << " tempo " << c.tempo << " ms " << c.delayMs << " fs " << c.sampleRate;
  }
}

// Gains of the shelf s[n] = B x[n] - A s[n-1] at 0 Hz and at Nyquist.
double GainAtDc(const ShelfCoefficients& s) { return s.b / (1.0 + s.a); }
// At 0 Hz s[n-1] = s[n], so s (1 + A) = B x. At Nyquist s[n-1] = -s[n], so s (1 - A) = B x.
double GainAtNyquist(const ShelfCoefficients& s) { return s.b / (1.0 - s.a); }

TEST(EchoConversions, FeedbackShelf) {
  // 100 % with no damping must come out exactly as a plain pass: A = 0, B = 1.
  const ShelfCoefficients unity = FeedbackShelf(100.0f, 0.0f, 12000, 48000);
  EXPECT_EQ(unity.a, 0.0f);
  EXPECT_EQ(unity.b, 1.0f);

  // A level of 0 % gives B exactly 0 whatever the damping, so the feedback is silent.
  const ShelfCoefficients silent = FeedbackShelf(0.0f, 60.0f, 12000, 48000);
  EXPECT_EQ(silent.b, 0.0f);

  // With t = 12000 / 48000 = 0.25 s, the gain at 0 Hz is about 4.22. The tolerance is 1e-4
  // relative to that magnitude.
  const ShelfCoefficients loud = FeedbackShelf(150.0f, 0.0f, 12000, 48000);  // t = 0.25 s
  EXPECT_NEAR(GainAtDc(loud), std::pow(10.0, 0.625), 1e-4 * 4.22);
  EXPECT_NEAR(GainAtNyquist(loud), 1.0, 1e-6);

  // Defaults (75 %, 60 dB/s) at D = 3000 samples of 48 kHz: t = 1/16 s.
  const ShelfCoefficients damped = FeedbackShelf(75.0f, 60.0f, 3000, 48000);
  // For t = 1/16 s the shelf loses 25/16 dB at 0 Hz and 60/16 dB at Nyquist.
  EXPECT_NEAR(GainAtDc(damped), std::pow(10.0, -25.0 * 0.05 / 16.0), 1e-6);
  EXPECT_NEAR(GainAtNyquist(damped), std::pow(10.0, -60.0 * 0.05 / 16.0), 1e-6);
}

TEST(EchoConversions, GainsDynamicsFiltersSwirl) {
  // Full swell gives 1/e and full blur 0.8. At 50 % the swell is half its full value.
  const AllpassGains full = AllpassGainsFromParameters(100.0, 100.0);
  EXPECT_EQ(full.swellGain, static_cast<float>(1.0 / std::exp(1.0)));
  EXPECT_EQ(full.blurGain, 0.8f);
  EXPECT_NEAR(AllpassGainsFromParametersSingle(50.0f, 50.0f).swellGain, 0.5 / std::exp(1.0), 1e-7);

  // Attack is given in milliseconds. Bite 1 becomes 10^1 and soft-clip 0.5 becomes 3^0.5.
  const DynamicsSettings d = DynamicsFromParameters(10, 1.0, 0.5);
  EXPECT_EQ(d.attackSeconds, 0.01f);
  EXPECT_EQ(d.biteFactor, 10.0f);
  EXPECT_EQ(d.softclipFactor, static_cast<float>(std::sqrt(3.0)));

  // Cutoffs are held at 20 Hz or above. At 32 kHz, 20 kHz is limited to 14560 Hz, which is 0.455
  // of the sample rate.
  EXPECT_EQ(CutoffFromKilohertz(0.02, 44100), 20.0f);
  EXPECT_EQ(CutoffFromKilohertz(0.0, 44100), 20.0f);
  EXPECT_EQ(CutoffFromKilohertz(20.0, 44100), 20000.0f);
  EXPECT_EQ(CutoffFromKilohertz(20.0, 32000), 14560.0f);
  // The resonance runs from Q 0.001 at 0 to 100 at 1, with about 0.0178 half-way.
  EXPECT_NEAR(ResonanceQFromAmount(0.5), 0.0178, 5e-5);
  EXPECT_FLOAT_EQ(ResonanceQFromAmount(0.0), 0.001f);
  EXPECT_FLOAT_EQ(ResonanceQFromAmount(1.0), 100.0f);

  // The swirl angle is linear in percent, up to 2 pi / 8 at 100 %.
  EXPECT_NEAR(SwirlAngleFromPercent(50.0f), 0.3927, 1e-4);
  EXPECT_EQ(SwirlAngleFromPercent(100.0f), static_cast<float>(kTwoPi / 8.0));
  EXPECT_EQ(SwirlAngleFromPercent(0.0f), 0.0f);
}

// What the setting operations derive and store.
TEST(EchoSettings, ModulationAndDynamicsCoefficients) {
  test::NetworkConfig config;
  auto network = config.Make();

  // Each setting goes to its own source, so each check below reads only the setting applied to
  // that source.
  network->SetModulation(ModulationFromParameters(2.0f, 0.5f, -1.0f), 0);
  network->SetModulation(ModulationFromParameters(2.0f, 0.5f, 1.0f), 1);
  network->SetModulation(ModulationFromParameters(2.0f, 0.5f, 0.0f), 2);
  // At a rate of 2 with shift -1, the step is that of 1 Hz at 48 kHz. With shift +1 it is that of
  // 2 Hz.
  EXPECT_EQ(network->Modulation(0).phaseStep, static_cast<float>(kTwoPi / 48000.0));
  EXPECT_EQ(network->Modulation(1).phaseStep, static_cast<float>(2.0 * kTwoPi / 48000.0));
  EXPECT_EQ(network->Modulation(0).windowOffset, 0.0f);
  EXPECT_EQ(network->Modulation(1).windowOffset, 0.5f);
  EXPECT_EQ(network->Modulation(1).dryWeight, 0.0f);
  EXPECT_EQ(network->Modulation(2).dryWeight, 1.0f);
  EXPECT_EQ(network->Modulation(2).shiftAmount, 0.0f);
  // Depth 0.5 targets 1200 samples, which is 25 ms at 48 kHz.
  EXPECT_EQ(network->Modulation(2).depthTarget, 1200.0f);  // 50 ms at depth 1

  // c is the per-sample coefficient that falls by a factor of 1000 over 480 samples, which is 10
  // ms at 48 kHz.
  const float c = static_cast<float>(1.0 - std::pow(10.0, -3.0 / (48000.0 * 0.01)));
  struct Case {
    double bite;
    float attack;
    float makeup;
  };
  // Bite 1 divides the attack coefficient and the makeup by 10. Bite -1 multiplies the attack
  // coefficient by 10, capped at 1, and keeps makeup 1.
  const Case cases[] = {{0.0, c, 1.0f}, {1.0, c / 10.0f, 0.1f}, {-1.0, std::min(10.0f * c, 1.0f), 1.0f}};
  for (const Case& k : cases) {
    network->SetDynamics(DynamicsFromParameters(10, k.bite, 1.0), 3);
    const DynamicsCoefficients& d = network->Dynamics(3);
    EXPECT_FLOAT_EQ(d.envCoef, c);
    EXPECT_FLOAT_EQ(d.releaseCoef, c);
    EXPECT_FLOAT_EQ(d.attackCoef, k.attack) << k.bite;
    EXPECT_FLOAT_EQ(d.makeup, k.makeup) << k.bite;
    // The level values come from the soft-clip setting of 1.0 (3^1), so they do not change with
    // bite.
    EXPECT_EQ(d.level, 3.0f);
    EXPECT_EQ(d.level3, 27.0f);
    EXPECT_FLOAT_EQ(d.invLevel, 1.0f / 3.0f);
  }

  network->SetAllpassGains(AllpassGainsFromParameters(100.0, 50.0), 4);
  for (int l = 0; l < 3; ++l) {
    // Every one of the three allpass levels gets the swell gain on its outer stage and the blur
    // gain on its inner stage.
    EXPECT_EQ(network->Allpass(4, l).gain, static_cast<float>(1.0 / std::exp(1.0)));
    EXPECT_EQ(network->Allpass(4, l).inner->gain, 0.4f);
  }

  // The shelf coefficients are stored exactly as given.
  network->SetFeedbackShelf(0.25f, 0.5f, 5);
  EXPECT_EQ(network->ShelfA(5), 0.25f);
  EXPECT_EQ(network->ShelfB(5), 0.5f);
}

}  // namespace
}  // namespace ovra
