// Parameter handling: delays and tempo sync, what clears the network,
// muting, linking, oversampling, rotation and the editor seam.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "EngineRig.h"
#include "echo/FDNOvra.h"

namespace ovra::test {
namespace {

// Peak of what an echo line still holds for the network to read: its
// newest samples as far back as the tap reader reaches (the delay plus the
// deepest modulation and one sample). Older slots are overwritten before
// they are read and may keep what a clear left for later.
float LinePeak(Engine& engine, int e) {
  const FDNOvra& network = *engine.Network();
  const BufferCircular& line = network.Line(e);
  const int reach = std::min(line.size, network.Delay(e) + static_cast<int>(std::ceil(network.MaxModDepth())) + 2);
  std::vector<float> newest(static_cast<size_t>(reach));
  line.ReadNewest(newest.data(), reach);
  float peak = 0.0f;
  for (float x : newest) peak = std::max(peak, std::fabs(x));
  return peak;
}

float NetworkPeak(Engine& engine) {
  float peak = 0.0f;
  for (int e = 0; e < Engine::kEchoSources; ++e) peak = std::max(peak, LinePeak(engine, e));
  return peak;
}

// Half the echo period in samples, as the network receives it.
struct SyncCase {
  int mode;  // "Tempo Sync" value
  int sampleRate;
  double tempo;
  int delay;
};

class EngineTempoSync : public ::testing::TestWithParam<SyncCase> {};

TEST_P(EngineTempoSync, DelayFollowsTheHostTempo) {
  const SyncCase c = GetParam();
  EngineRig rig(c.sampleRate, 512, c.tempo);
  rig.Set(Src(1, kTempoSync), c.mode);
  EXPECT_EQ(rig.engine.SourceDelay(0), c.delay);
  EXPECT_EQ(rig.engine.Network()->Delay(0), c.delay);
}

INSTANTIATE_TEST_SUITE_P(Divisions, EngineTempoSync,
                         ::testing::Values(SyncCase{4, 44100, 120, 11025},   // "1/4": half a second of echo period
                                           SyncCase{12, 44100, 120, 16537},  // "1/4D"
                                           SyncCase{20, 44100, 120, 7350},   // "1/4T"
                                           SyncCase{4, 48000, 120, 12000}, SyncCase{12, 48000, 120, 18000},
                                           SyncCase{20, 48000, 120, 8000},
                                           SyncCase{4, 44100, 0, 2756},      // no host tempo: the " Delay" (125 ms)
                                           SyncCase{0, 48000, 120, 3000}));  // "Free"

TEST(EngineDelay, ShortDelaysActAsTenMilliseconds) {
  EngineRig rig(48000);
  rig.Set(Src(1, kDelay), 5);
  EXPECT_EQ(rig.engine.SourceDelay(0), 240);
  rig.Set(Src(1, kDelay), 10);
  EXPECT_EQ(rig.engine.SourceDelay(0), 240);
  rig.Set(Src(1, kDelay), 500);
  EXPECT_EQ(rig.engine.SourceDelay(0), 12000);
}

// A change of the master's delay clears its pre-delay only: the direct
// sound waiting in it never comes, the echoes in the network carry on.
TEST(EngineDelay, MasterDelayChangeClearsOnlyThePreDelay) {
  auto run = [](bool change, float& networkBefore, float& networkAfter) {
    EngineRig rig;
    rig.SoloSources({0, 1});
    rig.Set(Src(0, kFeedbackStrength), 100.0);
    rig.Set(Src(0, kFeedbackDamp), 0.0);
    rig.Set(Src(0, kDelay), 300);  // the direct sound is due at 300 ms
    std::vector<float> l, r;
    rig.Run(Impulse(512, 10, 0.5), Impulse(512, 10, 0.5), l, r);
    rig.RunSilence(8, l, r);  // about 100 ms: echoes in flight
    networkBefore = NetworkPeak(rig.engine);
    if (change) rig.Set(Src(0, kDelay), 301);
    networkAfter = NetworkPeak(rig.engine);
    rig.SoloSources({0});      // render the master alone; the network keeps running
    rig.RunSilence(24, l, r);  // past 300 ms
    return PeakAbs(l);
  };
  float before = 0.0f, after = 0.0f;
  EXPECT_GT(run(false, before, after), 1e-2f);  // the direct sound as a yardstick
  EXPECT_LT(run(true, before, after), 1e-6f);
  EXPECT_GT(before, 1e-3f);
  EXPECT_EQ(after, before);
}

// A change of any echo source's delay, even a muted one's, stops every echo.
TEST(EngineDelay, EchoDelayChangeClearsAllEchoes) {
  EngineRig rig;
  rig.Set(Src(0, kFeedbackStrength), 100.0);
  rig.Set(Src(0, kFeedbackDamp), 0.0);
  std::vector<float> l, r;
  rig.Run(ScaledNoise(4 * 512, 0.5), ScaledNoise(4 * 512, 0.5, 2), l, r);
  ASSERT_GT(NetworkPeak(rig.engine), 1e-2f);
  rig.Set(Src(3, kDelay), 60);  // source 3 is muted
  EXPECT_EQ(NetworkPeak(rig.engine), 0.0f);
  rig.RunSilence(40, l, r);
  EXPECT_LT(NetworkPeak(rig.engine), 1e-12f);
  EXPECT_LT(PeakAbs(l, 4 * 512), 1e-6f);
}

// A host tempo change clears the network at the next block when a source is
// synced; with every source free running nothing is cleared.
TEST(EngineDelay, TempoChangeClearsTheNetworkOnlyWhenSynced) {
  for (const bool synced : {false, true}) {
    EngineRig rig(44100, 512, 120.0);
    rig.Set(Src(0, kFeedbackStrength), 100.0);
    rig.Set(Src(0, kFeedbackDamp), 0.0);
    if (synced) rig.Set(Src(2, kTempoSync), 4);  // a muted source on "1/4"
    std::vector<float> l, r;
    rig.Run(ScaledNoise(24 * 512, 0.5), ScaledNoise(24 * 512, 0.5, 2), l, r);  // past the first echoes
    const float before = NetworkPeak(rig.engine);
    ASSERT_GT(before, 1e-2f);
    rig.host.tempo = 121.0;
    rig.RunSilence(1, l, r);
    EXPECT_EQ(rig.engine.LastHostTempo(), 121.0);
    if (synced) {
      EXPECT_LT(NetworkPeak(rig.engine), 1e-12f);
      EXPECT_EQ(rig.engine.SourceDelay(1), 11025 * 120 / 121);
    } else {
      EXPECT_GT(NetworkPeak(rig.engine), 0.1f * before);
    }
  }
}

// A hook that converts one synced source at the new host tempo (here a
// re-link) between the tempo change and the next block must not hide the
// change from the other synced sources.
TEST(EngineDelay, TempoChangeIsNotMaskedByAHookBeforeTheNextBlock) {
  EngineRig rig(44100, 512, 120.0);
  rig.Set(Src(1, kTempoSync), 4);  // "1/4"
  rig.Set(Src(8, kTempoSync), 5);  // "1/8"
  std::vector<float> l, r;
  rig.RunSilence(2, l, r);
  ASSERT_EQ(rig.engine.SourceDelay(7), 5512);
  rig.host.tempo = 60.0;
  rig.Set(Src(1, kLink), 1.0);  // unchanged, but the hook runs
  rig.RunSilence(1, l, r);
  EXPECT_EQ(rig.engine.SourceDelay(0), 22050);
  EXPECT_EQ(rig.engine.SourceDelay(7), 11025);
}

// A restore applies every parameter in one batch with a single network
// clear; the result is the state the hooks one by one would leave, sample
// for sample.
TEST(EngineRestore, OneBatchSoundsLikeEveryHookInTurn) {
  auto run = [](bool batch) {
    EngineRig rig(44100, 256, 120.0);
    std::vector<float> l, r, out;
    rig.Run(ScaledNoise(16 * 256, 0.5), ScaledNoise(16 * 256, 0.5, 2), l, r);  // some state to clear
    // A different preset: delays, tempo divisions, links, oversampling.
    std::array<double, Engine::kParameters> values = rig.host.values;
    values[Src(0, kDelay)] = 120;
    values[Src(1, kDelay)] = 333;
    values[Src(1, kTempoSync)] = 3;
    values[Src(3, kMute)] = 0;
    values[Src(3, kLink)] = 0;
    values[Src(3, kDelay)] = 77;
    values[Src(8, kTempoSync)] = 20;
    values[Src(0, kFeedbackStrength)] = 95;
    values[Src(0, kDistanceMode)] = 3;
    values[kSwirl] = 40;
    values[kOversample] = 2;
    rig.host.values = values;
    if (batch) {
      rig.engine.ParametersRestored(values);
    } else {
      for (int i = 0; i < Engine::kParameters; ++i) rig.engine.ParameterChanged(i);
    }
    rig.Run(ScaledNoise(48 * 256, 0.5, 3), ScaledNoise(48 * 256, 0.5, 4), l, r);
    out = l;
    out.insert(out.end(), r.begin(), r.end());
    return out;
  };
  const std::vector<float> oneByOne = run(false);
  const std::vector<float> batched = run(true);
  ASSERT_GT(PeakAbs(oneByOne, 24 * 256), 1e-3f);
  for (size_t i = 0; i < oneByOne.size(); ++i) ASSERT_EQ(batched[i], oneByOne[i]) << i;
}

// Muting and unmuting restarts a source's rendering from silence; the
// stages of a muted source are left alone while it is muted.
TEST(EngineMute, UnmuteRestartsTheSpreader) {
  EngineRig rig;
  rig.SoloSources({1});
  rig.Set(Src(1, kSpread), 0.9);
  std::vector<float> l, r;
  rig.Run(ScaledNoise(24 * 512, 0.5), ScaledNoise(24 * 512, 0.5, 2), l, r);  // past the first echo
  rig.Set(Src(1, kSpread), 1.0);
  rig.RunSilence(1, l, r);
  ASSERT_NE(rig.engine.Spreader(1).stateL, 0.0f);
  rig.Set(Src(1, kMute), 1.0);
  EXPECT_EQ(rig.engine.Spreader(1).stateL, 0.0f);
  rig.Run(ScaledNoise(2 * 512, 0.5, 5), ScaledNoise(2 * 512, 0.5, 6), l, r);
  EXPECT_EQ(rig.engine.Spreader(1).stateL, 0.0f);  // a muted source is not rendered

  // Unmuted with spread 1: the low-passed left channel holds its cleared
  // state, so the source's left output is exactly minus its right output.
  rig.Set(Src(1, kMute), 0.0);
  rig.RunSilence(1, l, r);
  EXPECT_EQ(rig.engine.Spreader(1).stateL, 0.0f);
}

// The restart is complete: a source unmuted after a pause renders exactly
// like one that was never rendered before, whose binaural filters and
// overdrive stage start empty. (The pause is long enough for the shared DC
// blockers to reach exact zeros, so only the source's own stages can differ.)
TEST(EngineMute, UnmutedSourceRendersFromSilence) {
  auto render = [](bool soundedBefore) {
    EngineRig rig;
    rig.SoloSources(soundedBefore ? std::initializer_list<int>{1} : std::initializer_list<int>{});
    rig.Set(Src(1, kForceOverdrive), 0.5);
    rig.Set(Src(1, kDistanceMode), 1);
    std::vector<float> l, r;
    const auto a = ScaledNoise(60 * 512, 0.5), b = ScaledNoise(60 * 512, 0.5, 2);
    rig.Run({a.begin(), a.begin() + 6 * 512}, {b.begin(), b.begin() + 6 * 512}, l, r);
    rig.Set(Src(1, kMute), 1.0);
    rig.Run({a.begin() + 6 * 512, a.begin() + 54 * 512}, {b.begin() + 6 * 512, b.begin() + 54 * 512}, l, r);
    EXPECT_EQ(PeakAbs(l, 47 * 512), 0.0f);
    rig.Set(Src(1, kMute), 0.0);
    rig.Run({a.begin() + 54 * 512, a.end()}, {b.begin() + 54 * 512, b.end()}, l, r);
    return l;
  };
  const std::vector<float> restarted = render(true);
  const std::vector<float> fresh = render(false);
  ASSERT_GT(PeakAbs(fresh), 1e-2f);
  EXPECT_EQ(restarted, fresh);
}

// Linking: a linked echo source takes its character from the master source,
// an unlinked one from its own parameters.
TEST(EngineLink, MasterCharacterReachesLinkedSourcesOnly) {
  EngineRig rig;
  rig.Set(Src(4, kLink), 0.0);
  rig.Set(Src(0, kModRate), 3.0);
  EXPECT_EQ(rig.engine.Modulation(0).rate, 3.0f);           // source 1, linked
  EXPECT_EQ(rig.engine.Modulation(3).rate, 0.05f);          // source 4, unlinked
  EXPECT_EQ(rig.engine.Network()->Modulation(0).phaseStep,  // and in the network
            static_cast<float>(6.283185307179586 / 44100 * 3.0));

  // A linked source's own values are kept for its unlink; while linked it
  // sounds with the master's, whatever arrives for it.
  const ModulationSettings before = rig.engine.Modulation(4);
  rig.Set(Src(5, kModRate), 7.0);
  EXPECT_EQ(rig.engine.Modulation(4).rate, 3.0f);
  EXPECT_EQ(rig.engine.Network()->Modulation(4).phaseStep, rig.engine.Network()->Modulation(0).phaseStep);
  EXPECT_EQ(rig.engine.Modulation(4).depth, before.depth);
  rig.Set(Src(0, kModDepth), 0.5);
  EXPECT_EQ(rig.engine.Modulation(4).rate, 3.0f);

  // Unlinking switches to the source's own stored values at once.
  rig.Set(Src(5, kLink), 0.0);
  EXPECT_EQ(rig.engine.Modulation(4).rate, 7.0f);
  EXPECT_EQ(rig.engine.Modulation(4).depth, 0.0f);
  rig.Set(Src(5, kLink), 1.0);
  EXPECT_EQ(rig.engine.Modulation(4).rate, 3.0f);
  EXPECT_EQ(rig.engine.Modulation(4).depth, 0.5f);
}

TEST(EngineLink, MasterFeedbackShelfForEveryLinkedSource) {
  EngineRig rig;
  rig.Set(Src(6, kLink), 0.0);
  rig.Set(Src(0, kFeedbackStrength), 100.0);
  rig.Set(Src(0, kFeedbackDamp), 0.0);
  for (int e = 0; e < Engine::kEchoSources; ++e) {
    if (e == 5) continue;
    EXPECT_EQ(rig.engine.ShelfA(e), 0.0f) << e;
    EXPECT_EQ(rig.engine.ShelfB(e), 1.0f) << e;
  }
  EXPECT_NE(rig.engine.ShelfA(5), 0.0f);
  rig.Set(Src(0, kFeedbackStrength), 0.0);
  EXPECT_EQ(rig.engine.ShelfA(0), 1.0f);
  EXPECT_EQ(rig.engine.ShelfB(0), 0.0f);
}

// The master's swell and blur reach the linked sources in single precision.
TEST(EngineLink, MasterSwellAndBlurInSinglePrecision) {
  EngineRig rig;
  rig.Set(Src(0, kSwell), 37.0);
  rig.Set(Src(0, kBlur), 63.0);
  EXPECT_EQ(rig.engine.Gains(0).swellGain, 37.0f * 0.0036787945f);
  EXPECT_EQ(rig.engine.Gains(0).blurGain, 63.0f * 0.008f);
  rig.Set(Src(2, kLink), 0.0);
  rig.Set(Src(2, kSwell), 37.0);
  EXPECT_EQ(rig.engine.Gains(1).swellGain, static_cast<float>(37.0 * 0.01 * 0.36787944117144233));
}

TEST(EngineFilters, CutoffsAreClampedToTheSampleRate) {
  EngineRig rig(32000);
  rig.Set(Src(2, kLink), 0.0);
  rig.Set(Src(2, kHighCut), 20.0);
  EXPECT_EQ(rig.engine.Filters(1).highCutHz, 14560.0f);
  rig.Set(Src(2, kLowCut), 0.02);
  EXPECT_EQ(rig.engine.Filters(1).lowCutHz, 20.0f);
  rig.Set(Src(2, kResonantQ), 0.0);
  EXPECT_FLOAT_EQ(rig.engine.Filters(1).resonantQ, 0.001f);
  rig.Set(Src(2, kResonantQ), 1.0);
  EXPECT_FLOAT_EQ(rig.engine.Filters(1).resonantQ, 100.0f);
}

struct FactorCase {
  int selection, sampleRate, factor;
};

TEST(EngineOversampling, FactorPerRateAndSelection) {
  const FactorCase cases[] = {
      {0, 44100, 4}, {1, 44100, 3},  {2, 44100, 2},  {3, 44100, 1},  {4, 44100, 4}, {7, 48000, 4},
      {1, 48000, 3}, {0, 88200, 2},  {0, 96000, 2},  {1, 96000, 2},  {2, 96000, 2}, {3, 96000, 1},
      {5, 96000, 2}, {0, 176400, 1}, {0, 192000, 1}, {2, 192000, 1}, {0, 22050, 4}, {0, 88199, 3},
  };
  for (const FactorCase& c : cases) {
    EXPECT_EQ(OversamplingFactor(c.selection, c.sampleRate), c.factor)
        << "selection " << c.selection << " at " << c.sampleRate;
  }
  EngineRig rig(96000);
  EXPECT_EQ(rig.engine.OversampleFactor(), 2);
  rig.Set(kOversample, 3);
  EXPECT_EQ(rig.engine.OversampleFactor(), 1);
  rig.Set(kOversample, 6);
  EXPECT_EQ(rig.engine.OversampleFactor(), 2);
  rig.Assemble(44100, 512);
  EXPECT_EQ(rig.engine.OversampleFactor(), 4);
}

TEST(EngineRotation, YawNinetyGivesAQuarterTurnAboutZ) {
  EngineRig rig;
  rig.Set(kYaw, 90.0);
  EXPECT_FLOAT_EQ(rig.engine.RotationAngles()[2], 90.0f * 0.0055555557f * 3.1415927f);
  const std::array<float, 3>& a = rig.engine.RotationAngles();
  const Quaternion q = QuaternionFromEuler(a[0], a[1], a[2]);
  EXPECT_NEAR(q.w, std::sqrt(0.5), 1e-6);
  EXPECT_NEAR(q.x, 0.0, 1e-7);
  EXPECT_NEAR(q.y, 0.0, 1e-7);
  EXPECT_NEAR(q.z, std::sqrt(0.5), 1e-6);
  // Directions are turned by it: a source ahead is heard from the right (+y).
  const Vec3 ahead = RotateVector(q, Vec3{1, 0, 0});
  EXPECT_NEAR(ahead.x, 0.0, 1e-6);
  EXPECT_NEAR(ahead.y, 1.0, 1e-6);
  rig.Set(kPitch, 30.0);
  EXPECT_FLOAT_EQ(rig.engine.RotationAngles()[1], 30.0f * -0.0055555557f * 3.1415927f);
  // The rotation survives reassembly.
  rig.Assemble(48000, 256);
  EXPECT_FLOAT_EQ(rig.engine.RotationAngles()[2], 90.0f * 0.0055555557f * 3.1415927f);
}

TEST(EngineBinaural, ModeSetsRenderingAndInterauralScale) {
  EngineRig rig;
  const struct {
    int mode;
    bool hrtf;
    float itd;
  } cases[] = {{0, true, 1}, {1, true, 0}, {2, true, 10}, {3, false, 1}, {4, false, 0}, {5, false, 10}};
  for (const auto& c : cases) {
    rig.Set(kBinaural, c.mode);
    EXPECT_EQ(rig.engine.HrtfEnabled(), c.hrtf) << c.mode;
    EXPECT_EQ(rig.engine.ItdFactor(), c.itd) << c.mode;
  }
}

}  // namespace
}  // namespace ovra::test
