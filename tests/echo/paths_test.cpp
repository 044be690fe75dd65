// The four-sample SSE loop against the one-sample reference loop on random
// settings and signals, fed in awkward block lengths.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "echo/EchoTestSupport.h"
#include "echo/FDNOvra.h"
#include "echo/SettingConversions.h"

namespace ovra {
namespace {

using test::NetworkConfig;

class Random {
 public:
  explicit Random(uint32_t seed) : engine(seed) {}
  // Uniform in [lo, hi], portable (no library distribution).
  double Uniform(double lo, double hi) { return lo + (hi - lo) * (static_cast<double>(engine()) / 4294967295.0); }
  int Int(int lo, int hi) { return lo + static_cast<int>(engine() % static_cast<uint32_t>(hi - lo + 1)); }
  // Mostly uniform, sometimes one of the range's ends or its middle.
  double Edgy(double lo, double mid, double hi) {
    switch (engine() % 8) {
      case 0:
        return lo;
      case 1:
        return mid;
      case 2:
        return hi;
      default:
        return Uniform(lo, hi);
    }
  }

 private:
  std::mt19937 engine;
};

struct SourceSettings {
  int32_t delay;
  ShelfCoefficients shelf;
  ModulationSettings modulation;
  DynamicsSettings dynamics;
  FilterSettings filters;
  AllpassGains gains;
};

SourceSettings RandomSource(Random& random, int sampleRate) {
  SourceSettings s;
  s.delay = random.Int(0, 3) == 0 ? random.Int(4, 80) : random.Int(80, 1500);
  s.shelf = FeedbackShelf(static_cast<float>(random.Edgy(0, 100, 150)), static_cast<float>(random.Edgy(0, 60, 240)),
                          s.delay, sampleRate);
  s.modulation =
      ModulationFromParameters(static_cast<float>(random.Edgy(0, 0.05, 10)), static_cast<float>(random.Edgy(0, 0.5, 1)),
                               static_cast<float>(random.Edgy(-1, 0, 1)));
  s.dynamics = DynamicsFromParameters(random.Int(1, 250), random.Edgy(-1, 0, 1), random.Edgy(0, 0.5, 1));
  s.filters.lowCutHz = CutoffFromKilohertz(random.Edgy(0.02, 1, 10), sampleRate);
  s.filters.highCutHz = CutoffFromKilohertz(random.Edgy(0.02, 16, 20), sampleRate);
  s.filters.resonantHz = CutoffFromKilohertz(random.Edgy(0.02, 2, 10), sampleRate);
  s.filters.resonantQ = ResonanceQFromAmount(random.Edgy(0, 0.5, 1));
  s.gains = AllpassGainsFromParameters(random.Edgy(0, 50, 100), random.Edgy(0, 50, 100));
  return s;
}

NetworkConfig RandomConfig(Random& random) {
  NetworkConfig config;
  config.sampleRate = random.Int(0, 1) ? 48000 : 44100;
  config.blockSize = 512;
  config.swirlAngle = SwirlAngleFromPercent(static_cast<float>(random.Edgy(0, 50, 100)));
  for (int i = 0; i < 8; ++i) {
    const SourceSettings s = RandomSource(random, config.sampleRate);
    config.delays[i] = s.delay;
    config.shelfA[i] = s.shelf.a;
    config.shelfB[i] = s.shelf.b;
    config.modulation[i] = s.modulation;
    config.dynamics[i] = s.dynamics;
    config.filters[i] = s.filters;
    config.gains[i] = s.gains;
  }
  return config;
}

void ApplySource(FDNOvra& network, const SourceSettings& s, int i) {
  network.SetDelay(s.delay, i);
  network.SetFeedbackShelf(s.shelf.a, s.shelf.b, i);
  network.SetModulation(s.modulation, i);
  network.SetAllpassGains(s.gains, i);
  network.SetDynamics(s.dynamics, i);
  network.SetFilters(s.filters, i);
}

// Noise with silent stretches and loud bursts that reach the clipper.
std::vector<float> RandomSignal(Random& random, int length) {
  std::vector<float> signal(static_cast<size_t>(length));
  double level = 1.0;
  for (int n = 0; n < length; ++n) {
    if (n % 700 == 0) level = random.Edgy(0.0, 1.0, 16.0);
    signal[static_cast<size_t>(n)] = static_cast<float>(level * random.Uniform(-1.0, 1.0));
  }
  return signal;
}

// Block lengths 0 ... 16, 31, 64, 511 and the full 512, in turn.
const std::vector<int>& Chunks() {
  static const std::vector<int> chunks = [] {
    std::vector<int> c;
    for (int n = 0; n <= 16; ++n) c.push_back(n);
    for (int n : {31, 64, 511, 512, 3, 5}) c.push_back(n);
    return c;
  }();
  return chunks;
}

struct Trace {
  std::vector<float> sum;
  std::array<std::vector<float>, 8> sources;
};

// Runs both networks over the same chunks, changing every source's settings
// once half-way.
void RunBoth(FDNOvra& a, FDNOvra& b, const std::vector<float>& left, const std::vector<float>& right,
             const std::vector<SourceSettings>& changes, Trace& ta, Trace& tb) {
  const int total = static_cast<int>(left.size());
  std::vector<float> outA(512), outB(512), newest(512);
  bool changed = false;
  size_t chunk = 0;
  for (int start = 0; start < total;) {
    const int count = std::min(Chunks()[chunk++ % Chunks().size()], total - start);
    if (!changed && start >= total / 2) {
      for (int i = 0; i < 8; ++i) {
        ApplySource(a, changes[static_cast<size_t>(i)], i);
        ApplySource(b, changes[static_cast<size_t>(i)], i);
      }
      changed = true;
    }
    a.ProcessStereo(left.data() + start, right.data() + start, outA.data(), count);
    b.ProcessStereo(left.data() + start, right.data() + start, outB.data(), count);
    ta.sum.insert(ta.sum.end(), outA.begin(), outA.begin() + count);
    tb.sum.insert(tb.sum.end(), outB.begin(), outB.begin() + count);
    for (int i = 0; i < 8; ++i) {
      a.Line(i).ReadNewest(newest.data(), count);
      ta.sources[i].insert(ta.sources[i].end(), newest.begin(), newest.begin() + count);
      b.Line(i).ReadNewest(newest.data(), count);
      tb.sources[i].insert(tb.sources[i].end(), newest.begin(), newest.begin() + count);
    }
    start += count;
  }
}

void ExpectSameState(const FDNOvra& a, const FDNOvra& b) {
  for (int i = 0; i < 8; ++i) {
    const ModulationState& ma = a.Modulation(i);
    const ModulationState& mb = b.Modulation(i);
    EXPECT_EQ(ma.phase, mb.phase) << i;
    EXPECT_EQ(ma.depthCurrent, mb.depthCurrent) << i;
    for (int k = 0; k < 4; ++k) EXPECT_EQ(ma.tapState[k], mb.tapState[k]) << i;
    EXPECT_EQ(a.LowCut(i).y1, b.LowCut(i).y1) << i;
    EXPECT_EQ(a.HighCut(i).x2, b.HighCut(i).x2) << i;
    EXPECT_EQ(a.Resonant(i).y2, b.Resonant(i).y2) << i;
    EXPECT_EQ(a.Line(i).writeIndex, b.Line(i).writeIndex) << i;
    EXPECT_EQ(a.LineReadIndex(i), b.LineReadIndex(i)) << i;
    EXPECT_EQ(a.InputReadIndex(i), b.InputReadIndex(i)) << i;
    EXPECT_TRUE(std::equal(a.Line(i).data.begin(), a.Line(i).data.end(), b.Line(i).data.begin())) << i;
  }
  EXPECT_EQ(a.InputLine(0).writeIndex, b.InputLine(0).writeIndex);
}

// Runs the reference and the exact four-sample loop over the same signal and
// setting changes; every sample of the sum and of each source, and the final
// state, must agree bit for bit.
void ExpectExactPathEqualsReference(const NetworkConfig& config, const std::vector<SourceSettings>& changes,
                                    const std::vector<float>& left, const std::vector<float>& right, uint32_t seed) {
  auto reference = config.Make(EchoProcessingPath::OneSample);
  auto vector = config.Make(EchoProcessingPath::FourSampleExact);
  Trace ta, tb;
  RunBoth(*reference, *vector, left, right, changes, ta, tb);
  for (size_t n = 0; n < ta.sum.size(); ++n) ASSERT_EQ(ta.sum[n], tb.sum[n]) << "seed " << seed << " n " << n;
  for (int i = 0; i < 8; ++i) {
    for (size_t n = 0; n < ta.sources[i].size(); ++n) {
      ASSERT_EQ(ta.sources[i][n], tb.sources[i][n]) << "seed " << seed << " source " << i << " n " << n;
    }
  }
  ExpectSameState(*reference, *vector);
}

constexpr int kSeeds = 6;
constexpr int kLength = 9000;

// With exact divisions the four-sample loop performs the same operations in
// the same order as the reference, so every sample and every state agrees
// bit for bit.
TEST(EchoPaths, FourSampleLoopEqualsReferenceExactly) {
  for (uint32_t seed = 1; seed <= kSeeds; ++seed) {
    Random random(seed);
    const NetworkConfig config = RandomConfig(random);
    std::vector<SourceSettings> changes;
    for (int i = 0; i < 8; ++i) changes.push_back(RandomSource(random, config.sampleRate));
    const auto left = RandomSignal(random, kLength);
    const auto right = RandomSignal(random, kLength);

    ExpectExactPathEqualsReference(config, changes, left, right, seed);
  }
}

// Sources without modulation or pitch shift read their taps directly; the
// shortcut must give the reference's samples exactly, also for sources
// whose modulation is switched off or on between blocks.
TEST(EchoPaths, UnmodulatedSourcesEqualReferenceExactly) {
  for (uint32_t seed = 21; seed < 21 + kSeeds; ++seed) {
    Random random(seed);
    NetworkConfig config = RandomConfig(random);
    for (int i = 0; i < 8; i += 2) config.modulation[i] = ModulationSettings{};
    std::vector<SourceSettings> changes;
    for (int i = 0; i < 8; ++i) {
      changes.push_back(RandomSource(random, config.sampleRate));
      // Even sources start unmodulated and get modulation; odd ones lose it.
      if (i % 2 == 1) changes.back().modulation = ModulationSettings{};
    }
    const auto left = RandomSignal(random, kLength);
    const auto right = RandomSignal(random, kLength);

    ExpectExactPathEqualsReference(config, changes, left, right, seed);
  }
}

// The shipping four-sample loop uses reciprocal estimates (relative error
// below 1.5 * 2^-12 = 3.7e-4) in the tap interpolators and the soft clipper.
// Each pass around a loop adds that rounding again (short delays pass their
// loop hundreds of times in this run), damped by the feedback, so the
// tolerance is 1e-2 of the source's peak (measured worst: 3.3e-3).
TEST(EchoPaths, FourSampleLoopFollowsReference) {
  for (uint32_t seed = 11; seed < 11 + kSeeds; ++seed) {
    Random random(seed);
    const NetworkConfig config = RandomConfig(random);
    std::vector<SourceSettings> changes;
    for (int i = 0; i < 8; ++i) changes.push_back(RandomSource(random, config.sampleRate));
    const auto left = RandomSignal(random, kLength);
    const auto right = RandomSignal(random, kLength);

    auto reference = config.Make(EchoProcessingPath::OneSample);
    auto vector = config.Make(EchoProcessingPath::FourSample);
    Trace ta, tb;
    RunBoth(*reference, *vector, left, right, changes, ta, tb);
    for (int i = 0; i < 8; ++i) {
      double peak = 0.0, worst = 0.0;
      for (size_t n = 0; n < ta.sources[i].size(); ++n) {
        peak = std::max(peak, static_cast<double>(std::fabs(ta.sources[i][n])));
        worst = std::max(worst, static_cast<double>(std::fabs(ta.sources[i][n] - tb.sources[i][n])));
      }
      EXPECT_LE(worst, 1e-2 * peak + 1e-7) << "seed " << seed << " source " << i << " peak " << peak;
    }
  }
}

// The four-sample loops built for AVX and the plain SSE build run the same
// operations, so with estimates or exact divisions alike they give the same
// bits (the sign of zeros included) and leave the same state.
TEST(EchoPaths, AvxBuildEqualsPlainBuildExactly) {
  for (const EchoProcessingPath path : {EchoProcessingPath::FourSample, EchoProcessingPath::FourSampleExact}) {
    for (uint32_t seed = 81; seed < 81 + kSeeds; ++seed) {
      Random random(seed);
      const NetworkConfig config = RandomConfig(random);
      std::vector<SourceSettings> changes;
      for (int i = 0; i < 8; ++i) changes.push_back(RandomSource(random, config.sampleRate));
      const auto left = RandomSignal(random, kLength);
      const auto right = RandomSignal(random, kLength);

      auto plain = config.Make(path);
      auto avx = config.Make(path);
      plain->UseAvxEncoding(false);
      if (!avx->UseAvxEncoding(true)) GTEST_SKIP() << "no AVX on this processor";
      Trace ta, tb;
      RunBoth(*plain, *avx, left, right, changes, ta, tb);
      ASSERT_EQ(0, std::memcmp(ta.sum.data(), tb.sum.data(), sizeof(float) * ta.sum.size())) << "seed " << seed;
      for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(0, std::memcmp(ta.sources[i].data(), tb.sources[i].data(), sizeof(float) * ta.sources[i].size()))
            << "seed " << seed << " source " << i;
      }
      ExpectSameState(*plain, *avx);
    }
  }
}

// A delay below 4 samples makes the four-sample grouping unsafe; such
// blocks run the reference loop.
TEST(EchoPaths, ShortDelaysFallBackToReference) {
  Random random(77);
  NetworkConfig config = RandomConfig(random);
  config.delays[3] = 3;
  config.delays[6] = 1;
  const auto left = RandomSignal(random, 3000);
  const auto right = RandomSignal(random, 3000);
  const std::vector<SourceSettings> changes = [&] {
    std::vector<SourceSettings> c;
    for (int i = 0; i < 8; ++i) {
      c.push_back(RandomSource(random, config.sampleRate));
      c.back().delay = i == 2 ? 2 : c.back().delay;
    }
    return c;
  }();
  auto reference = config.Make(EchoProcessingPath::OneSample);
  auto vector = config.Make(EchoProcessingPath::FourSample);
  Trace ta, tb;
  RunBoth(*reference, *vector, left, right, changes, ta, tb);
  for (size_t n = 0; n < ta.sum.size(); ++n) ASSERT_EQ(ta.sum[n], tb.sum[n]) << n;
  ExpectSameState(*reference, *vector);
}

// Bit patterns, so that even the sign of a zero must agree.
uint32_t Bits(float x) {
  uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

void ExpectSameAllpassRings(const FDNOvra& a, const FDNOvra& b, const char* when) {
  for (int i = 0; i < 8; ++i) {
    for (int l = 0; l < FDNOvra::kAllpasses; ++l) {
      const IIRFilterAllpassNested* la = &a.Allpass(i, l);
      const IIRFilterAllpassNested* lb = &b.Allpass(i, l);
      for (; la != nullptr && lb != nullptr; la = la->inner.get(), lb = lb->inner.get()) {
        ASSERT_EQ(la->outputHistory.writeIndex, lb->outputHistory.writeIndex) << when << " source " << i;
        ASSERT_EQ(la->inputHistory.writeIndex, lb->inputHistory.writeIndex) << when << " source " << i;
        for (int n = 0; n < la->outputHistory.size; ++n) {
          ASSERT_EQ(Bits(la->outputHistory.data[n]), Bits(lb->outputHistory.data[n])) << when << " Y " << i << " " << n;
          ASSERT_EQ(Bits(la->inputHistory.data[n]), Bits(lb->inputHistory.data[n])) << when << " X " << i << " " << n;
        }
      }
      ASSERT_TRUE(la == nullptr && lb == nullptr);
    }
  }
}

// Sources whose allpass gains are all 0 run their diffusion as one delay.
// Against the reference, which always runs the allpasses, every sample and
// every allpass ring must agree bit for bit through the bypass's whole
// life: entered at the start, left for a gain change and entered again,
// left for a delay change (while the rings are growing), across a rewind of
// the ring positions and a reset, and rebuilt into the rings at the end.
TEST(EchoPaths, DiffusionBypassEqualsRunningTheAllpasses) {
  for (uint32_t seed = 41; seed < 41 + 3; ++seed) {
    Random random(seed);
    NetworkConfig config = RandomConfig(random);
    for (auto& g : config.gains) g = AllpassGainsFromParameters(0.0, 0.0);
    auto reference = config.Make(EchoProcessingPath::OneSample);
    auto vector = config.Make(EchoProcessingPath::FourSampleExact);
    const auto left = RandomSignal(random, 160000);
    const auto right = RandomSignal(random, 160000);
    std::vector<float> outA(512), outB(512), lineA(512), lineB(512);
    int start = 0;
    size_t chunk = static_cast<size_t>(seed);
    auto run = [&](int samples, const char* stage) {
      ASSERT_LE(static_cast<size_t>(start + samples), left.size()) << stage;
      for (const int end = start + samples; start < end;) {
        const int count = std::min(Chunks()[chunk++ % Chunks().size()], end - start);
        reference->ProcessStereo(left.data() + start, right.data() + start, outA.data(), count);
        vector->ProcessStereo(left.data() + start, right.data() + start, outB.data(), count);
        for (int n = 0; n < count; ++n) {
          ASSERT_EQ(Bits(outA[static_cast<size_t>(n)]), Bits(outB[static_cast<size_t>(n)]))
              << stage << " seed " << seed << " sample " << start + n;
        }
        for (int i = 0; i < 8; ++i) {
          reference->Line(i).ReadNewest(lineA.data(), count);
          vector->Line(i).ReadNewest(lineB.data(), count);
          for (int n = 0; n < count; ++n) {
            ASSERT_EQ(Bits(lineA[static_cast<size_t>(n)]), Bits(lineB[static_cast<size_t>(n)]))
                << stage << " seed " << seed << " source " << i << " sample " << start + n;
          }
        }
        start += count;
      }
    };
    auto both = [&](auto&& change) {
      change(*reference);
      change(*vector);
    };

    run(8000, "entered at the start");
    for (int i = 0; i < 8; ++i) {
      EXPECT_TRUE(vector->DiffusionBypassed(i)) << i;
      EXPECT_FALSE(reference->DiffusionBypassed(i)) << i;
    }

    both([](FDNOvra& n) {
      for (int i = 0; i < 8; i += 2) n.SetAllpassGains(AllpassGainsFromParameters(60.0, 30.0), i);
    });
    run(3000, "gains raised");
    for (int i = 0; i < 8; ++i) EXPECT_EQ(vector->DiffusionBypassed(i), i % 2 == 1) << i;

    // Back to 0: the bypass starts again once the rings have filled with a
    // zero-gain history, and is left again soon after, while what it read
    // back is still the history it took from the rings.
    both([](FDNOvra& n) {
      for (int i = 0; i < 8; i += 2) n.SetAllpassGains(AllpassGainsFromParameters(0.0, 0.0), i);
    });
    for (int waited = 0; !vector->DiffusionBypassed(0) && waited < 40000; waited += 64) run(64, "gains back to 0");
    ASSERT_TRUE(vector->DiffusionBypassed(0));
    run(100, "entered again");
    vector->SettleDiffusion();
    ExpectSameAllpassRings(*reference, *vector, "soon after entering");
    run(100, "settled and entered once more");
    both([](FDNOvra& n) { n.SetAllpassGains(AllpassGainsFromParameters(0.0, 70.0), 0); });
    run(3000, "left soon after entering");
    both([](FDNOvra& n) { n.SetAllpassGains(AllpassGainsFromParameters(0.0, 0.0), 0); });
    run(12000, "gains 0 once more");
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(vector->DiffusionBypassed(i)) << i;

    both([](FDNOvra& n) {
      n.SetDelay(n.Delay(1) * 3 + 7, 1);
      n.SetDelay(n.Delay(2) / 2 + 5, 2);
    });
    run(9000, "delays changed");

    both([](FDNOvra& n) { n.ResetPositions(12345.0); });
    run(5000, "positions rewound");
    both([](FDNOvra& n) {
      n.ResetPositions(777.0);
      n.Reset();
    });
    run(5000, "reset");
    // A delay change followed by a reset before any block, and the other
    // way round.
    run(3000, "before the delay change and reset");
    both([](FDNOvra& n) {
      n.SetDelay(n.Delay(3) * 2 + 1, 3);
      n.Reset();
    });
    run(4000, "delay changed, then reset");
    both([](FDNOvra& n) {
      n.Reset();
      n.SetDelay(n.Delay(4) + 33, 4);
    });
    run(4000, "reset, then delay changed");
    both([](FDNOvra& n) { n.SetAllpassGains(AllpassGainsFromParameters(20.0, 0.0), 5); });
    run(2000, "one gain raised");

    // Clear against a rewind followed by a reset: alone, after a delay
    // change (the bypass's lengths are stale), and followed by a gain
    // change before the next block (the bypass is left right after).
    auto clear = [&](double position) {
      reference->ResetPositions(position);
      reference->Reset();
      vector->Clear(position);
    };
    both([](FDNOvra& n) { n.SetAllpassGains(AllpassGainsFromParameters(0.0, 0.0), 5); });
    run(12000, "all gains 0 again");
    clear(4321.0);
    run(3000, "cleared");
    both([](FDNOvra& n) { n.SetDelay(n.Delay(6) + 101, 6); });
    clear(99.0);
    run(3000, "delay changed, then cleared");
    both([](FDNOvra& n) {
      n.SetDelay(n.Delay(1) + 57, 1);
      n.SetAllpassGains(AllpassGainsFromParameters(20.0, 5.0), 1);
    });
    clear(5.0);
    run(3000, "delay and gain changed, then cleared");
    both([](FDNOvra& n) { n.SetAllpassGains(AllpassGainsFromParameters(10.0, 40.0), 2); });
    clear(6.0);
    run(100, "gain changed, then cleared");
    vector->SettleDiffusion();
    ExpectSameAllpassRings(*reference, *vector, "soon after a clear");
    run(2900, "settled after a clear");
    clear(0.0);
    both([](FDNOvra& n) { n.SetAllpassGains(AllpassGainsFromParameters(30.0, 10.0), 7); });
    run(3000, "cleared, then a gain raised");
    vector->SettleDiffusion();
    ExpectSameAllpassRings(*reference, *vector, "after the clears");
    run(1000, "after settling");

    vector->SettleDiffusion();
    ExpectSameAllpassRings(*reference, *vector, "settled");
  }
}

// Clear leaves the slots of the echo and input lines that are written before
// they are read as they were. Against a rewind followed by a reset, every
// output sample and every line's newest samples must agree bit for bit:
// right after the clear, after delays grow in place and the modulation
// deepens (more of the lines is read), after a line grows (rings copied),
// after a rewind, and once every slot has been written again, the whole
// lines too.
TEST(EchoPaths, ClearEqualsRewindAndReset) {
  constexpr int32_t kReserved = 24000;
  for (uint32_t seed = 61; seed < 61 + 3; ++seed) {
    Random random(seed);
    const NetworkConfig config = RandomConfig(random);
    auto make = [&] {
      return std::make_unique<FDNOvra>(config.delays, config.shelfA, config.shelfB, config.blockSize, config.sampleRate,
                                       config.swirlAngle, config.modulation, config.dynamics, config.filters,
                                       config.gains, kReserved);
    };
    auto reference = make();
    auto cleared = make();
    const auto left = RandomSignal(random, 200000);
    const auto right = RandomSignal(random, 200000);
    std::vector<float> outA(512), outB(512), lineA(512), lineB(512);
    int start = 0;
    size_t chunk = static_cast<size_t>(seed);
    auto run = [&](int samples, const char* stage) {
      ASSERT_LE(static_cast<size_t>(start + samples), left.size()) << stage;
      for (const int end = start + samples; start < end;) {
        const int count = std::min(Chunks()[chunk++ % Chunks().size()], end - start);
        reference->ProcessStereo(left.data() + start, right.data() + start, outA.data(), count);
        cleared->ProcessStereo(left.data() + start, right.data() + start, outB.data(), count);
        for (int n = 0; n < count; ++n) {
          ASSERT_EQ(Bits(outA[static_cast<size_t>(n)]), Bits(outB[static_cast<size_t>(n)]))
              << stage << " seed " << seed << " sample " << start + n;
        }
        for (int i = 0; i < 8; ++i) {
          reference->Line(i).ReadNewest(lineA.data(), count);
          cleared->Line(i).ReadNewest(lineB.data(), count);
          for (int n = 0; n < count; ++n) {
            ASSERT_EQ(Bits(lineA[static_cast<size_t>(n)]), Bits(lineB[static_cast<size_t>(n)]))
                << stage << " seed " << seed << " source " << i << " sample " << start + n;
          }
        }
        start += count;
      }
    };
    auto clear = [&](double position) {
      reference->ResetPositions(position);
      reference->Reset();
      cleared->Clear(position);
    };
    auto both = [&](auto&& change) {
      change(*reference);
      change(*cleared);
    };

    // Diffusion on everywhere but in source 6: the allpass rings run (a
    // source in the bypass leaves them to it).
    both([](FDNOvra& n) {
      for (int i = 0; i < 8; ++i) {
        n.SetAllpassGains(i == 6 ? AllpassGainsFromParameters(0.0, 0.0) : AllpassGainsFromParameters(35.0, 20.0), i);
      }
    });
    run(30000, "before");
    clear(1000.0);
    run(700, "cleared");
    std::array<int32_t, 8> longer{};
    for (int i = 0; i < 8; ++i) longer[static_cast<size_t>(i)] = std::min(kReserved, reference->Delay(i) * 3 + 500);
    both([&](FDNOvra& n) { ASSERT_TRUE(n.SetDelaysInPlace(longer)); });
    run(3000, "delays grown in place");
    both([](FDNOvra& n) { n.SetModulation(ModulationFromParameters(3.0f, 1.0f, 0.5f), 2); });
    run(3000, "modulation deepened");
    both([](FDNOvra& n) { n.SetModulation(ModulationFromParameters(2.0f, 0.0f, 0.0f), 5); });
    run(3000, "modulation off");
    clear(3.0);
    run(64, "cleared without modulation");
    both([](FDNOvra& n) {
      n.SetModulation(ModulationFromParameters(2.0f, 1.0f, 0.0f), 5);
      n.SettleModulation();
    });
    run(3000, "modulation at its deepest right after a clear");
    clear(0.0);
    run(100, "cleared again");
    both([](FDNOvra& n) { n.SetDelay(kReserved + 12000, 3); });
    run(40000, "a line grown");
    clear(77.0);
    run(500, "cleared once more");
    both([](FDNOvra& n) { n.ResetPositions(555.0); });
    run(300, "rewound");
    for (int i = 0; i < 8; ++i) longer[static_cast<size_t>(i)] = std::min(kReserved, reference->Delay(i) * 2 + 3000);
    longer[3] = reference->Delay(3);  // beyond the reserve: stays
    both([&](FDNOvra& n) { ASSERT_TRUE(n.SetDelaysInPlace(longer)); });
    run(2000, "rewound, then delays grown");
    run(10000, "every ring written");
    clear(11.0);
    run(16, "cleared again");
    for (int i = 0; i < 8; ++i) longer[static_cast<size_t>(i)] = std::min(kReserved, reference->Delay(i) * 4 + 4000);
    longer[3] = reference->Delay(3);
    both([&](FDNOvra& n) { ASSERT_TRUE(n.SetDelaysInPlace(longer)); });
    run(3000, "delays grown right after a clear");
    clear(9.0);
    std::array<int32_t, 8> longest{};
    longest.fill(kReserved);
    longest[3] = reference->Delay(3);
    both([&](FDNOvra& n) { ASSERT_TRUE(n.SetDelaysInPlace(longest)); });
    run(70000, "longest delays");
    for (int i = 0; i < 8; ++i) {
      const BufferCircular& a = reference->Line(i);
      const BufferCircular& b = cleared->Line(i);
      ASSERT_EQ(a.size, b.size);
      for (int n = 0; n < a.size; ++n) ASSERT_EQ(Bits(a.data[n]), Bits(b.data[n])) << "line " << i << " slot " << n;
    }
    for (int c = 0; c < 2; ++c) {
      const BufferCircular& a = reference->InputLine(c);
      const BufferCircular& b = cleared->InputLine(c);
      ASSERT_EQ(a.size, b.size);
      for (int n = 0; n < a.size; ++n) ASSERT_EQ(Bits(a.data[n]), Bits(b.data[n])) << "input " << c << " slot " << n;
    }
  }
}

}  // namespace
}  // namespace ovra
