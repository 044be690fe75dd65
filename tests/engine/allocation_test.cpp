// Allocation failures: graph assembly that fails part-way leaves no partial
// graph and a silent wet signal; a tempo-synced echo line that cannot grow
// keeps its previous delay and line. The heap hooks of this test program
// fail allocations on demand.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <iterator>
#include <new>
#include <vector>

#include "EngineRig.h"
#include "echo/FDNOvra.h"
#include "plugin/Ovra.h"
#include "plugin/Parameters.h"
#include "support/AllocationHooks.h"

namespace ovra::test {
namespace {

// The allocation number k of an assembly fails, for allocations spread over
// the whole assembly (first and last included): the engine reports the
// failure, keeps no graph, renders silence and accepts parameter changes and
// resets; a later assembly succeeds.
TEST(EngineAllocationFailure, PartialAssemblyIsTornDownAndTheWetSignalIsSilent) {
  EngineRig rig(44100, 256);
  AllocationFailureGuard disarm;
  ResetAllocations();
  ASSERT_TRUE(rig.engine.Assemble(44100, 256));  // the count of a repeated assembly
  const long total = Allocations();
  ASSERT_GT(total, 10);
  std::vector<long> points;
  for (long k = 0; k < 12; ++k) points.push_back(k);
  for (long k = 1; k <= 24; ++k) points.push_back(total * k / 25);
  for (long k = total - 6; k < total; ++k) points.push_back(k);

  const auto input = ScaledNoise(4 * 256, 0.5);
  for (const long k : points) {
    FailAllocationAfter(k);
    bool assembled = true;
    EXPECT_NO_THROW(assembled = rig.engine.Assemble(44100, 256)) << "failing allocation " << k;
    DisarmAllocationFailures();
    EXPECT_FALSE(assembled) << "failing allocation " << k;
    EXPECT_FALSE(rig.engine.HasGraph());
    rig.blockSize = 256;
    rig.engine.ResetChain(1234.0);
    rig.Set(Src(1, kDelay), 200);
    rig.Set(kOversample, static_cast<double>(k % 4));
    rig.Set(kYaw, 45.0);
    rig.Set(Src(0, kMute), 0.0);
    std::vector<float> l(4 * 256, 1.0f), r(4 * 256, 1.0f);
    rig.Run(input, input, l, r);
    EXPECT_EQ(PeakAbs(l), 0.0f) << "failing allocation " << k;
    EXPECT_EQ(PeakAbs(r), 0.0f) << "failing allocation " << k;
    rig.Set(kOversample, 0.0);  // the stage count of an assembly depends on it
  }
  ASSERT_TRUE(rig.engine.Assemble(44100, 256));
  std::vector<float> l, r;
  rig.Run(ScaledNoise(16 * 256, 0.5), ScaledNoise(16 * 256, 0.5, 2), l, r);
  EXPECT_GT(PeakAbs(l), 1e-2f);
}

// At 1 beat per minute a "2/1D" echo line wants 64 MB; refused, the source
// keeps its delay and line, and blocks keep coming.
TEST(EngineAllocationFailure, TempoSyncedLineThatCannotGrowKeepsItsDelay) {
  EngineRig rig(44100, 512, 120.0);
  AllocationFailureGuard disarm;
  rig.Set(Src(0, kFeedbackStrength), 100.0);
  rig.Set(Src(0, kFeedbackDamp), 0.0);
  rig.Set(Src(1, kTempoSync), 9);  // "2/1D": 12 beats
  ASSERT_EQ(rig.engine.SourceDelay(0), 132300);
  std::vector<float> l, r;
  rig.Run(ScaledNoise(8 * 512, 0.5), ScaledNoise(8 * 512, 0.5, 2), l, r);

  FailLargeAllocations(std::size_t{16} << 20);
  rig.host.tempo = 1.0;
  EXPECT_NO_THROW(rig.Run(ScaledNoise(64 * 512, 0.5, 3), ScaledNoise(64 * 512, 0.5, 4), l, r));
  DisarmAllocationFailures();
  EXPECT_TRUE(rig.engine.HasGraph());
  EXPECT_EQ(rig.engine.SourceDelay(0), 132300);
  EXPECT_EQ(rig.engine.Network()->Delay(0), 132300);
  for (size_t i = 0; i < l.size(); ++i) ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i]));
  EXPECT_GT(PeakAbs(l, 32 * 512), 1e-2f);  // the free-running sources still echo

  // With memory to spare the tempo takes effect.
  rig.host.tempo = 60.0;
  rig.RunSilence(1, l, r);
  EXPECT_EQ(rig.engine.SourceDelay(0), 264600);
  EXPECT_EQ(rig.engine.Network()->Delay(0), 264600);
}

