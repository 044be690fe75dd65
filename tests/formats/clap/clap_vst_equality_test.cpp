// The CLAP module and the VST 2.4 module are the same core: the state bytes
// of one restore in the other, and with the same parameters, input and block
// sizes their renders are equal sample for sample.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "ClapHost.h"
#include "VstHost.h"
#include "formats/vst2/VstAbi.h"
#include "plugin/ModuleFixture.h"
#include "plugin/Parameters.h"
#include "support/Noise.h"

namespace ovra {
namespace {

using test::BurstNoise;
using test::ScrambleParameters;

// A change at a frame, given as a normalised value with an exact plain twin.
struct Change {
  int frame;
  int param;
  float normalized;
};

struct Case {
  double rate;
  int block;
  bool wide;      // 64-bit processing on both sides
  unsigned seed;  // parameter set
  int slot;       // a preset loaded first (-1: none)
};

class ClapVstEquality : public testing::TestWithParam<Case> {};

TEST_P(ClapVstEquality, SameParametersRenderTheSameSamples) {
  const Case c = GetParam();
  const int frames = 40000;

  VstHost vst(OVRA_MODULE_PATH);
  // A CLAP host tells tempo and position only inside process: the VST host
  // reports none until processing starts.
  vst.SetSamplePosition(-1.0);
  vst.SetTempo(0.0);
  vst.Open();
  ClapHost clap(OVRA_CLAP_PATH);
  clap.Create();
  clap.SetTempo(120.0);  // the VST host's tempo

  // The same parameters: a preset, scrambled values, then the VST program
  // chunk restored as CLAP state.
  if (c.slot >= 0) {
    vst.Dispatch(vst::effSetProgram, 0, c.slot);
    ASSERT_TRUE(clap.LoadPreset(clap::kPresetLocationPlugin, nullptr, std::to_string(c.slot).c_str()));
  }
  if (c.seed != 0) ScrambleParameters(vst, c.seed);
  const std::vector<uint8_t> chunk = vst.GetChunk(false);
  ASSERT_TRUE(clap.LoadState(chunk));
  ASSERT_EQ(clap.SaveState(), chunk);

  // Both set up for processing after the parameters, as a CLAP host does
  // (state before activation).
  vst.SetSampleRate(c.rate);
  vst.SetBlockSize(c.block);
  vst.Resume();
  ASSERT_TRUE(clap.Activate(c.rate, 1, static_cast<uint32_t>(c.block)));
  ASSERT_TRUE(clap.StartProcessing());

  const std::vector<Change> changes = {{c.block * 3, kGain, 0.625f},  // -10 dB
                                       {c.block * 5 + c.block / 2, kMixPercent, 0.75f},
                                       {c.block * 9 + 1, SourceParamIndex(1, kSourceAzimuth), 0.25f},
                                       {c.block * 11, SourceParamIndex(3, kSourceMute), 0.0f}};
  vst.SetTempo(120.0);
  std::vector<double> inL = BurstNoise(frames, 1);
  std::vector<double> inR = BurstNoise(frames, 2);
  std::vector<float> inLf(inL.begin(), inL.end());
  std::vector<float> inRf(inR.begin(), inR.end());
  std::vector<double> vstL(frames), vstR(frames), clapL(frames), clapR(frames);
  std::vector<float> vstLf(frames), vstRf(frames), clapLf(frames), clapRf(frames);

  for (int done = 0; done < frames; done += c.block) {
    const int n = std::min(c.block, frames - done);
    // CLAP: the changes of this block as events at their frames.
    std::vector<ClapParamChange> events;
    // VST: the block cut at each change, the change set between the pieces.
    std::vector<int> cuts = {done};
    for (const Change& ch : changes) {
      if (ch.frame < done || ch.frame >= done + n) continue;
      const clap::ParamInfo info = clap.ParamInfo(static_cast<uint32_t>(ch.param));
      const double plain = info.minValue + static_cast<double>(ch.normalized) * (info.maxValue - info.minValue);
      events.push_back({static_cast<uint32_t>(ch.frame - done), static_cast<uint32_t>(ch.param), plain});
      if (ch.frame > cuts.back()) cuts.push_back(ch.frame);
    }
    cuts.push_back(done + n);
    size_t nextChange = 0;
    for (size_t k = 0; k + 1 < cuts.size(); ++k) {
      for (; nextChange < changes.size(); ++nextChange) {
        const Change& ch = changes[nextChange];
        if (ch.frame > cuts[k]) break;
        if (ch.frame == cuts[k]) vst.SetParameter(ch.param, ch.normalized);
      }
      const int from = cuts[k];
      const int count = cuts[k + 1] - from;
      if (count == 0) continue;
      if (c.wide) {
        double* in[2] = {inL.data() + from, inR.data() + from};
        double* out[2] = {vstL.data() + from, vstR.data() + from};
        vst.ProcessDouble(in, out, count);
      } else {
        float* in[2] = {inLf.data() + from, inRf.data() + from};
        float* out[2] = {vstLf.data() + from, vstRf.data() + from};
        vst.ProcessFloat(in, out, count);
      }
    }
    // Changes before this block were all applied; skip the ones passed.
    if (c.wide) {
      double* in[2] = {inL.data() + done, inR.data() + done};
      double* out[2] = {clapL.data() + done, clapR.data() + done};
      ASSERT_EQ(clap.ProcessDouble(in, out, 2, static_cast<uint32_t>(n), events), clap::kProcessContinue);
    } else {
      float* in[2] = {inLf.data() + done, inRf.data() + done};
      float* out[2] = {clapLf.data() + done, clapRf.data() + done};
      ASSERT_EQ(clap.Process(in, out, 2, static_cast<uint32_t>(n), events), clap::kProcessContinue);
    }
  }
  for (const Change& ch : changes) {
    const clap::ParamInfo info = clap.ParamInfo(static_cast<uint32_t>(ch.param));
    EXPECT_EQ(clap.ParamValue(info.id), info.minValue + ch.normalized * (info.maxValue - info.minValue)) << info.name;
  }
  // Both ended with the same parameters.
  EXPECT_EQ(clap.SaveState(), vst.GetChunk(false));

  double energy = 0.0;
  for (int i = 0; i < frames; ++i) {
    const size_t k = static_cast<size_t>(i);
    if (c.wide) {
      ASSERT_EQ(clapL[k], vstL[k]) << "frame " << i;
      ASSERT_EQ(clapR[k], vstR[k]) << "frame " << i;
      energy += vstL[k] * vstL[k];
    } else {
      ASSERT_EQ(clapLf[k], vstLf[k]) << "frame " << i;
      ASSERT_EQ(clapRf[k], vstRf[k]) << "frame " << i;
      energy += static_cast<double>(vstLf[k]) * vstLf[k];
    }
  }
  EXPECT_GT(energy, 1e-3);  // the comparison saw sound, not two silences
}

INSTANTIATE_TEST_SUITE_P(RatesBlocksAndPresets, ClapVstEquality,
                         testing::Values(Case{44100.0, 512, false, 0, -1}, Case{48000.0, 64, true, 0, 3},
                                         Case{96000.0, 500, false, 0, 27}, Case{44100.0, 256, true, 0, 60},
                                         Case{48000.0, 333, false, 17, -1}));

// The state bytes of either format restore in the other.
TEST(ClapVstState, BytesRestoreInEitherFormat) {
  VstHost vst(OVRA_MODULE_PATH);
  vst.Open();
  ScrambleParameters(vst, 31);
  const std::vector<uint8_t> fromVst = vst.GetChunk(false);
  ClapHost clap(OVRA_CLAP_PATH);
  clap.Create();
  ASSERT_TRUE(clap.LoadState(fromVst, 5));
  EXPECT_EQ(clap.SaveState(), fromVst);

  // And back: CLAP state after preset "(2) Wide" into a fresh VST instance.
  ASSERT_TRUE(clap.LoadPreset(clap::kPresetLocationPlugin, nullptr, "3"));
  const std::vector<uint8_t> fromClap = clap.SaveState();
  VstHost other(OVRA_MODULE_PATH);
  other.Open();
  ASSERT_TRUE(other.SetChunk(fromClap, false));
  EXPECT_EQ(other.GetChunk(false), fromClap);
  other.Dispatch(vst::effSetProgram, 0, 3);
  EXPECT_EQ(other.GetChunk(false), fromClap);  // the preset's own values
}

}  // namespace
}  // namespace ovra
