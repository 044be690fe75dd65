// The plug-in base behind the VST layer: preset store rules, state restore on
// short chunks, host quirks, and that no exception crosses an entry point.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/PluginBase.h"
#include "formats/vst2/VstPlugin.h"

namespace ovra {
namespace {

// A small plug-in: three parameters, four presets; counts its hooks and can be
// told to fail.
class Probe final : public PluginBase {
 public:
  explicit Probe(PluginHost* host = nullptr) : PluginBase(Identity(), host) {
    GetParam(0)->InitDouble("Level", 0.5, 0, 1, 0.01, "");
    GetParam(1)->InitInt("Mode", 2, 0, 5, "");
    GetParam(2)->InitBool("Bypass", false, "");
  }
  static PluginInfo Identity() {
    PluginInfo info;
    info.effectName = "Probe";
    info.nParams = 3;
    info.nPresets = 4;
    info.channelIO = "1-1 2-2";
    return info;
  }
  void OnReset() override {
    ++resets;
    if (failReset) throw std::bad_alloc();
  }
  using PluginBase::OnParamChange;
  void OnParamChange(int) override { ++changes; }
  void ProcessDoubleReplacing(double** in, double** out, int n) override {
    if (failProcess) throw std::runtime_error("process");
    maxFrames = std::max(maxFrames, n);
    for (int k = 0; k < NOutChannels(); ++k) {
      for (int i = 0; i < n; ++i) out[k][i] = in[k][i] * 2.0;
    }
  }