// An "Oversample Factor" change prepared on another thread is applied
// without a single allocation: the prepared stages are swapped in and the
// old ones freed later, away from the processing thread.
TEST(EngineAllocationFailure, PreparedOversamplingChangeAllocatesNothing) {
  EngineRig rig(48000, 256);
  AllocationFailureGuard guard;
  const std::vector<double> inL = ScaledNoise(4 * 256, 0.5), inR = ScaledNoise(4 * 256, 0.5, 2);
  std::vector<float> l, r;
  rig.Run(inL, inR, l, r);  // sizes the outputs
  rig.engine.PrepareOversampling(1);
  rig.host.values[kOversample] = 1;
  FailLargeAllocations(0);  // any allocation fails
  rig.engine.ParameterChanged(kOversample, 1.0);
  rig.Run(inL, inR, l, r);
  DisarmAllocationFailures();
  EXPECT_EQ(rig.engine.OversampleFactor(), 3);
  rig.engine.CollectRetired();
  for (size_t i = 0; i < l.size(); ++i) ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i]));
}

// Delay changes whose rings were prepared away from the processing thread
// (one source's delay, a tempo sync, a whole restored set) are applied as
// one batch without a single allocation, and sound exactly like the same
// hooks run one by one without preparation.
TEST(EngineAllocationFailure, PreparedDelayChangesAllocateNothingAndSoundTheSame) {
  struct Change {
    int index;
    double value;
  };
  struct Case {
    const char* name;
    std::vector<Change> changes;
  };
  const Case cases[] = {
      {"one delay grows", {{Src(1, kDelay), 900}}},
      {"one delay shrinks", {{Src(8, kDelay), 5}}},
      {"tempo sync", {{Src(3, kTempoSync), 9}}},
      {"restored set",
       {{Src(1, kDelay), 700},
        {Src(2, kDelay), 20},
        {Src(4, kTempoSync), 2},
        {Src(5, kDelay), 1000},
        {Src(0, kDelay), 400},
        {Src(6, kLink), 1},
        {Src(8, kDelay), 333}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineRig prepared(48000, 256, 120.0), plain(48000, 256, 120.0);
    const std::vector<double> inL = ScaledNoise(8 * 256, 0.5), inR = ScaledNoise(8 * 256, 0.5, 2);
    std::vector<float> l, r, pl, pr;
    prepared.Run(inL, inR, l, r);
    plain.Run(inL, inR, pl, pr);
    for (const Change& change : c.changes) {
      prepared.host.values[change.index] = change.value;
      plain.Set(change.index, change.value);
    }
    prepared.engine.PrepareDelays();
    {
      AllocationFailureGuard guard;
      FailLargeAllocations(0);  // any allocation fails
      const long before = Allocations();
      prepared.engine.BeginChanges();
      for (const Change& change : c.changes) prepared.engine.ParameterChanged(change.index);
      prepared.engine.EndChanges();
      EXPECT_EQ(Allocations(), before);
    }
    for (int e = 0; e < Engine::kEchoSources; ++e) {
      EXPECT_EQ(prepared.engine.Network()->Delay(e), plain.engine.Network()->Delay(e)) << e;
    }
    prepared.Run(inL, inR, l, r);
    plain.Run(inL, inR, pl, pr);
    EXPECT_EQ(l, pl);
    EXPECT_EQ(r, pr);
    prepared.engine.CollectRetired();
  }
}

// The store may move on while rings are prepared: a batch that finds rings
// prepared for an earlier value takes them as they are, without allocating,
// and the newer value, prepared in turn, follows with the next batch. Only
// tempo-synced lines longer than the longest "Delay" need rings at all: at
// 120 BPM, one bar (mode 1) and half a bar (mode 2) are both longer.
TEST(EngineAllocationFailure, RingsPreparedForAnEarlierValueServeUntilTheNewerOnes) {
  EngineRig rig(48000, 256, 120.0);
  const std::vector<double> inL = ScaledNoise(4 * 256, 0.5), inR = ScaledNoise(4 * 256, 0.5, 2);
  std::vector<float> l, r;
  rig.Run(inL, inR, l, r);
  const int sync = Src(2, kTempoSync);
  auto batch = [&](double value) {
    AllocationFailureGuard guard;
    FailLargeAllocations(0);  // any allocation fails
    const long before = Allocations();
    rig.engine.BeginChanges(true);
    rig.engine.ParameterChanged(sync, value);
    rig.engine.EndChanges();
    EXPECT_EQ(Allocations(), before);
  };
  rig.host.values[sync] = 1;
  rig.engine.PrepareDelays();
  rig.host.values[sync] = 2;  // moved on before the batch
  batch(2);
  const int32_t earlier = rig.engine.Network()->Delay(1);
  rig.engine.PrepareDelays();
  batch(2);
  // Where the same changes lead without any preparation.
  EngineRig plain(48000, 256, 120.0);
  plain.Run(inL, inR, l, r);
  plain.Set(sync, 1);
  EXPECT_EQ(earlier, plain.engine.Network()->Delay(1));
  EXPECT_GT(earlier, LongestFreeDelay(48000));
  plain.Set(sync, 2);
  EXPECT_EQ(rig.engine.Network()->Delay(1), plain.engine.Network()->Delay(1));
  EXPECT_NE(earlier, plain.engine.Network()->Delay(1));
  EXPECT_GT(plain.engine.Network()->Delay(1), LongestFreeDelay(48000));
  rig.Run(inL, inR, l, r);
  for (size_t i = 0; i < l.size(); ++i) ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i]));
  rig.engine.CollectRetired();
}

