// What users meet every day: hosts and control surfaces that re-send
// unchanged values every block, a block of broken input samples, hosts that
// ask how long the tail is, and an instance mutex held by another thread
// while the audio thread processes.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <future>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "ModuleFixture.h"
#include "formats/vst2/VstAbi.h"
#include "plugin/Ovra.h"
#include "plugin/Parameters.h"

namespace ovra {
namespace {

constexpr int kBlock = 256;

// White-ish noise in -0.5 ... 0.5.
std::vector<float> Noise(int n, unsigned seed) {
  std::vector<float> v(static_cast<size_t>(n));
  for (float& s : v) {
    seed = seed * 1664525u + 1013904223u;
    s = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
  }
  return v;
}

// Runs `blocks` host blocks: a block of noise first, silence after; before
// each block `beforeBlock` may talk to the host. Returns both channels,
// interleaved per block (left block, right block).
template <typename BeforeBlock>
std::vector<float> Render(VstHost& host, int blocks, BeforeBlock beforeBlock) {
  const std::vector<float> burst = Noise(kBlock, 7);
  std::vector<float> out;
  std::vector<float> inL(kBlock), inR(kBlock), outL(kBlock), outR(kBlock);
  for (int b = 0; b < blocks; ++b) {
    beforeBlock(b);
    for (int i = 0; i < kBlock; ++i)
      inL[static_cast<size_t>(i)] = inR[static_cast<size_t>(i)] = b == 0 ? burst[static_cast<size_t>(i)] : 0.0f;
    float* in[2] = {inL.data(), inR.data()};
    float* o[2] = {outL.data(), outR.data()};
    host.ProcessFloat(in, o, kBlock);
    out.insert(out.end(), outL.begin(), outL.end());
    out.insert(out.end(), outR.begin(), outR.end());
  }
  return out;
}

double Energy(const std::vector<float>& v, size_t from) {
  double e = 0.0;
  for (size_t i = from; i < v.size(); ++i) e += static_cast<double>(v[i]) * v[i];
  return e;
}

struct ResendCase {
  const char* name;
  int program;    // preset loaded first
  int parameter;  // re-sent before every block with the value it already has
  double tempo;
};

class UnchangedValues : public ::testing::TestWithParam<ResendCase> {};

// A host that re-sends its automation value before every block must leave
// the sound exactly as it is: every echo, and the master pre-delay.
TEST_P(UnchangedValues, ResentBeforeEveryBlockChangeNothing) {
  const ResendCase& c = GetParam();
  auto quiet = test::LoadOvra(kBlock);
  auto busy = test::LoadOvra(kBlock);
  for (VstHost* h : {quiet.get(), busy.get()}) {
    h->SetTempo(c.tempo);
    h->Dispatch(vst::effSetProgram, 0, c.program);
    // The master source pre-delayed by 300 ms, so that its line matters.
    h->SetParameter(SourceParamIndex(0, kSourceDelay), 0.3f);
  }
  constexpr int kBlocks = 400;  // 2.3 s: several echo periods
  const std::vector<float> expected = Render(*quiet, kBlocks, [](int) {});
  const std::vector<float> got = Render(*busy, kBlocks, [&](int) {
    busy->SetParameter(c.parameter, busy->GetParameter(c.parameter));
    (void)busy->SetParameterText(c.parameter, busy->ParamDisplay(c.parameter));
  });
  const size_t tailStart = 2 * 2 * kBlock;
  ASSERT_GT(Energy(expected, tailStart), 1e-3) << c.name;
  for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(got[i], expected[i]) << c.name << " sample " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Parameters, UnchangedValues,
    ::testing::Values(ResendCase{"Source1Delay", 0, SourceParamIndex(1, kSourceDelay), 120.0},
                      ResendCase{"SourceStarDelay", 1, SourceParamIndex(0, kSourceDelay), 120.0},
                      ResendCase{"Source8TempoSync", 3, SourceParamIndex(8, kSourceTempoSync), 120.0},
                      ResendCase{"OversampleFactor", 75, kOversampleFactor, 120.0},
                      ResendCase{"Source1Link", 3, SourceParamIndex(1, kSourceLink), 120.0}),
    [](const ::testing::TestParamInfo<ResendCase>& testCase) { return std::string(testCase.param.name); });

// One block of NaN and infinite input samples counts as silence: the output
// equals that of a host that sent zeros, before and after, sample for sample.
TEST(BrokenInput, NonFiniteSamplesCountAsSilence) {
  auto clean = test::LoadOvra(kBlock);
  auto broken = test::LoadOvra(kBlock);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> signal = Noise(40 * kBlock, 3);
  std::vector<float> outClean, outBroken;
  for (VstHost* h : {clean.get(), broken.get()}) {
    std::vector<float>& out = h == clean.get() ? outClean : outBroken;
    std::vector<float> inL(kBlock), inR(kBlock), oL(kBlock), oR(kBlock);
    for (int b = 0; b < 40; ++b) {
      for (int i = 0; i < kBlock; ++i) {
        const float x = signal[static_cast<size_t>(b * kBlock + i)];
        const bool poisoned = b == 3 && h == broken.get();
        inL[static_cast<size_t>(i)] = b == 3 ? (poisoned ? (i % 2 ? nan : inf) : 0.0f) : x;
        inR[static_cast<size_t>(i)] = b == 3 ? (poisoned ? (i % 3 ? -inf : nan) : 0.0f) : -x;
      }
      float* in[2] = {inL.data(), inR.data()};
      float* o[2] = {oL.data(), oR.data()};
      h->ProcessFloat(in, o, kBlock);
      out.insert(out.end(), oL.begin(), oL.end());
      out.insert(out.end(), oR.begin(), oR.end());
    }
  }
  for (size_t i = 0; i < outClean.size(); ++i) ASSERT_EQ(outBroken[i], outClean[i]) << i;
  EXPECT_GT(Energy(outBroken, outBroken.size() - 4 * kBlock), 1e-3);
}

// The output meters never keep a level that is not a number: an infinite
// sample reaching them (the meters see the output, whatever produced it)
// leaves them at 0, and they follow the signal again at once.
TEST(BrokenInput, MetersRecoverFromANonFiniteSample) {
  OutputMeter meter;
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const double bad : {inf, nan}) {
    std::vector<double> block(64, 0.5);
    block[10] = bad;
    meter.Process(block.data(), 64);
    EXPECT_TRUE(std::isfinite(meter.slowLevel) && std::isfinite(meter.peakLevel));
    std::vector<double> steady(5000, 0.5);
    meter.Process(steady.data(), 5000);
    EXPECT_GT(meter.slowLevel, 0.49);
    EXPECT_LT(meter.slowLevel, 0.5);
    EXPECT_TRUE(std::isfinite(meter.DisplayValue(meter.peakLevel)));
  }
}

// The audio thread never waits for the instance mutex: with another thread
// holding it (a long preset load, a slow host call), process calls complete.
TEST(AudioThread, ProcessingNeverWaitsForTheInstanceMutex) {
  Ovra plugin;
  plugin.HostSetSampleRate(44100.0);
  plugin.HostSetBlockSize(kBlock);
  plugin.HostSetActive(true);
  std::unique_lock lock(plugin.Mutex());
  auto audio = std::async(std::launch::async, [&] {
    std::vector<double> l(kBlock, 0.25), r(kBlock, 0.25);
    double* io[2] = {l.data(), r.data()};
    for (int b = 0; b < 20; ++b) plugin.HostProcessDouble(io, io, kBlock);
    return true;
  });
  const bool finished = audio.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  lock.unlock();
  EXPECT_TRUE(finished);
  audio.wait();
}

// Changes made on the audio thread's own thread right before a process call
// (adapters that deliver parameter events with the audio) apply to that block.
TEST(AudioThread, ChangesSetBeforeAProcessCallApplyToItsBlock) {
  Ovra plugin;
  plugin.HostSetSampleRate(44100.0);
  plugin.HostSetBlockSize(kBlock);
  plugin.HostSetActive(true);
  std::vector<double> l(kBlock, 0.25), r(kBlock, 0.25);
  double* io[2] = {l.data(), r.data()};
  plugin.HostProcessDouble(io, io, kBlock);
  plugin.HostSetParameter(kMixPercent, 0.0);
  std::fill(l.begin(), l.end(), 0.25);
  std::fill(r.begin(), r.end(), 0.25);
  plugin.HostProcessDouble(io, io, kBlock);  // this block cross-fades to dry
  std::fill(l.begin(), l.end(), 0.25);
  std::fill(r.begin(), r.end(), 0.25);
  plugin.HostProcessDouble(io, io, kBlock);  // out: the previous block, fading
  std::fill(l.begin(), l.end(), 0.25);
  std::fill(r.begin(), r.end(), 0.25);
  plugin.HostProcessDouble(io, io, kBlock);  // out: the dry block
  for (double x : l) ASSERT_EQ(x, 0.25);
}

// ---- Tail ---------------------------------------------------------------------

// Seconds from the end of a burst until the output last exceeds -90 dB of its
// peak, rendering at most maxSeconds.
double MeasuredDecaySeconds(VstHost& host, double rate, double maxSeconds) {
  const int burstBlocks = static_cast<int>(0.25 * rate) / kBlock;
  const int totalBlocks = burstBlocks + static_cast<int>(maxSeconds * rate) / kBlock;
  const std::vector<float> burst = Noise(burstBlocks * kBlock, 11);
  std::vector<float> inL(kBlock), inR(kBlock), oL(kBlock), oR(kBlock);
  double peak = 0.0;
  std::vector<float> level;  // per block, max |out| of both channels
  for (int b = 0; b < totalBlocks; ++b) {
    for (int i = 0; i < kBlock; ++i) {
      const size_t at = static_cast<size_t>(b * kBlock + i);
      inL[static_cast<size_t>(i)] = b < burstBlocks ? burst[at] : 0.0f;
      inR[static_cast<size_t>(i)] = b < burstBlocks ? -burst[at] : 0.0f;
    }
    float* in[2] = {inL.data(), inR.data()};
    float* o[2] = {oL.data(), oR.data()};
    host.ProcessFloat(in, o, kBlock);
    float m = 0.0f;
    for (int i = 0; i < kBlock; ++i)
      m = std::max({m, std::fabs(oL[static_cast<size_t>(i)]), std::fabs(oR[static_cast<size_t>(i)])});
    level.push_back(m);
    peak = std::max(peak, static_cast<double>(m));
  }
  const double threshold = peak * std::pow(10.0, -90.0 / 20.0);
  int last = burstBlocks;
  for (int b = 0; b < totalBlocks; ++b) {
    if (level[static_cast<size_t>(b)] > threshold) last = b + 1;
  }
  return static_cast<double>((last - burstBlocks) * kBlock) / rate;
}

struct TailCase {
  const char* name;
  int program;
  bool finite;
};

class TailSize : public ::testing::TestWithParam<TailCase> {};

// The host's tail request is answered with the current tail: never less than
// the measured decay to -90 dB, finite for settings that die away, and "rings
// indefinitely" for feedback that does not.
TEST_P(TailSize, ReportedTailCoversTheMeasuredDecay) {
  const TailCase& c = GetParam();
  constexpr double kRate = 44100.0;
  auto host = test::LoadOvra(kBlock, kRate);
  host->SetTempo(120.0);
  host->Dispatch(vst::effSetProgram, 0, c.program);
  const auto reported = host->Dispatch(vst::effGetTailSize);
  ASSERT_GE(reported, 1);
  if (!c.finite) {
    EXPECT_EQ(reported, PluginBase::kTailInfinite) << c.name;
    return;
  }
  ASSERT_LT(reported, PluginBase::kTailInfinite) << c.name;
  const double reportedSeconds = static_cast<double>(reported) / kRate;
  const double measured = MeasuredDecaySeconds(*host, kRate, reportedSeconds + 2.0);
  std::printf("[ tail     ] %-24s reported %7.2f s, measured -90 dB decay %7.2f s\n", c.name, reportedSeconds,
              measured);
  EXPECT_LE(measured, reportedSeconds) << c.name;
  EXPECT_GT(measured, 0.0) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Presets, TailSize,
    ::testing::Values(TailCase{"Default", 0, true}, TailCase{"Direct Only", 1, true}, TailCase{"(2) Wide", 3, true},
                      TailCase{"(2F) Wilderness", 24, true}, TailCase{"(2M) Shimmer-glide", 65, true},
                      TailCase{"(2A) Dual-mallet", 45, false}),
    [](const ::testing::TestParamInfo<TailCase>& testCase) {
      std::string s = testCase.param.name;
      s.erase(std::remove_if(s.begin(), s.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }),
              s.end());
      return s;
    });

// The tail follows the settings: full feedback strength rings indefinitely,
// all echo sources muted leaves only the master source's short tail.
TEST(TailSizeSettings, FollowsFeedbackAndMutes) {
  auto host = test::LoadOvra(kBlock);
  const auto initial = host->Dispatch(vst::effGetTailSize);
  EXPECT_GT(initial, 44100);  // the default feedback takes seconds to die away
  EXPECT_LT(initial, 60 * 44100);
  host->SetParameter(SourceParamIndex(0, kSourceFeedbackStrength), static_cast<float>(100.0 / 150.0));
  EXPECT_EQ(host->Dispatch(vst::effGetTailSize), PluginBase::kTailInfinite);
  host->SetParameter(SourceParamIndex(0, kSourceFeedbackStrength), 0.5f);
  for (int s = 1; s < kNumSources; ++s) host->SetParameter(SourceParamIndex(s, kSourceMute), 1.0f);
  const auto masterOnly = host->Dispatch(vst::effGetTailSize);
  EXPECT_GE(masterOnly, 1);
  EXPECT_LT(masterOnly, 44100 / 2);
}

}  // namespace
}  // namespace ovra