  int resets = 0;
  int changes = 0;
  int maxFrames = 0;
  bool failReset = false;
  bool failProcess = false;
};

intptr_t SilentHost(vst::Effect*, int32_t opcode, int32_t, intptr_t, void*, float) {
  return opcode == vst::audioMasterVersion ? 2400 : 0;
}

Probe* ProbeOf(vst::Effect* e) { return static_cast<Probe*>(VstPlugin::PluginOf(e)); }

vst::Effect* CreateProbe() {
  return VstPlugin::Create(&SilentHost, [](PluginHost* h) { return std::make_unique<Probe>(h); });
}

TEST(PluginBase, UnserializeParamsReadsWhatFitsAndRunsEveryHook) {
  Probe p;
  p.GetParam(2)->Set(1.0);
  ByteChunk chunk;
  chunk.PutDouble(7.0);  // beyond the range: clamped
  chunk.PutInt32(0);     // half a double
  EXPECT_EQ(p.UnserializeParams(chunk, 0), -1);
  EXPECT_EQ(p.GetParam(0)->Value(), 1.0);
  EXPECT_EQ(p.GetParam(1)->Value(), 0.0);  // the first not covered becomes 0
  EXPECT_EQ(p.GetParam(2)->Value(), 1.0);  // the rest keep their values
  EXPECT_EQ(p.changes, 3);
}

TEST(PluginBase, PresetStoreDefinesFillsAndRestores) {
  Probe p;
  const double values[] = {0.25, 4, 1};
  EXPECT_TRUE(p.MakePreset("First", values));
  EXPECT_FALSE(p.MakePreset("Wrong count", std::vector<double>{1.0}));
  p.MakeDefaultPresets("Empty");
  EXPECT_EQ(p.GetPresetName(0), "First");
  EXPECT_EQ(p.GetPresetName(3), "Empty");
  EXPECT_TRUE(p.RestorePreset(0));
  EXPECT_EQ(p.GetParam(1)->Value(), 4.0);
  EXPECT_FALSE(p.RestorePreset(4));
  EXPECT_FALSE(p.RestorePreset(-1));
  EXPECT_TRUE(p.RestorePreset("Empty"));
  EXPECT_EQ(p.CurrentPresetIdx(), 1);
  EXPECT_EQ(p.GetParam(1)->Value(), 2.0);
}

TEST(PluginBase, BankSlotsMarkedEmptyBecomeNumberedUserPresets) {
  Probe p;
  p.MakeDefaultPresets("Empty");
  ByteChunk bank;
  for (int i = 0; i < 4; ++i) {
    bank.PutString(i == 3 ? "user preset 1" : "x");
    bank.PutByte(i == 0 ? 1 : 0);
    if (i == 0) {
      for (double v : {0.1, 1.0, 0.0}) bank.PutDouble(v);
    }
  }
  EXPECT_GT(p.UnserializePresets(bank, 0), 0);
  EXPECT_TRUE(p.RestorePreset(2));
  EXPECT_EQ(p.GetPresetName(2), "user preset 2");
}

TEST(PluginBase, HostQuirks) {
  vst::Effect* e = CreateProbe();
  ASSERT_NE(e, nullptr);
  Probe& p = *ProbeOf(e);
  e->dispatcher(e, vst::effOpen, 0, 0, nullptr, 0);
  // Suspend of an instance never resumed, then resume twice in a row.
  e->dispatcher(e, vst::effMainsChanged, 0, 0, nullptr, 0);
  const int resets = p.resets;
  e->dispatcher(e, vst::effMainsChanged, 0, 1, nullptr, 0);
  e->dispatcher(e, vst::effMainsChanged, 0, 1, nullptr, 0);
  EXPECT_EQ(p.resets, resets);
  // 0 Hz and 0 samples are stored as "not reported".
  e->dispatcher(e, vst::effSetSampleRate, 0, 0, nullptr, 0.0f);
  e->dispatcher(e, vst::effSetBlockSize, 0, 0, nullptr, 0);
  EXPECT_EQ(p.ReportedSampleRate(), 0.0);
  EXPECT_EQ(p.ReportedBlockSize(), 0);
  // Blocks larger than announced arrive in pieces no larger than the buffers.
  e->dispatcher(e, vst::effSetBlockSize, 0, 64, nullptr, 0);
  std::vector<float> l(1000, 0.5f), r(1000, 0.25f);
  float* io[2] = {l.data(), r.data()};
  e->processReplacing(e, io, io, 1000);
  EXPECT_LE(p.maxFrames, 512);
  EXPECT_EQ(l[999], 1.0f);
  EXPECT_EQ(r[0], 0.5f);
  e->dispatcher(e, vst::effClose, 0, 0, nullptr, 0);
}

// A host whose time record carries whatever the test puts in it.
vst::TimeInfo hostTime{};
intptr_t TimeHost(vst::Effect*, int32_t opcode, int32_t, intptr_t, void*, float) {
  if (opcode == vst::audioMasterVersion) return 2400;
  return opcode == vst::audioMasterGetTime ? reinterpret_cast<intptr_t>(&hostTime) : 0;
}

TEST(PluginBase, TempoAndPositionNoHostCanMeanAreNotReported) {
  vst::Effect* e = VstPlugin::Create(&TimeHost, [](PluginHost* h) { return std::make_unique<Probe>(h); });
  ASSERT_NE(e, nullptr);
  const Probe& p = *ProbeOf(e);
  hostTime = {};
  hostTime.flags = vst::kTempoValid;
  hostTime.samplePos = 4096.0;
  hostTime.tempo = 90.0;
  EXPECT_EQ(p.GetHostTempo(), 90.0);
  EXPECT_EQ(p.GetTimeInfo().samplePos, 4096.0);
  for (double tempo : {0.0, -120.0, std::nan(""), HUGE_VAL}) {
    hostTime.tempo = tempo;
    EXPECT_EQ(p.GetHostTempo(), 0.0) << tempo;
    EXPECT_EQ(p.GetTimeInfo().tempo, 120.0) << tempo;  // the pre-filled value stays
  }
  for (double position : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    hostTime.samplePos = position;
    EXPECT_EQ(p.GetTimeInfo().samplePos, -1.0) << position;
  }
  e->dispatcher(e, vst::effClose, 0, 0, nullptr, 0);
}

TEST(PluginBase, NoExceptionCrossesTheEntryPoints) {
  vst::Effect* e = CreateProbe();
  ASSERT_NE(e, nullptr);
  Probe& p = *ProbeOf(e);
  p.failReset = true;
  EXPECT_EQ(e->dispatcher(e, vst::effSetBlockSize, 0, 256, nullptr, 0), 0);
  EXPECT_EQ(e->dispatcher(e, vst::effMainsChanged, 0, 0, nullptr, 0), 0);
  p.failProcess = true;
  std::vector<float> l(64, 0.5f), r(64, 0.5f);
  float* io[2] = {l.data(), r.data()};
  e->processReplacing(e, io, io, 64);
  EXPECT_EQ(l[10], 0.0f);  // a failed block is silence
  std::vector<double> dl(64, 0.5), dr(64, 0.5);
  double* dio[2] = {dl.data(), dr.data()};
  e->processDoubleReplacing(e, dio, dio, 64);
  EXPECT_EQ(dr[63], 0.0);
  e->dispatcher(e, vst::effClose, 0, 0, nullptr, 0);

  // A plug-in that cannot be built gives the host a null record.
  auto failing = [](PluginHost*) -> std::unique_ptr<PluginBase> { throw std::bad_alloc(); };
  EXPECT_EQ(VstPlugin::Create(&SilentHost, failing), nullptr);
}

// A plug-in that records every change hook with its value, and a host that
// counts what it is told.
class ChangeLog final : public PluginBase {
 public:
  explicit ChangeLog(PluginHost* host) : PluginBase(Probe::Identity(), host) {
    GetParam(0)->InitDouble("Level", 0.5, 0, 1, 0.01, "");
    GetParam(1)->InitInt("Mode", 2, 0, 5, "");
    GetParam(2)->InitBool("Bypass", false, "");
  }
  using PluginBase::OnParamChange;
  void OnParamChange(int idx, double value) override { hooks.emplace_back(idx, value); }
  std::vector<std::pair<int, double>> hooks;
};

class CountingHost final : public PluginHost {
 public:
  bool QueryTimeInfo(TimeInfo&) override { return false; }
  void Automate(int idx, double normalized) override { automated.emplace_back(idx, normalized); }
  void BeginEdit(int) override {}
  void EndEdit(int) override {}
  void LatencyChanged(int) override {}
  void PresetsChanged() override {}
  std::vector<std::pair<int, double>> automated;
};

// Host automation, text entry and editor pushes run the change hook (and the
// editor tells the host) only when the stored value changes after rounding
// and clamping; the hook receives the new plain value.
TEST(PluginBase, OnlyAChangedValueRunsTheHook) {
  struct Path {
    const char* name;
    void (*set)(PluginBase&, int idx, double normalized, const char* text);
  };
  const Path paths[] = {
      {"host", [](PluginBase& p, int idx, double x, const char*) { p.HostSetParameter(idx, x); }},
      {"text", [](PluginBase& p, int idx, double, const char* text) { p.HostSetParameterFromText(idx, text); }},
      {"editor", [](PluginBase& p, int idx, double x, const char*) { p.SetParameterFromUI(idx, x); }},
  };
  for (const Path& path : paths) {
    CountingHost host;
    ChangeLog p(&host);
    // "Mode" is 2 (normalised 0.4); 0.41 rounds to 2 as well, "2" reads as 2.
    path.set(p, 1, 0.4, "2");
    path.set(p, 1, 0.41, "2");
    EXPECT_TRUE(p.hooks.empty()) << path.name;
    EXPECT_TRUE(host.automated.empty()) << path.name;
    path.set(p, 1, 0.6, "3");
    ASSERT_EQ(p.hooks.size(), 1u) << path.name;
    EXPECT_EQ(p.hooks[0], std::make_pair(1, 3.0)) << path.name;
    path.set(p, 1, 0.6, "3");
    // "Level" above its range is clamped to 1; once there, more is no change.
    path.set(p, 0, 1.0, "1");
    path.set(p, 0, 1.0, "7");
    EXPECT_EQ(p.hooks.size(), 2u) << path.name;
    EXPECT_EQ(p.hooks[1], std::make_pair(0, 1.0)) << path.name;
    const size_t told = std::string(path.name) == "editor" ? 2u : 0u;
    EXPECT_EQ(host.automated.size(), told) << path.name;
  }
}

// Restores still run the hook for every parameter, changed or not.
TEST(PluginBase, RestoresRunTheHookForEveryParameter) {
  CountingHost host;
  ChangeLog p(&host);
  ByteChunk state;
  p.SerializeParams(state);
  EXPECT_EQ(p.UnserializeParams(state, 0), 24);
  ASSERT_EQ(p.hooks.size(), 3u);
  EXPECT_EQ(p.hooks[0], std::make_pair(0, 0.5));
  EXPECT_EQ(p.hooks[1], std::make_pair(1, 2.0));
  EXPECT_EQ(p.hooks[2], std::make_pair(2, 0.0));
}

TEST(PluginBase, ByteChunkReadsNeverRunPastTheEnd) {
  ByteChunk c;
  c.PutInt32(-5);
  c.PutString("abc");
  int32_t v = 0;
  int pos = c.GetInt32(v, 0);
  EXPECT_EQ(v, -5);
  std::string s;
  pos = c.GetString(s, pos);
  EXPECT_EQ(s, "abc");
  EXPECT_EQ(pos, c.Size());
  double d = 0;
  EXPECT_EQ(c.GetDouble(d, pos), -1);
  EXPECT_EQ(c.GetDouble(d, -1), -1);
  ByteChunk lying;
  lying.PutInt32(1 << 30);  // a name length far beyond the chunk
  EXPECT_EQ(lying.GetString(s, 0), -1);
  EXPECT_TRUE(s.empty());
}

}  // namespace
}  // namespace ovra
