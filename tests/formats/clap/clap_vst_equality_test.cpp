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
#include "support/EqualityRig.h"
#include "support/Noise.h"

namespace ovra {
namespace {

using test::ChangesIn;
using test::EqualityChanges;
using test::EqualityInput;
using test::ExpectSameTake;
using test::RenderCutAtChanges;
using test::ScrambleParameters;
using test::Take;
using test::TimedChange;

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

  const std::vector<TimedChange> changes = EqualityChanges(c.block);
  vst.SetTempo(120.0);
  Take in = EqualityInput(frames);
  const Take expected = RenderCutAtChanges(vst, in, changes, c.block, c.wide);

  // CLAP: the changes of each block as events at their frames.
  Take got(frames);
  for (int done = 0; done < frames; done += c.block) {
    const int n = std::min(c.block, frames - done);
    std::vector<ClapParamChange> events;
    for (const TimedChange& ch : ChangesIn(changes, done, n)) {
      const clap::ParamInfo info = clap.ParamInfo(static_cast<uint32_t>(ch.param));
      const double plain = info.minValue + static_cast<double>(ch.normalized) * (info.maxValue - info.minValue);
      events.push_back({static_cast<uint32_t>(ch.frame - done), static_cast<uint32_t>(ch.param), plain});
    }
    if (c.wide) {
      double* i[2] = {in.l.data() + done, in.r.data() + done};
      double* o[2] = {got.l.data() + done, got.r.data() + done};
      ASSERT_EQ(clap.ProcessDouble(i, o, 2, static_cast<uint32_t>(n), events), clap::kProcessContinue);
    } else {
      float* i[2] = {in.lf.data() + done, in.rf.data() + done};
      float* o[2] = {got.lf.data() + done, got.rf.data() + done};
      ASSERT_EQ(clap.Process(i, o, 2, static_cast<uint32_t>(n), events), clap::kProcessContinue);
    }
  }
  for (const TimedChange& ch : changes) {
    const clap::ParamInfo info = clap.ParamInfo(static_cast<uint32_t>(ch.param));
    EXPECT_EQ(clap.ParamValue(info.id), info.minValue + ch.normalized * (info.maxValue - info.minValue)) << info.name;
  }
  // Both ended with the same parameters.
  EXPECT_EQ(clap.SaveState(), vst.GetChunk(false));
  ExpectSameTake(expected, got, c.wide);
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
