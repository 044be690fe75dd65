// Behaviour of the echo network measured from the outside: arrival times of
// echoes, coupling through the swirl rotation, the clipper and attack stage
// seen in the first echo, LFO phases and ring sizes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "dsp/IIRFilterBiquad.h"
#include "echo/EchoTestSupport.h"
#include "echo/FDNOvra.h"
#include "echo/SettingConversions.h"

namespace ovra {
namespace {

using test::NetworkConfig;
using test::Recording;
using test::RunNetwork;

constexpr double kTwoPi = 6.283185307179586;

// Relative tolerance of a value that passed the soft clipper: the four-sample
// path replaces its division by the processor's reciprocal estimate
// (relative error below 1.5 * 2^-12).
double ClipperTolerance(EchoProcessingPath path) { return path == EchoProcessingPath::FourSample ? 4e-4 : 1e-6; }

class EchoPaths : public ::testing::TestWithParam<EchoProcessingPath> {};

INSTANTIATE_TEST_SUITE_P(Paths, EchoPaths,
                         ::testing::Values(EchoProcessingPath::OneSample, EchoProcessingPath::FourSample),
                         [](const auto& testCase) {
                           return testCase.param == EchoProcessingPath::OneSample ? std::string("OneSample")
                                                                                  : std::string("FourSample");
                         });

// An impulse on both inputs: each source's first echo leaves exactly 2 D_i
// samples later and returns every 2 D_i samples.
TEST_P(EchoPaths, EchoesArriveEveryTwiceTheDelay) {
  NetworkConfig config;
  auto network = config.Make(GetParam());
  std::vector<float> in(8000, 0.0f);
  in[0] = 1.0f;
  const Recording rec = RunNetwork(*network, in, in, 512);

  for (int i = 0; i < 8; ++i) {
    const int period = 2 * config.delays[i];
    const auto& out = rec.sources[i];
    for (int n = 0; n < period; ++n) ASSERT_EQ(out[n], 0.0f) << "source " << i << " sample " << n;
    for (int k = 1; (k + 1) * period < static_cast<int>(out.size()) && k <= 4; ++k) {
      const int onset = k * period;
      float before = 0.0f;
      for (int n = onset - 64; n < onset; ++n) before = std::max(before, std::fabs(out[n]));
      EXPECT_GT(std::fabs(out[onset]), 1e-4f) << "source " << i << " repeat " << k;
      EXPECT_GT(std::fabs(out[onset]), 1000.0f * before) << "source " << i << " repeat " << k;
    }
  }
}

// Puts a single sample into source j's echo line where its tap reader (at
// depth 0) will read it `lead` samples into the next block.
void InjectIntoLine(FDNOvra& network, int source, int lead, float value) {
  BufferCircular& line = network.Line(source);
  line.data[(line.writeIndex - network.Delay(source) + lead) & line.mask] = value;
}

// At swirl 0 a source's repeats stay on its own line.
TEST_P(EchoPaths, SwirlZeroKeepsSourcesApart) {
  NetworkConfig config;
  for (int j = 0; j < 8; ++j) {
    auto network = config.Make(GetParam());
    InjectIntoLine(*network, j, 3, 1.0f);
    const std::vector<float> silence(6000, 0.0f);
    const Recording rec = RunNetwork(*network, silence, silence, 256);
    for (int i = 0; i < 8; ++i) {
      float peak = 0.0f;
      for (float v : rec.sources[i]) peak = std::max(peak, std::fabs(v));
      if (i == j) {
        EXPECT_GT(peak, 0.01f) << "source " << j;
      } else {
        EXPECT_EQ(peak, 0.0f) << "source " << j << " leaked into " << i;
      }
    }
  }
}

// At swirl 100 % the tap reader of source j reaches every source with weight
// +-1/(2 sqrt 2). Measured on the first pass: the value arriving in source i
// relative to what source j itself receives at swirl 0.
TEST_P(EchoPaths, SwirlFullCouplingSignsAndMagnitudes) {
  // Rows: receiving source; columns: tap reader of source 0 ... 7.
  const int kSigns[8][8] = {{+1, -1, -1, +1, -1, +1, +1, -1}, {+1, +1, -1, -1, -1, -1, +1, +1},
                            {+1, -1, +1, -1, -1, +1, -1, +1}, {+1, +1, +1, +1, -1, -1, -1, -1},
                            {+1, -1, -1, +1, +1, -1, -1, +1}, {+1, +1, -1, -1, +1, +1, -1, -1},
                            {+1, -1, +1, -1, +1, -1, +1, -1}, {+1, +1, +1, +1, +1, +1, +1, +1}};
  NetworkConfig config;
  config.delays.fill(400);
  const int lead = 5;
  const int arrival = lead + 400;  // the allpass chain delays by D
  const std::vector<float> silence(arrival + 8, 0.0f);
  const float kWeight = static_cast<float>(1.0 / (2.0 * std::sqrt(2.0)));

  for (int j = 0; j < 8; ++j) {
    auto plain = config.Make(GetParam());
    InjectIntoLine(*plain, j, lead, 0.25f);
    const float reference = RunNetwork(*plain, silence, silence, 128).sources[j][arrival];
    ASSERT_NE(reference, 0.0f);

    NetworkConfig swirled = config;
    swirled.swirlAngle = SwirlAngleFromPercent(100.0f);
    auto network = swirled.Make(GetParam());
    InjectIntoLine(*network, j, lead, 0.25f);
    const Recording rec = RunNetwork(*network, silence, silence, 128);
    for (int i = 0; i < 8; ++i) {
      for (int n = 0; n < arrival; ++n) ASSERT_EQ(rec.sources[i][n], 0.0f);
      const float coupling = rec.sources[i][arrival] / reference;
      EXPECT_NEAR(coupling, kSigns[i][j] * kWeight, 2e-4) << "row " << i << " column " << j;
    }
  }
}

// The first echo of an impulse shows the clipper's curve: with a unity shelf,
// bite 0 and pure-delay allpasses the value reaching the clipper is the
// impulse scaled by 1/8 and the three filters' b0.
TEST_P(EchoPaths, SoftClipperValues) {
  struct Case {
    float softclipLevel;  // z = 3^level
    float v;              // value reaching the clipper
    double expected;
  };
  const Case cases[] = {{0.0f, 2.0f, 1.0},  {0.0f, 0.5f, 0.5},    {1.0f, 9.0f, 1.0},
                        {1.0f, 12.0f, 1.0}, {1.0f, 0.3f, 0.0997}, {0.5f, -5.0f, -1.0}};
  for (const Case& c : cases) {
    NetworkConfig config;
    for (auto& d : config.dynamics) d.softclipFactor = static_cast<float>(std::pow(3.0, c.softclipLevel));
    auto network = config.Make(GetParam());
    const float gain = network->LowCut(4).b0 * network->HighCut(4).b0 * network->Resonant(4).b0;
    std::vector<float> left(2 * config.delays[4] + 4, 0.0f);
    left[0] = static_cast<float>(c.v / (0.125 * gain));
    const std::vector<float> right(left.size(), 0.0f);
    const float out = RunNetwork(*network, left, right, 512).sources[4][2 * config.delays[4]];

    // The exact curve at the value that actually reached the clipper.
    const float v = left[0] * 0.125f * network->LowCut(4).b0 * network->HighCut(4).b0 * network->Resonant(4).b0;
    const double z = network->Dynamics(4).level;
    const double u = v / z;
    const double exact = u < -z ? -1.0 : (u > z ? 1.0 : u * (u * u + z * z * z) / (z * z * u * u + z * z * z));
    EXPECT_NEAR(exact, c.expected, c.expected == 0.0997 ? 5e-5 : 1e-6) << "v " << c.v;
    EXPECT_NEAR(out, exact, ClipperTolerance(GetParam()) * std::fabs(exact)) << "z " << z << " v " << c.v;
  }
}

// With bite 0 both envelopes follow the same recursion, so the first pass of
// a burst equals the burst through the three filters alone.
TEST_P(EchoPaths, AttackAtBiteZeroIsTransparent) {
  NetworkConfig config;
  config.delays.fill(700);
  std::vector<float> burst(3000, 0.0f);
  uint32_t seed = 12345;
  for (int n = 0; n < 200; ++n) {
    seed = seed * 1664525u + 1013904223u;
    burst[n] = static_cast<float>(static_cast<int32_t>(seed)) * (1.0f / 2147483648.0f);
  }
  const std::vector<float> silence(burst.size(), 0.0f);

  // The filter chain alone, run by the filters' own block process.
  IIRFilterBiquad low, high, res;
  low.Design(BiquadType::HighPass, 0.0f, 1000.0f, 48000.0f, 0.70710677f, true);
  high.Design(BiquadType::LowPass, 0.0f, 10000.0f, 48000.0f, 0.70710677f, true);
  res.Design(BiquadType::BandPass, 0.0f, 2000.0f, 48000.0f, 0.001f, true);
  std::vector<float> a(burst.size()), b(burst.size());
  for (size_t n = 0; n < burst.size(); ++n) a[n] = burst[n] * 0.125f;
  float* pa = a.data();
  float* pb = b.data();
  low.Process(pa, pb, static_cast<int>(a.size()));
  high.Process(pb, pa, static_cast<int>(a.size()));
  res.Process(pa, pb, static_cast<int>(a.size()));

  const double tolerance = GetParam() == EchoProcessingPath::FourSample ? 4e-4 : 1e-5;
  for (float bite : {0.0f, 0.5f}) {
    NetworkConfig trial = config;
    for (auto& d : trial.dynamics) d.biteFactor = static_cast<float>(std::pow(10.0, bite));
    auto network = trial.Make(GetParam());
    const Recording rec = RunNetwork(*network, burst, silence, 512);
    double worst = 0.0, peak = 0.0;
    for (int n = 0; n < 1400; ++n) {  // first pass only: [2D, 4D)
      worst = std::max(worst, std::fabs(static_cast<double>(rec.sources[5][1400 + n]) - b[n]));
      peak = std::max(peak, std::fabs(static_cast<double>(b[n])));
    }
    if (bite == 0.0f) {
      EXPECT_LT(worst, tolerance * peak);
    } else {
      EXPECT_GT(worst, 0.05 * peak);  // a real bite changes the echo
    }
  }
}

// A stopped LFO returns to phase 0 and stays there.
TEST_P(EchoPaths, StoppedLfoGlidesToPhaseZero) {
  NetworkConfig config;
  config.sampleRate = 8000;
  config.blockSize = 256;
  for (auto& m : config.modulation) m = ModulationSettings{1.3f, 0.2f, 0.0f};
  auto network = config.Make(GetParam());
  std::vector<float> block(256, 0.0f), out(256);
  for (int b = 0; b < 7; ++b) network->ProcessStereo(block.data(), block.data(), out.data(), 256);
  for (int i = 0; i < 8; ++i) network->SetModulation(ModulationSettings{0.0f, 0.2f, 0.0f}, i);
  const float start = network->Modulation(3).phase;
  ASSERT_GT(start, 0.5f);

  float previous = start;
  int zeroBlocks = 0;
  for (int b = 0; b < 400; ++b) {
    network->ProcessStereo(block.data(), block.data(), out.data(), 256);
    const float phase = network->Modulation(3).phase;
    ASSERT_LE(phase, previous);
    ASSERT_GE(phase, 0.0f);
    if (phase == 0.0f) ++zeroBlocks;
    previous = phase;
  }
  EXPECT_EQ(previous, 0.0f);
  EXPECT_GT(zeroBlocks, 50);
}

// SyncPhases gives every LFO the phase it would have after running from
// sample 0; ResetPositions(0) puts every phase at 0.
TEST(EchoNetwork, SyncPhasesMatchesRunningFromZero) {
  NetworkConfig config;
  for (int i = 0; i < 8; ++i) config.modulation[i] = ModulationSettings{0.7f + 1.1f * i, 0.0f, i % 2 ? -0.6f : 0.4f};
  auto running = config.Make();
  const int samples = 48000 + 123;
  const std::vector<float> silence(samples, 0.0f);
  RunNetwork(*running, silence, silence, 512);

  auto synced = config.Make();
  synced->SyncPhases(static_cast<double>(samples));
  // The running LFO adds its step in single precision, each addition
  // rounding by at most half an ulp of 2 pi.
  const double drift = samples * 0.5 * 4.8e-7;
  for (int i = 0; i < 8; ++i) {
    const double step = synced->Modulation(i).phaseStep;
    const double exact = std::fmod(step * samples, kTwoPi);
    EXPECT_NEAR(synced->Modulation(i).phase, exact, 1e-6) << "source " << i;
    double difference = std::fabs(running->Modulation(i).phase - synced->Modulation(i).phase);
    difference = std::min(difference, kTwoPi - difference);
    EXPECT_LT(difference, drift) << "source " << i;
  }

  running->ResetPositions(0.0);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(running->Modulation(i).phase, 0.0f);
    EXPECT_EQ(running->Line(i).writeIndex, 0);
    EXPECT_EQ(running->LineReadIndex(i), (0 - config.delays[i]) & running->Line(i).mask);
  }
}

TEST(EchoNetwork, AllpassLengthsShareTheDelay) {
  struct Case {
    int32_t delay;
    int lengths[6];
  };
  const Case cases[] = {{3960, {616, 745, 663, 624, 905, 407}},
                        {100, {15, 18, 16, 15, 22, 14}},
                        {50, {10, 10, 10, 10, 11, 10}},
                        // 616 * (2205 * (1/3960)) is just below 343 in double precision.
                        {2205, {342, 414, 369, 347, 503, 230}}};
  for (const Case& c : cases) {
    const auto lengths = FDNOvra::AllpassLengths(c.delay);
    for (int n = 0; n < 6; ++n) EXPECT_EQ(lengths[n / 2][n % 2], c.lengths[n]) << "D " << c.delay << " n " << n;
  }
}

TEST(EchoNetwork, RingSizes) {
  NetworkConfig config;
  config.delays.fill(100);
  config.delays[2] = 24000;
  auto network = config.Make();
  EXPECT_EQ(network->MaxModDepth(), 2400.0f);
  EXPECT_EQ(network->Line(2).size, 32768);
  EXPECT_EQ(network->Line(0).size, 4096);  // Z(512 + 2400 + 100 + 8)
  EXPECT_EQ(network->InputLine(0).size, 32768);
  EXPECT_EQ(network->InputLine(1).size, 32768);
  const auto& allpass = network->Allpass(2, 2);
  EXPECT_EQ(allpass.length, 905 * 24000 / 3960);
  EXPECT_EQ(allpass.outputHistory.size, FDNOvra::PowerOfTwoAbove(allpass.capacity + 512));
}

// Growing a delay beyond the line's power-of-two size keeps every sample at
// its index; a change within the size reallocates nothing.
TEST(EchoNetwork, DelayChangesKeepSamples) {
  NetworkConfig config;
  auto network = config.Make();
  std::vector<float> noise(3000);
  uint32_t seed = 99;
  for (float& v : noise) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<float>(static_cast<int32_t>(seed)) * (1.0f / 2147483648.0f);
  }
  RunNetwork(*network, noise, noise, 500);

