// A host that restores a session by writing back the values getParameter
// reported (rather than by a chunk) gets the sound the preset gave. Echo
// sources linked to the master source sound with the master's character
// settings, whatever arrives for their own.

#include <gtest/gtest.h>

#include <cmath>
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

class RestoreByParameters : public testing::TestWithParam<WriteBack> {};

TEST_P(RestoreByParameters, SoundsAsThePresetDid) {
  const WriteBack& c = GetParam();
  const std::vector<float> inL = test::UniformNoise(kFrames, 3, 0.5f);
  const std::vector<float> inR = test::UniformNoise(kFrames, 4, 0.5f);

  auto chosen = test::LoadOvra(kBlock, 48000.0);
  const int program = ProgramIndex(*chosen, "(2F) Wilderness");
  chosen->Dispatch(vst::effSetProgram, 0, program);
  std::vector<float> reported(kNumParams);
  for (int i = 0; i < kNumParams; ++i) reported[static_cast<size_t>(i)] = chosen->GetParameter(i);
  const std::vector<float> want = Render(*chosen, inL, inR);

  auto restored = test::LoadOvra(kBlock, 48000.0);
  if (!c.fromFreshInstance) restored->Dispatch(vst::effSetProgram, 0, program);
  for (int i : c.params) restored->SetParameter(i, reported[static_cast<size_t>(i)]);
  for (int i = 0; i < kNumParams; ++i) ASSERT_EQ(restored->GetParameter(i), reported[static_cast<size_t>(i)]) << i;
  const std::vector<float> got = Render(*restored, inL, inR);

  // A value written back through its normalised form may differ from the
  // preset's in its last bits (a float of 0 ... 1 carries it: 80 degrees
  // comes back as 79.999995); that moves the output by about 1e-4 of full
  // scale, against 0.08 when linked sources take their own settings.
  double worst = 0.0, energy = 0.0;
  for (size_t i = 0; i < want.size(); ++i) {
    worst = std::max(worst, static_cast<double>(std::fabs(got[i] - want[i])));
    energy += static_cast<double>(want[i]) * want[i];
  }
  EXPECT_LT(worst, 1e-3) << c.name;
  EXPECT_GT(energy, 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Wilderness, RestoreByParameters,
    testing::Values(WriteBack{"every value into a fresh instance", true, AllParameters()},
                    WriteBack{"the muted linked sources' own modulation rates", false, MutedSourcesModulationRates()}),
    [](const testing::TestParamInfo<WriteBack>& info) {
      return std::string(info.param.fromFreshInstance ? "EveryValueIntoAFreshInstance" : "OwnRatesOfLinkedSources");
    });

}  // namespace
}  // namespace ovra
