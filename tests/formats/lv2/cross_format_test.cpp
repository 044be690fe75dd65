// The same sound in every format: the VST 2.4, CLAP, LV2 and VST3 builds, run
// by our own hosts, with a preset's values set before activation and changes
// during the render (among them an echo line's "Delay" and "Oversample
// Factor"), give the same samples from the first one, and again after a
// re-activation.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ClapHost.h"
#include "Lv2Fixture.h"
#include "Vst3Host.h"
#include "VstHost.h"
#include "formats/vst2/VstAbi.h"
#include "plugin/Parameters.h"

namespace ovra {
namespace {

using test::Lv2Instance;

// Each render is 70 blocks of 512 frames, 35840 frames in all, a little under 0.75 s at 48 kHz.
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr int kBlocks = 70;

// One render's output, or the input, as separate left and right sample vectors.
struct Stereo {
  std::vector<float> l, r;
  // The defaulted comparison is true only when both channels match in size and in every sample.
  bool operator==(const Stereo&) const = default;
};

// Bursts of noise, different on the left and the right, then silence.
Stereo Input() {
  // Both channels are sized for the whole render, so block b reads and writes from frame b *
  // kBlock.
  Stereo s{std::vector<float>(kBlocks * kBlock), std::vector<float>(kBlocks * kBlock)};
  // A fixed seed makes every call produce the same input, so the four formats are fed identical
  // samples.
  uint32_t seed = 7;
  for (size_t i = 0; i < s.l.size(); ++i) {
    // A linear congruential step; unsigned wrap-around is intended and well defined.
    seed = seed * 1664525u + 1013904223u;
    // The top 24 bits, seed >> 8 in [0, 2^24), divided by 2^23 give [0, 2); subtracting 1 gives
    // noise in [-1, 1).
    const float noise = static_cast<float>(static_cast<double>(seed >> 8) / 8388608.0 - 1.0);
    // Noise is on in every third 4000-frame stretch of the first half (17920 frames), which gives
    // two bursts: frames 0–3999 and 12000–15999.
    const bool on = (i / 4000) % 3 == 0 && i < s.l.size() / 2;
    s.l[i] = on ? 0.4f * noise : 0.0f;
    // The right channel uses the same noise with the opposite sign and a different level, so the
    // two channels differ.
    s.r[i] = on ? -0.3f * noise : 0.0f;
  }
  return s;
}

// A change at the start of a block, as a plain value every format holds exactly.
struct Change {
  int block;
  int param;
  double value;
};

// Changes fall every 8 blocks, at blocks 8 to 48, well inside the 70 blocks; block 8 starts at
// frame 4096. Every value is a whole number, so it is exact as a float, as text and as a double.
const std::vector<Change> kChanges = {
    {8, SourceParamIndex(1, kSourceDelay), 311.0},
    {16, kOversampleFactor, 2.0},
    {24, kGain, -6.0},
    {32, SourceParamIndex(0, kSourceAzimuth), 45.0},
    {40, SourceParamIndex(2, kSourceDelay), 77.0},
    {48, kOversampleFactor, 3.0},
};

// The preset's values as the VST 2.4 module holds them (its state chunk).
std::vector<double> PresetValues(const std::string& name, std::vector<uint8_t>& chunk) {
  // The VST 2.4 module is the reference, and its program list supplies the preset by name.
  VstHost vst(OVRA_MODULE_PATH);
  vst.Open();
  int slot = -1;
  for (int i = 0; i < vst.NumPrograms() && slot < 0; ++i) {
    if (vst.ProgramName(i) == name) slot = i;
  }
  EXPECT_GE(slot, 0) << name;
  // The host moves to another program first, so the chosen slot is reached by a program change
  // even when it is already the current one.
  vst.Dispatch(vst::effSetProgram, 0, slot == 0 ? 1 : 0);
  vst.Dispatch(vst::effSetProgram, 0, slot);
  // The chunk from the VST 2.4 module is what the CLAP and VST3 renders load as their state.
  chunk = vst.GetChunk(false);
  std::vector<double> values(kNumParams);
  // The test reads the chunk as 8-byte doubles, one per parameter in index order, starting at byte
  // 8. memcpy avoids relying on the buffer's alignment.
  for (int i = 0; i < kNumParams; ++i) std::memcpy(&values[static_cast<size_t>(i)], chunk.data() + 8 + 8 * i, 8);
  return values;
}

std::string Text(double v) {
  char text[32];
  // %.9g writes whole numbers without a fraction, for example 311.0 as "311" and -6.0 as "-6",
  // which is the text a host would send.
  std::snprintf(text, sizeof text, "%.9g", v);
  return text;
}

// Two renders of the input, with a suspend and resume between them.
std::vector<Stereo> RenderVst(const std::vector<uint8_t>& chunk, const Stereo& in) {
  VstHost vst(OVRA_MODULE_PATH);
  vst.SetTempo(0.0);
  vst.Open();
  vst.SetSampleRate(kRate);
  vst.SetBlockSize(kBlock);
  // The state is loaded before the first Resume, so the first render starts from the preset.
  EXPECT_TRUE(vst.SetChunk(chunk, false));
  std::vector<Stereo> runs;
  for (int pass = 0; pass < 2; ++pass) {
    if (pass > 0) {
      vst.Suspend();
      // Before the second pass the state is reloaded and the position rewound. This undoes the
      // first pass's changes, so both passes start from the preset.
      EXPECT_TRUE(vst.SetChunk(chunk, false));
      vst.SetSamplePosition(0.0);
    }
    vst.Resume();
    Stereo out{std::vector<float>(in.l.size()), std::vector<float>(in.l.size())};
    for (int b = 0; b < kBlocks; ++b) {
      for (const Change& c : kChanges) {
        if (c.block == b) {
          // VST 2.4 receives each change as parameter text, not as a normalised value.
          EXPECT_TRUE(vst.SetParameterText(c.param, Text(c.value)));
        }
      }
      // This is the block's first frame in the whole render; for block 8 it is 4096.
      const size_t at = static_cast<size_t>(b) * kBlock;
      // The host's process call takes non-const float pointers, hence the const_cast on the input.
      float* i[2] = {const_cast<float*>(in.l.data()) + at, const_cast<float*>(in.r.data()) + at};
      float* o[2] = {out.l.data() + at, out.r.data() + at};
      vst.ProcessFloat(i, o, kBlock);
    }
    runs.push_back(std::move(out));
  }
  return runs;
}

std::vector<Stereo> RenderClap(const std::vector<uint8_t>& chunk, const Stereo& in) {
  ClapHost clap(OVRA_CLAP_PATH);
  clap.Create();
  // Rendering offline: every change lands at its block.
  if (const auto* render = clap.Extension<clap::PluginRender>(clap::kExtRender)) {
    render->set(clap.Plugin(), clap::kRenderOffline);
  }
  std::vector<Stereo> runs;
  for (int pass = 0; pass < 2; ++pass) {
    // The state is loaded before each activation, so the second pass begins from the preset and
    // not from the first pass's final values.
    EXPECT_TRUE(clap.LoadState(chunk));
    clap.SetSamplePosition(0.0);
    EXPECT_TRUE(clap.Activate(kRate, 1, kBlock));
    EXPECT_TRUE(clap.StartProcessing());
    Stereo out{std::vector<float>(in.l.size()), std::vector<float>(in.l.size())};
    for (int b = 0; b < kBlocks; ++b) {
      std::vector<ClapParamChange> events;
      for (const Change& c : kChanges) {
        // CLAP receives each change as a plain value in the event list passed with that block's
        // process call.
        if (c.block == b) events.push_back({0, static_cast<uint32_t>(c.param), c.value});
      }
      const size_t at = static_cast<size_t>(b) * kBlock;
      float* i[2] = {const_cast<float*>(in.l.data()) + at, const_cast<float*>(in.r.data()) + at};
      float* o[2] = {out.l.data() + at, out.r.data() + at};
      EXPECT_EQ(clap.Process(i, o, 2, kBlock, events), clap::kProcessContinue);
    }
    clap.StopProcessing();
    clap.Deactivate();
    runs.push_back(std::move(out));
  }
  return runs;
}

std::vector<Stereo> RenderVst3(const std::vector<uint8_t>& chunk, const Stereo& in) {
  Vst3Host vst3(OVRA_VST3_BUNDLE);
  vst3.Create();
  vst3.SetTempo(0.0);
  // Each change as the controller's normalised value for its text, a point
  // at the block's first frame.
  std::vector<double> normalized;
  for (const Change& c : kChanges) {
    double x = -1.0;
    EXPECT_TRUE(vst3.TextToValue(static_cast<vst3::ParamID>(c.param), Text(c.value), x)) << c.param;
    // The normalised value must map back to exactly the plain value; otherwise the VST3 render
    // would hear a rounded value and differ from the reference.
    EXPECT_EQ(vst3.ToPlain(static_cast<vst3::ParamID>(c.param), x), c.value) << c.param;
    // `normalized[k]` belongs to `kChanges[k]`. It is computed once and reused in both passes.
    normalized.push_back(x);
  }
  std::vector<Stereo> runs;
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_TRUE(vst3.LoadState(chunk));
    vst3.SetSamplePosition(0);
    EXPECT_TRUE(vst3.Setup(kRate, kBlock, false, true));
    EXPECT_TRUE(vst3.Activate(true));
    EXPECT_TRUE(vst3.StartProcessing(true));
    Stereo out{std::vector<float>(in.l.size()), std::vector<float>(in.l.size())};
    for (int b = 0; b < kBlocks; ++b) {
      for (size_t k = 0; k < kChanges.size(); ++k) {
        if (kChanges[k].block == b) vst3.SetParameter(static_cast<vst3::ParamID>(kChanges[k].param), normalized[k], 0);
      }
      const size_t at = static_cast<size_t>(b) * kBlock;
      float* i[2] = {const_cast<float*>(in.l.data()) + at, const_cast<float*>(in.r.data()) + at};
      float* o[2] = {out.l.data() + at, out.r.data() + at};
      EXPECT_EQ(vst3.Process(i, o, kBlock), vst3::kResultOk);
    }
    vst3.StartProcessing(false);
    vst3.Activate(false);
    runs.push_back(std::move(out));
  }
  return runs;
}

std::vector<Stereo> RenderLv2(const std::vector<double>& values, const Stereo& in) {
  Lv2Instance lv2(OVRA_LV2_URI, kRate, {true, kBlock});
  EXPECT_TRUE(lv2.Ok());
  // mix_percent's port is taken as the first parameter port, so parameter p sits at port first +
  // p.
  const uint32_t first = lv2.PortIndex("mix_percent");
  const LilvPlugin* plugin = lv2.Plugin();
  auto symbol = [&](int param) {
    const LilvPort* port = lilv_plugin_get_port_by_index(plugin, first + static_cast<uint32_t>(param));
    return std::string(lilv_node_as_string(lilv_port_get_symbol(plugin, port)));
  };
  std::vector<Stereo> runs;
  for (int pass = 0; pass < 2; ++pass) {
    // The values a restored session puts into the ports before activation.
    for (int p = 0; p < kNumParams; ++p) lv2.Control(symbol(p)) = static_cast<float>(values[static_cast<size_t>(p)]);
    lv2.Activate();
    Stereo out{std::vector<float>(in.l.size()), std::vector<float>(in.l.size())};
    for (int b = 0; b < kBlocks; ++b) {
      for (const Change& c : kChanges) {
        // The control port is written before the block's Run, so the change takes effect from that
        // block's first frame.
        if (c.block == b) lv2.Control(symbol(c.param)) = static_cast<float>(c.value);
      }
      const size_t at = static_cast<size_t>(b) * kBlock;
      // The fixture's instance processes its own buffers, so each block is copied in before Run
      // and copied out after it.
      std::copy_n(in.l.begin() + static_cast<long>(at), kBlock, lv2.In(0).begin());
      std::copy_n(in.r.begin() + static_cast<long>(at), kBlock, lv2.In(1).begin());
      lv2.Run(kBlock);
      std::copy_n(lv2.Out(0).begin(), kBlock, out.l.begin() + static_cast<long>(at));
      std::copy_n(lv2.Out(1).begin(), kBlock, out.r.begin() + static_cast<long>(at));
    }
    lv2.Deactivate();
    runs.push_back(std::move(out));
  }
  return runs;
}

// Sample equality is exact, and ASSERT stops at the first mismatching frame, naming the format,
// the channel and the frame.
void ExpectSame(const Stereo& got, const Stereo& want, const std::string& what) {
  for (size_t i = 0; i < want.l.size(); ++i) {
    ASSERT_EQ(got.l[i], want.l[i]) << what << ", left, frame " << i;
    ASSERT_EQ(got.r[i], want.r[i]) << what << ", right, frame " << i;
  }
}

class CrossFormat : public testing::TestWithParam<const char*> {};

TEST_P(CrossFormat, EveryFormatAndEveryActivationSoundsTheSame) {
  const Stereo in = Input();
  std::vector<uint8_t> chunk;
  const std::vector<double> values = PresetValues(GetParam(), chunk);
  const std::vector<Stereo> vst = RenderVst(chunk, in);
  double energy = 0.0;
  for (float x : vst[0].l) energy += static_cast<double>(x) * x;
  // A guard against a silent render, in which every format would trivially agree.
  ASSERT_GT(energy, 1.0);
  // The reference render's second pass must equal its first before the other formats are compared
  // with it.
  ExpectSame(vst[1], vst[0], "VST 2.4 after a resume");
  const std::vector<Stereo> clap = RenderClap(chunk, in);
  ExpectSame(clap[0], vst[0], "CLAP");
  ExpectSame(clap[1], vst[0], "CLAP after a re-activation");
  const std::vector<Stereo> lv2 = RenderLv2(values, in);
  ExpectSame(lv2[0], vst[0], "LV2");
  ExpectSame(lv2[1], vst[0], "LV2 after a re-activation");
  const std::vector<Stereo> vst3 = RenderVst3(chunk, in);
  ExpectSame(vst3[0], vst[0], "VST3");
  ExpectSame(vst3[1], vst[0], "VST3 after a re-activation");
}

// Gtest accepts only alphanumeric names, so the generator drops everything else: "(2F) Wilderness"
// becomes "2FWilderness" and "(2M) Shimmer-glide" becomes "2MShimmerglide".
INSTANTIATE_TEST_SUITE_P(Presets, CrossFormat,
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