  const BufferCircular& line = network->Line(1);
  const std::vector<float> before(line.data.begin(), line.data.end());
  const std::vector<float> inputBefore(network->InputLine(0).data.begin(), network->InputLine(0).data.end());
  const int writeIndex = line.writeIndex;
  const float* storage = line.data.data();

  network->SetDelay(350, 1);  // same line size
  EXPECT_EQ(line.data.data(), storage);
  EXPECT_EQ(line.size, static_cast<int>(before.size()));

  network->SetDelay(9000, 1);
  ASSERT_GT(line.size, static_cast<int>(before.size()));
  EXPECT_EQ(line.size, FDNOvra::PowerOfTwoAbove(512 + 2400 + 9000 + 8));
  EXPECT_EQ(line.writeIndex, writeIndex);
  for (size_t n = 0; n < before.size(); ++n) ASSERT_EQ(line.data[static_cast<int>(n)], before[n]) << n;
  for (int n = static_cast<int>(before.size()); n < line.size; ++n) ASSERT_EQ(line.data[n], 0.0f) << n;
  EXPECT_EQ(network->LineReadIndex(1), (writeIndex - 9000) & line.mask);

  const auto lengths = FDNOvra::AllpassLengths(9000);
  for (int l = 0; l < 3; ++l) {
    EXPECT_EQ(network->Allpass(1, l).length, lengths[l][0]);
    EXPECT_EQ(network->Allpass(1, l).inner->length, lengths[l][1]);
  }

