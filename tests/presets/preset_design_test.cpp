// Listens to every preset: the demo phrase, peaking at -6 dBFS, rendered for
// 20 s must give finite output that is not silent, peaks no higher than
// +6 dBFS, and has exactly as many sounding echo sources as the name promises.
// A source counts as sounding when it alone (the master and every other echo
// source muted) gives output above -60 dBFS.
//
// Each preset prints one row: slot, peak, tail (time after the input ends
// until the output stays 60 dB below its peak) and the sources found.

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>

#include "DemoPhrase.h"
#include "PresetRig.h"
#include "plugin/Presets.h"

namespace ovra::test {
namespace {

constexpr int kRate = 44100;
constexpr int kBlock = 512;
constexpr double kRenderSeconds = 20.0;
constexpr double kSoloSeconds = 4.0;  // the length of the phrase
constexpr double kInputPeakDb = -6.0;
constexpr double kMaxPeakDb = 6.0;
constexpr double kSilentDb = -60.0;

double Db(double x) { return x > 0.0 ? 20.0 * std::log10(x) : -400.0; }

// The demo phrase scaled so that its larger channel peaks at -6 dBFS.
const StereoAudio& Input() {
  static const StereoAudio input = [] {
    StereoAudio a = DemoPhrase();
    double peak = 0.0;
    for (size_t i = 0; i < a.Frames(); ++i) peak = std::max({peak, std::fabs(a.left[i]), std::fabs(a.right[i])});
    const double g = std::pow(10.0, kInputPeakDb / 20.0) / peak;
    for (size_t i = 0; i < a.Frames(); ++i) {
      a.left[i] *= g;
      a.right[i] *= g;
    }
    return a;
  }();
  return input;
}

struct Rendering {
  bool finite = true;
  double peak = 0.0;
  size_t lastLoud = 0;  // last frame above peak - 60 dB
  size_t frames = 0;
};

// Renders the input and then silence, `seconds` in all, latency compensated.
Rendering Render(Ovra& plugin, double seconds) {
  const StereoAudio& in = Input();
  const size_t latency = static_cast<size_t>(plugin.GetLatency());
  const size_t keep = static_cast<size_t>(seconds * kRate);
  std::vector<double> out(2 * keep);
  std::vector<double> inL(kBlock), inR(kBlock), outL(kBlock), outR(kBlock);
  for (size_t pos = 0; pos < keep + latency; pos += kBlock) {
    for (size_t i = 0; i < kBlock; ++i) {
      const size_t f = pos + i;
      inL[i] = f < in.Frames() ? in.left[f] : 0.0;
      inR[i] = f < in.Frames() ? in.right[f] : 0.0;
    }
    double* ins[2] = {inL.data(), inR.data()};
    double* outs[2] = {outL.data(), outR.data()};
    plugin.HostProcessDouble(ins, outs, kBlock);
    for (size_t i = 0; i < kBlock; ++i) {
      const size_t f = pos + i;
      if (f < latency || f - latency >= keep) continue;
      out[2 * (f - latency)] = outL[i];
      out[2 * (f - latency) + 1] = outR[i];
    }
  }
  Rendering r;
  r.frames = keep;
  for (double v : out) {
    r.finite = r.finite && std::isfinite(v);
    if (std::isfinite(v)) r.peak = std::max(r.peak, std::fabs(v));
  }
  const double floor = r.peak * std::pow(10.0, -60.0 / 20.0);
  for (size_t f = 0; f < keep; ++f) {
    if (std::fabs(out[2 * f]) > floor || std::fabs(out[2 * f + 1]) > floor) r.lastLoud = f;
  }
  return r;
}

// Echo sources the name promises: the digit in its parenthesis; "Default"
// sounds sources 1 and 8, the two direct presets none.
int PromisedSources(const std::string& name) {
  if (name.size() > 1 && name[0] == '(' && std::isdigit(static_cast<unsigned char>(name[1]))) return name[1] - '0';
  return name == "Default" ? 2 : 0;
}

// Under the sanitizers the first and the last preset of each category (two
// sources and the most of the category) are enough to prove the path clean;
// the release build listens to all of them.
bool Selected(int slot) {
#if defined(__SANITIZE_ADDRESS__)
  const auto& table = PresetTable();
  auto category = [&table](int i) { return table[static_cast<size_t>(i)].category; };
  return slot == 0 || slot == kNumPresets - 1 || category(slot) != category(slot - 1) ||
         category(slot) != category(slot + 1);
#else
  (void)slot;
  return true;
#endif
}

class PresetDesign : public ::testing::TestWithParam<int> {};

TEST_P(PresetDesign, SoundsAsNamed) {
  const int slot = GetParam();
  if (!Selected(slot)) GTEST_SKIP() << "listened to in the release build";
  Instance instance(kRate, kBlock);
  Ovra& plugin = *instance.plugin;
  ASSERT_NE(plugin.GetWetChain(), nullptr);
  const std::string name = plugin.GetPresetName(slot);
  ASSERT_TRUE(plugin.RestorePreset(slot));
  plugin.HostSetActive(false);
  plugin.HostSetActive(true);

  const Rendering full = Render(plugin, kRenderSeconds);
  EXPECT_TRUE(full.finite) << name;
  EXPECT_LE(Db(full.peak), kMaxPeakDb) << name;
  EXPECT_GT(Db(full.peak), kSilentDb) << name;

  // Each unmuted echo source alone; the muted ones stay muted.
  std::vector<int> unmuted;
  for (int s = 1; s <= 8; ++s) {
    if (plugin.GetParam(SourceParamIndex(s, kSourceMute))->Value() == 0.0) unmuted.push_back(s);
  }
  std::string found;
  int sounding = 0;
  for (int s : unmuted) {
    ASSERT_TRUE(plugin.RestorePreset(slot));
    for (int t = 0; t <= 8; ++t) {
      if (t != s) plugin.HostSetParameter(SourceParamIndex(t, kSourceMute), 1.0);
    }
    plugin.HostSetActive(false);
    plugin.HostSetActive(true);
    const Rendering solo = Render(plugin, kSoloSeconds);
    EXPECT_TRUE(solo.finite) << name << ", source " << s;
    const bool sounds = Db(solo.peak) > kSilentDb;
    EXPECT_TRUE(sounds) << name << ": source " << s << " alone peaks at " << Db(solo.peak) << " dBFS";
    sounding += sounds ? 1 : 0;
    found += std::to_string(s);
  }
  EXPECT_EQ(static_cast<int>(unmuted.size()), PromisedSources(name)) << name;
  EXPECT_EQ(sounding, PromisedSources(name)) << name;

  const double tail = static_cast<double>(full.lastLoud) / kRate - static_cast<double>(Input().Frames()) / kRate;
  const bool ringsOn = full.lastLoud + kRate / 10 >= full.frames;
  std::printf("| %3d | %-26s | %+6.1f dBFS | %s%5.1f s | %s |\n", slot, name.c_str(), Db(full.peak),
              ringsOn ? ">" : " ", std::max(0.0, tail), found.empty() ? "-" : found.c_str());
}

INSTANTIATE_TEST_SUITE_P(AllPresets, PresetDesign, ::testing::Range(0, kNumPresets));

}  // namespace
}  // namespace ovra::test
