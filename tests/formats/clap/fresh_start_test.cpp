// Starting to process is a fresh start in the VST 2.4 and the CLAP module
// alike: values set while suspended are in effect from the first sample
// (no glide from the values before them), a suspend and resume gives the
// output of a new instance, and both formats start their modulation at the
// same place.
//
// The reference for "in effect from the first sample" is an instance whose
// graph was assembled after the values were set (a sample-rate change
// rebuilds it from the stored values, with nothing to glide from).

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "ClapHost.h"
#include "VstHost.h"
#include "formats/vst2/VstAbi.h"
#include "plugin/Parameters.h"

namespace ovra {
namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr int kFrames = 24000;

std::vector<float> Signal(int frames, unsigned seed) {
  std::vector<float> x(static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const double noise = static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
    x[static_cast<size_t>(i)] = static_cast<float>((i % 9000) < 3000 ? 0.5 * noise : 0.0);
  }
  return x;
}

// A value a host sets, as a normalised value on the parameter's step grid.
struct Setting {
  int param;
  float normalized;
};

// A restored session's own values on top of the preset: output gain and
// mix, and settings the chain glides to (direction, spread, overdrive).
const std::vector<Setting> kSession = {
    {kGain, 0.625f},
    {kMixPercent, 0.5f},
    {SourceParamIndex(0, kSourceAzimuth), 0.25f},
    {SourceParamIndex(0, kSourceSpread), 1.0f},
    {SourceParamIndex(1, kSourceAzimuth), 0.75f},
    {SourceParamIndex(1, kSourceForceOverdrive), 0.5f},
    {SourceParamIndex(8, kSourceSpread), 0.0f},
};

// Chooses the preset named `name` (by way of another one, so that the
// current program is loaded too).
void ChoosePreset(VstHost& vst, int index) {
  vst.Dispatch(vst::effSetProgram, 0, index == 0 ? 1 : 0);
  vst.Dispatch(vst::effSetProgram, 0, index);
}

int ProgramIndex(VstHost& vst, const std::string& name) {
  for (int i = 0; i < vst.NumPrograms(); ++i) {
    if (vst.ProgramName(i) == name) return i;
  }
  ADD_FAILURE() << "no preset " << name;
  return 0;
}

struct Stereo {
  std::vector<float> l, r;
};

Stereo RenderVst(VstHost& vst, const std::vector<float>& inL, const std::vector<float>& inR) {
  Stereo out{std::vector<float>(inL.size()), std::vector<float>(inL.size())};
  for (size_t done = 0; done < inL.size(); done += kBlock) {
    const int n = static_cast<int>(std::min<size_t>(kBlock, inL.size() - done));
    float* in[2] = {const_cast<float*>(inL.data()) + done, const_cast<float*>(inR.data()) + done};
    float* o[2] = {out.l.data() + done, out.r.data() + done};
    vst.ProcessFloat(in, o, n);
  }
  return out;
}

Stereo RenderClap(ClapHost& clap, const std::vector<float>& inL, const std::vector<float>& inR,
                  const std::vector<ClapParamChange>& firstEvents = {}) {
  Stereo out{std::vector<float>(inL.size()), std::vector<float>(inL.size())};
  for (size_t done = 0; done < inL.size(); done += kBlock) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(kBlock, inL.size() - done));
    float* in[2] = {const_cast<float*>(inL.data()) + done, const_cast<float*>(inR.data()) + done};
    float* o[2] = {out.l.data() + done, out.r.data() + done};
    EXPECT_EQ(clap.Process(in, o, 2, n, done == 0 ? firstEvents : std::vector<ClapParamChange>{}),
              clap::kProcessContinue);
  }
  return out;
}

// Equal sample for sample from the first one, and not two silences.
void ExpectSame(const Stereo& got, const Stereo& want, const std::string& what) {
  double energy = 0.0;
  for (size_t i = 0; i < want.l.size(); ++i) {
    ASSERT_EQ(got.l[i], want.l[i]) << what << ", left, frame " << i;
    ASSERT_EQ(got.r[i], want.r[i]) << what << ", right, frame " << i;
    energy += static_cast<double>(want.l[i]) * want.l[i];
  }
  EXPECT_GT(energy, 1e-3) << what;
}

void ApplyVst(VstHost& vst, const std::vector<Setting>& settings) {
  for (const Setting& s : settings) vst.SetParameter(s.param, s.normalized);
}

std::vector<ClapParamChange> AsClapEvents(ClapHost& clap, const std::vector<Setting>& settings) {
  std::vector<ClapParamChange> events;
  for (const Setting& s : settings) {
    const clap::ParamInfo info = clap.ParamInfo(static_cast<uint32_t>(s.param));
    events.push_back({0, info.id, info.minValue + static_cast<double>(s.normalized) * (info.maxValue - info.minValue)});
  }
  return events;
}