  // The input lines grew to hold the longest delay, old samples kept.
  const BufferCircular& input = network->InputLine(0);
  EXPECT_EQ(input.size, FDNOvra::PowerOfTwoAbove(9000 + 7));
  EXPECT_EQ(network->InputLine(1).size, input.size);
  EXPECT_EQ(network->InputLine(1).writeIndex, input.writeIndex);
  for (size_t n = 0; n < inputBefore.size(); ++n) ASSERT_EQ(input.data[static_cast<int>(n)], inputBefore[n]);
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(network->InputReadIndex(i), (input.writeIndex - network->Delay(i)) & input.mask);

  // The grown network still runs, and its first echo of source 1 is late.
  network->Reset();
  std::vector<float> impulse(20000, 0.0f);
  impulse[0] = 1.0f;
  const Recording rec = RunNetwork(*network, impulse, impulse, 512);
  for (int n = 0; n < 18000; ++n) ASSERT_EQ(rec.sources[1][n], 0.0f);
  EXPECT_NE(rec.sources[1][18000], 0.0f);
}

// A delay whose rings cannot be allocated leaves the network exactly as it
// was: it keeps running on the previous delay.
TEST(EchoNetwork, FailedDelayChangeKeepsPreviousDelay) {
  NetworkConfig config;
  auto network = config.Make();
  auto twin = config.Make();
  std::vector<float> noise(2000);
  uint32_t seed = 5;
  for (float& v : noise) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<float>(static_cast<int32_t>(seed)) * (1.0f / 2147483648.0f);
  }
  RunNetwork(*network, noise, noise, 500);
  RunNetwork(*twin, noise, noise, 500);
  EXPECT_THROW(network->SetDelay(1 << 30, 2), std::bad_alloc);
  EXPECT_EQ(network->Delay(2), config.delays[2]);
  const Recording a = RunNetwork(*network, noise, noise, 500);
  const Recording b = RunNetwork(*twin, noise, noise, 500);
  EXPECT_EQ(a.sum, b.sum);
}

}  // namespace
}  // namespace ovra