// A host that hands parameter changes over with the audio (events inside a
// process call, control ports read at the start of a run) reaches the
// instance on the audio thread. Nothing there may allocate, and every change
// sounds from the next block exactly like the same change made from another
// thread at that moment: an echo line's "Delay" anywhere in its range (the
// lines are built for the longest) and "Oversample Factor" (the stages of
// every factor are built at activation) as well as the rest. The deferred
// part that follows (the editor's refresh) changes nothing of the sound.
TEST(AudioThreadChanges, AllocateNothingAndSoundAtTheirBlock) {
  constexpr int kBlock = 256;
  struct Instance {
    Ovra plugin;
    std::vector<float> left = std::vector<float>(kBlock), right = std::vector<float>(kBlock);
    std::vector<float> heardLeft;
    explicit Instance(double rate) {
      plugin.HostSetSampleRate(rate);
      plugin.HostSetBlockSize(kBlock);
      plugin.HostSetPlainValue(SourceParamIndex(1, kSourceLink), 0.0);
      plugin.HostSetActive(true);
      heardLeft.reserve(64 * kBlock);
    }
    // Keeps what it heard without allocating while it runs.
    void Run(const std::vector<float>& input, int from, int blocks) {
      for (int b = from; b < from + blocks; ++b) {
        float* in = const_cast<float*>(input.data()) + b * kBlock;
        float* ins[2] = {in, in};
        float* outs[2] = {left.data(), right.data()};
        plugin.HostProcessFloat(ins, outs, kBlock);
        heardLeft.insert(heardLeft.end(), left.begin(), left.end());
      }
    }
  };
  const std::vector<double> noise = ScaledNoise(64 * kBlock, 0.5);
  const std::vector<float> input(noise.begin(), noise.end());
  const int delay = SourceParamIndex(1, kSourceDelay);
  const int otherDelay = SourceParamIndex(8, kSourceDelay);

  // From the shortest to the longest "Delay", at the lowest and the highest
  // common rate; each step also moves the oversampling and the gain.
  const double delays[] = {1000.0, 11.0, 37.0, 999.0, 500.0, 5.0};
  for (double rate : {44100.0, 192000.0}) {
    SCOPED_TRACE(rate);
    Instance fromAudio(rate), fromMain(rate), withoutDelays(rate);
    int block = 0;
    for (Instance* i : {&fromAudio, &fromMain, &withoutDelays}) i->Run(input, block, 4);
    block += 4;
    for (size_t k = 0; k < std::size(delays); ++k) {
      SCOPED_TRACE(delays[k]);
      const double oversample = static_cast<double>(k % 4);
      const double gain = -1.0 - static_cast<double>(k);
      ResetAllocations();
      EXPECT_TRUE(fromAudio.plugin.HostSetPlainValueFromAudio(delay, delays[k]));
      EXPECT_TRUE(fromAudio.plugin.HostSetPlainValueFromAudio(otherDelay, 1005.0 - delays[k]));
      fromAudio.plugin.HostSetPlainValueFromAudio(kOversampleFactor, oversample);
      EXPECT_TRUE(fromAudio.plugin.HostSetPlainValueFromAudio(kGain, gain));
      EXPECT_FALSE(fromAudio.plugin.HostSetPlainValueFromAudio(kGain, gain));  // unchanged
      fromAudio.Run(input, block, 5);
      EXPECT_EQ(Allocations(), 0);
      // The store holds the new value at once.
      EXPECT_EQ(fromAudio.plugin.GetParam(delay)->Value(), delays[k]);

      fromMain.plugin.HostSetPlainValue(delay, delays[k]);
      fromMain.plugin.HostSetPlainValue(otherDelay, 1005.0 - delays[k]);
      fromMain.plugin.HostSetPlainValue(kOversampleFactor, oversample);
      fromMain.plugin.HostSetPlainValue(kGain, gain);
      withoutDelays.plugin.HostSetPlainValue(kOversampleFactor, oversample);
      withoutDelays.plugin.HostSetPlainValue(kGain, gain);
      fromMain.Run(input, block, 5);
      withoutDelays.Run(input, block, 5);
      block += 5;
      ASSERT_EQ(fromAudio.heardLeft, fromMain.heardLeft);

      fromAudio.plugin.HostRunDeferredChanges();
      EXPECT_FALSE(fromAudio.plugin.HasDeferredChanges());
    }
    ResetAllocations();
    // Long enough for the first echo of the shortest delay.
    fromAudio.Run(input, block, 12);
    EXPECT_EQ(Allocations(), 0);
    fromMain.Run(input, block, 12);
    withoutDelays.Run(input, block, 12);
    EXPECT_EQ(fromAudio.heardLeft, fromMain.heardLeft);
    // The delays sounded.
    EXPECT_NE(fromAudio.heardLeft, withoutDelays.heardLeft);
  }
}

}  // namespace
}  // namespace ovra::test