// The reference: the values set, then the graph assembled from them.
Stereo Reference(const std::string& preset, const std::vector<float>& inL, const std::vector<float>& inR,
                 std::vector<uint8_t>& presetState, std::vector<uint8_t>& state) {
  VstHost vst(OVRA_MODULE_PATH);
  vst.Open();
  ChoosePreset(vst, ProgramIndex(vst, preset));
  presetState = vst.GetChunk(false);
  ApplyVst(vst, kSession);
  state = vst.GetChunk(false);
  vst.SetSampleRate(kRate);  // from the default rate: rebuilt from the stored values
  vst.SetBlockSize(kBlock);
  vst.Resume();
  return RenderVst(vst, inL, inR);
}

class FreshStart : public testing::TestWithParam<const char*> {
 protected:
  std::vector<float> inL = Signal(kFrames, 1);
  std::vector<float> inR = Signal(kFrames, 2);
};

// VST 2.4: set up for processing first, then the values, then resume.
TEST_P(FreshStart, Vst2ValuesSetBeforeResumeSoundFromTheFirstSample) {
  std::vector<uint8_t> presetState, state;
  const Stereo want = Reference(GetParam(), inL, inR, presetState, state);
  VstHost vst(OVRA_MODULE_PATH);
  vst.Open();
  vst.SetSampleRate(kRate);
  vst.SetBlockSize(kBlock);
  vst.Resume();
  vst.Suspend();  // a host that had been playing before the session loaded
  ChoosePreset(vst, ProgramIndex(vst, GetParam()));
  ApplyVst(vst, kSession);
  ASSERT_EQ(vst.GetChunk(false), state);
  vst.Resume();
  ExpectSame(RenderVst(vst, inL, inR), want, "after resume");

  // A suspend and resume, with the host starting again from 0: the output of
  // a fresh instance, not one that depends on what ran before.
  vst.Suspend();
  vst.SetSamplePosition(0.0);
  vst.Resume();
  ExpectSame(RenderVst(vst, inL, inR), want, "after a second resume");
}

// CLAP: the values flushed before activation; the same output as the VST
// 2.4 module from the first sample, modulation included.
TEST_P(FreshStart, ClapValuesFlushedBeforeActivationSoundFromTheFirstSample) {
  std::vector<uint8_t> presetState, state;
  const Stereo want = Reference(GetParam(), inL, inR, presetState, state);
  ClapHost clap(OVRA_CLAP_PATH);
  clap.Create();
  clap.SetTempo(120.0);  // the VST host's tempo, from position 0
  ASSERT_TRUE(clap.LoadState(presetState));
  clap.Flush(AsClapEvents(clap, kSession));
  ASSERT_EQ(clap.SaveState(), state);
  ASSERT_TRUE(clap.Activate(kRate, 1, kBlock));
  ASSERT_TRUE(clap.StartProcessing());
  ExpectSame(RenderClap(clap, inL, inR), want, "after activation");

  // Deactivate and activate again, the host starting from 0 again.
  clap.StopProcessing();
  clap.Deactivate();
  clap.SetSamplePosition(0.0);
  ASSERT_TRUE(clap.Activate(kRate, 1, kBlock));
  ASSERT_TRUE(clap.StartProcessing());
  ExpectSame(RenderClap(clap, inL, inR), want, "after a second activation");
}

// Values set after the host resumed, before its first process call, sound
// from the first sample too.
TEST_P(FreshStart, Vst2ValuesSetBeforeTheFirstBlockSoundFromTheFirstSample) {
  std::vector<uint8_t> presetState, state;
  const Stereo want = Reference(GetParam(), inL, inR, presetState, state);
  VstHost vst(OVRA_MODULE_PATH);
  vst.Open();
  vst.SetSampleRate(kRate);
  vst.SetBlockSize(kBlock);
  vst.Resume();
  ASSERT_TRUE(vst.SetChunk(presetState, false));
  ApplyVst(vst, kSession);
  ExpectSame(RenderVst(vst, inL, inR), want, "set after resume");
}

// CLAP: flushed on the main thread after activation, or sent as events at
// the first frame of the first block.
TEST_P(FreshStart, ClapValuesSetBeforeTheFirstBlockSoundFromTheFirstSample) {
  std::vector<uint8_t> presetState, state;
  const Stereo want = Reference(GetParam(), inL, inR, presetState, state);
  for (const bool asEvents : {false, true}) {
    SCOPED_TRACE(asEvents ? "events of the first block" : "flushed after activation");
    ClapHost clap(OVRA_CLAP_PATH);
    clap.Create();
    clap.SetTempo(120.0);
    ASSERT_TRUE(clap.Activate(kRate, 1, kBlock));
    ASSERT_TRUE(clap.LoadState(presetState));
    std::vector<ClapParamChange> events = AsClapEvents(clap, kSession);
    if (!asEvents) {
      clap.Flush(events);
      events.clear();
    }
    ASSERT_TRUE(clap.StartProcessing());
    ExpectSame(RenderClap(clap, inL, inR, events), want, "");
    ASSERT_EQ(clap.SaveState(), state);
  }
}

INSTANTIATE_TEST_SUITE_P(Presets, FreshStart,
                         testing::Values("Default", "(2F) Wilderness", "(2M) Shimmer-glide", "(4F) Chaotica"),
                         [](const testing::TestParamInfo<const char*>& testCase) {
                           std::string name;
                           for (const char* c = testCase.param; *c; ++c) {
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           }
                           return name;
                         });

}  // namespace
}  // namespace ovra
