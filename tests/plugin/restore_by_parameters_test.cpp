// A host that restores a session by writing back the values getParameter
// reported (rather than by a chunk) gets the preset's values, and the sound
// the preset gave, sample for sample. Echo
// sources linked to the master source sound with the master's character
// settings, whatever arrives for their own.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ModuleFixture.h"
#include "formats/vst2/VstAbi.h"
#include "plugin/Parameters.h"
#include "support/Noise.h"

namespace ovra {
namespace {

constexpr int kBlock = 512;
constexpr int kFrames = 94 * kBlock;

int ProgramIndex(VstHost& vst, const std::string& name) {
  for (int i = 0; i < vst.NumPrograms(); ++i) {
    if (vst.ProgramName(i) == name) return i;
  }
  ADD_FAILURE() << "no preset " << name;
  return 0;
}

std::vector<float> Render(VstHost& vst, const std::vector<float>& inL, const std::vector<float>& inR) {
  std::vector<float> out(2 * inL.size());
  std::vector<float> l(kBlock), r(kBlock);
  for (size_t done = 0; done < inL.size(); done += kBlock) {
    float* in[2] = {const_cast<float*>(inL.data()) + done, const_cast<float*>(inR.data()) + done};
    float* o[2] = {l.data(), r.data()};
    vst.ProcessFloat(in, o, kBlock);
    for (int i = 0; i < kBlock; ++i) {
      out[2 * (done + i)] = l[static_cast<size_t>(i)];
      out[2 * (done + i) + 1] = r[static_cast<size_t>(i)];
    }
  }
  return out;
}

struct WriteBack {
  const char* name;
  const char* preset;
  bool fromFreshInstance;  // false: onto the preset itself
  std::vector<int> params;
};

std::vector<int> AllParameters() {
  std::vector<int> all(kNumParams);
  for (int i = 0; i < kNumParams; ++i) all[static_cast<size_t>(i)] = i;
  return all;
}

std::vector<int> MutedSourcesModulationRates() {
  std::vector<int> rates;
  for (int s = 2; s <= 7; ++s) rates.push_back(SourceParamIndex(s, kSourceModulationRate));
  return rates;
}

std::string CaseName(const testing::TestParamInfo<WriteBack>& info) {
  static const char* const kNames[] = {"OctogonIntoAFreshInstance", "WildernessIntoAFreshInstance",
                                       "EveryValueOntoThePreset", "OwnRatesOfLinkedSources"};
  return kNames[info.index];
}

class RestoreByParameters : public testing::TestWithParam<WriteBack> {};

TEST_P(RestoreByParameters, SoundsAsThePresetDid) {
  const WriteBack& c = GetParam();
  const std::vector<float> inL = test::UniformNoise(kFrames, 3, 0.5f);
  const std::vector<float> inR = test::UniformNoise(kFrames, 4, 0.5f);

  auto chosen = test::LoadOvra(kBlock, 48000.0);
  const int program = ProgramIndex(*chosen, c.preset);
  chosen->Dispatch(vst::effSetProgram, 0, program);
  std::vector<float> reported(kNumParams);
  for (int i = 0; i < kNumParams; ++i) reported[static_cast<size_t>(i)] = chosen->GetParameter(i);
  const std::vector<float> want = Render(*chosen, inL, inR);

  auto restored = test::LoadOvra(kBlock, 48000.0);
  if (!c.fromFreshInstance) restored->Dispatch(vst::effSetProgram, 0, program);
  for (int i : c.params) restored->SetParameter(i, reported[static_cast<size_t>(i)]);
  for (int i = 0; i < kNumParams; ++i) ASSERT_EQ(restored->GetParameter(i), reported[static_cast<size_t>(i)]) << i;
  const std::vector<float> got = Render(*restored, inL, inR);

  // Each float stands for the preset's own value (the value in place, or
  // the shortest decimal that gives the float), so the sound is the
  // preset's, sample for sample.
  double energy = 0.0;
  for (size_t i = 0; i < want.size(); ++i) {
    ASSERT_EQ(got[i], want[i]) << c.name << ", sample " << i;
    energy += static_cast<double>(want[i]) * want[i];
  }
  EXPECT_GT(energy, 1.0);
}

// The plain values a program chunk holds (the "tffp" layout: a header, then
// every parameter as a double).
std::vector<double> PlainValues(VstHost& vst) {
  const std::vector<uint8_t> chunk = vst.GetChunk(false);
  std::vector<double> values(kNumParams);
  EXPECT_GE(chunk.size(), 8 + sizeof(double) * kNumParams);
  if (chunk.size() < 8 + sizeof(double) * kNumParams) return values;
  std::memcpy(values.data(), chunk.data() + 8, sizeof(double) * kNumParams);
  return values;
}

// Every preset, every parameter: the float getParameter reports, written
// into a fresh instance, gives the same float back, and the preset's own
// plain value exactly wherever it has at most four decimals. Values with
// five or six decimals that lie closer to another value than the float's
// resolution cannot always come back; they are counted.
TEST(RestoreByParameters, EveryPresetValueComesBackFromItsFloat) {
  auto presets = test::LoadOvra(kBlock, 48000.0);
  ASSERT_EQ(presets->NumPrograms(), kNumPresets);
  int exact = 0, total = 0;
  // Slot 0 last: choosing the current slot again would change nothing.
  for (int k = 1; k <= kNumPresets; ++k) {
    const int program = k % kNumPresets;
    presets->Dispatch(vst::effSetProgram, 0, program);
    const std::vector<double> want = PlainValues(*presets);
    auto fresh = test::LoadOvra(kBlock, 48000.0, false);
    for (int i = 0; i < kNumParams; ++i) fresh->SetParameter(i, presets->GetParameter(i));
    const std::vector<double> got = PlainValues(*fresh);
    for (int i = 0; i < kNumParams; ++i) {
      const double w = want[static_cast<size_t>(i)], g = got[static_cast<size_t>(i)];
      ASSERT_EQ(fresh->GetParameter(i), presets->GetParameter(i)) << presets->ProgramName(program) << ", " << i;
      const bool fourDecimals = std::round(w * 1e4) / 1e4 == w;
      if (fourDecimals) {
        EXPECT_EQ(g, w) << presets->ProgramName(program) << ", parameter " << i;
      }
      exact += g == w ? 1 : 0;
      ++total;
    }
  }
  std::printf("%d of %d preset values came back exactly\n", exact, total);
  RecordProperty("exact", exact);
}

INSTANTIATE_TEST_SUITE_P(
    Presets, RestoreByParameters,
    testing::Values(WriteBack{"every value into a fresh instance", "(8) Octogon", true, AllParameters()},
                    WriteBack{"every value into a fresh instance", "(2F) Wilderness", true, AllParameters()},
                    WriteBack{"every value onto the preset itself", "(2F) Wilderness", false, AllParameters()},
                    WriteBack{"the muted linked sources' own modulation rates", "(2F) Wilderness", false,
                              MutedSourcesModulationRates()}),
    CaseName);

}  // namespace
}  // namespace ovra
