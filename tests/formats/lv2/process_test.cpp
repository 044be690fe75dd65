// The LV2 plug-in run as LV2 hosts run it (through lilv), against the VST 2.4
// module run by our VST host: with the same parameter values the output is
// the same, sample for sample, whatever features the host passes and however
// it cuts its blocks (one frame per run included). Control-port state
// restores the sound exactly; hostile hosts do not break it.

#include <gtest/gtest.h>
#include <lv2/state/state.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Lv2Fixture.h"
#include "VstHost.h"

namespace ovra {
namespace {

using test::Lv2Instance;
using Signal = std::vector<std::vector<float>>;

constexpr double kRate = 44100.0;

// Clicks, a chirp and noise bursts, different on the left and the right,
// then silence for the echoes.
Signal TestSignal(int frames, int channels = 2) {
  Signal s(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(frames), 0.0f));
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> noise(-0.4f, 0.4f);
  for (int i = 0; i < frames / 2; ++i) {
    const double t = i / kRate;
    const float burst = (i / 2205) % 4 == 1 ? noise(rng) : 0.0f;
    const float chirp = static_cast<float>(0.3 * std::sin(2 * M_PI * (200 + 900 * t) * t));
    s[0][static_cast<size_t>(i)] = burst + (i % 5000 == 0 ? 0.9f : 0.0f) + chirp;
    if (channels > 1) s[1][static_cast<size_t>(i)] = 0.5f * burst - chirp + (i % 3700 == 50 ? 0.7f : 0.0f);
  }
  return s;
}

// One parameter as both builds take it: the LV2 port symbol, the VST 2.4 host
// name and a value both hold exactly.
struct Setting {
  const char* symbol;
  const char* name;
  float value;
};

const std::vector<Setting> kSettings = {
    {"gain", "Gain", -6.0f},
    {"swirl_percent", "Swirl percent", 42.0f},
    {"tremolo", "Tremolo", 2.5f},
    {"mix_percent", "Mix percent", 75.0f},
    {"binaural_mode", "Binaural Mode", 3.0f},
    {"src1_modulation_depth", "Source 1 Modulation Depth", 0.5f},
    {"src1_modulation_rate", "Source 1 Modulation Rate", 1.25f},
    {"src3_mute", "Source 3 Mute", 0.0f},
    {"src3_delay", "Source 3 Delay", 211.0f},
    {"src8_resonant_q", "Source 8 Resonant Frequency [Q.]", 0.75f},
    {"src8_distance_mode", "Source 8 Distance Mode", 3.0f},
    {"master_force_overdrive", "Source * Force Overdrive", 0.25f},
};

const std::vector<Setting> kTempoSettings = {
    {"src1_tempo_sync", "Source 1 Tempo Sync", 4.0f},   // 1/4
    {"src8_tempo_sync", "Source 8 Tempo Sync", 12.0f},  // 1/4D
};

int FindVstParam(VstHost& host, std::string name) {
  std::string label;
  if (const size_t open = name.rfind(" ["); open != std::string::npos) {
    label = name.substr(open + 2, name.size() - open - 3);
    name.resize(open);
  }
  for (int i = 0; i < host.NumParams(); ++i) {
    if (host.ParamName(i) == name && (label.empty() || host.ParamLabel(i) == label)) return i;
  }
  return -1;
}

struct VstRun {
  int block = 512;
  double tempo = 0.0;  // none
  int channels = 2;
  std::vector<Setting> settings;
};

Signal RenderVst(const VstRun& run, const Signal& in) {
  VstHost host(OVRA_MODULE_PATH);
  host.SetTempo(run.tempo);
  host.Open();
  host.SetSampleRate(kRate);
  host.SetBlockSize(run.block);
  if (run.channels == 1) {
    EXPECT_TRUE(host.SetChannels(1, 1));
  }
  for (const Setting& s : run.settings) {
    const int idx = FindVstParam(host, s.name);
    EXPECT_GE(idx, 0) << s.name;
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(s.value));
    EXPECT_TRUE(host.SetParameterText(idx, text)) << s.name;
  }
  host.SetPlaying(true);
  host.Resume();
  const size_t frames = in[0].size();
  Signal out(static_cast<size_t>(run.channels), std::vector<float>(frames));
  std::vector<float> inBuf[2], outBuf[2];
  for (size_t pos = 0; pos < frames; pos += static_cast<size_t>(run.block)) {
    const size_t n = std::min(static_cast<size_t>(run.block), frames - pos);
    float* ip[2];
    float* op[2];
    for (int k = 0; k < 2; ++k) {
      inBuf[k].assign(n, 0.0f);
      outBuf[k].assign(n, 0.0f);
      if (k < run.channels)
        std::copy_n(in[static_cast<size_t>(k)].begin() + static_cast<long>(pos), n, inBuf[k].begin());
      ip[k] = inBuf[k].data();
      op[k] = outBuf[k].data();
    }
    host.ProcessFloat(ip, op, static_cast<int>(n));
    for (int k = 0; k < run.channels; ++k)
      std::copy_n(outBuf[k].begin(), n, out[static_cast<size_t>(k)].begin() + static_cast<long>(pos));
  }
  return out;
}

// Runs the instance over the signal in blocks whose sizes `next` picks.
Signal RenderLv2(Lv2Instance& lv2, const Signal& in, const std::function<uint32_t()>& next,
                 const std::function<void()>& beforeRun = {}) {
  const size_t frames = in[0].size();
  Signal out(in.size(), std::vector<float>(frames));
  for (size_t pos = 0; pos < frames;) {
    const size_t n = std::min<size_t>(next(), frames - pos);
    for (size_t k = 0; k < in.size(); ++k)
      std::copy_n(in[k].begin() + static_cast<long>(pos), n, lv2.In(static_cast<int>(k)).begin());
    if (beforeRun) beforeRun();
    lv2.Run(static_cast<uint32_t>(n));
    for (size_t k = 0; k < in.size(); ++k)
      std::copy_n(lv2.Out(static_cast<int>(k)).begin(), n, out[k].begin() + static_cast<long>(pos));
    pos += n;
  }
  return out;
}

void Apply(Lv2Instance& lv2, const std::vector<Setting>& settings) {
  for (const Setting& s : settings) lv2.Control(s.symbol) = s.value;
}

// Bit-for-bit equality, reported as the first differing frame.
void ExpectSame(const Signal& a, const Signal& b) {
  ASSERT_EQ(a.size(), b.size());
  double energy = 0.0;
  for (size_t k = 0; k < a.size(); ++k) {
    ASSERT_EQ(a[k].size(), b[k].size());
    for (size_t i = 0; i < a[k].size(); ++i) {
      energy += a[k][i] * a[k][i];
      ASSERT_EQ(std::memcmp(&a[k][i], &b[k][i], sizeof(float)), 0)
          << "channel " << k << " frame " << i << ": " << a[k][i] << " vs " << b[k][i];
    }
  }
  EXPECT_GT(energy, 1.0);  // a real signal was compared, not silence
}

TEST(Lv2Process, OneFramePerRunWithoutFeaturesEqualsTheVstModule) {
  // lv2apply's way: no features at all, one frame per run.
  const Signal in = TestSignal(30000);
  Lv2Instance lv2(OVRA_LV2_URI, kRate, {});
  ASSERT_TRUE(lv2.Ok());
  Apply(lv2, kSettings);
  lv2.Activate();
  const Signal out = RenderLv2(lv2, in, [] { return 1u; });
  EXPECT_EQ(lv2.Control("latency"), 512.0f);  // the plug-in's own block, re-buffered
  ExpectSame(out, RenderVst({512, 0.0, 2, kSettings}, in));
}

// An echo line's delay (the lines are built for the longest) and
// "Oversample Factor" (the stages of every factor are built at activation)
// need no buffers built: set through the ports they sound in the run that
// reads them, with or without a worker, exactly as other changes do. A host
// with a worker is asked for it once (the change's deferred part), and
// running it changes nothing of the sound.
TEST(Lv2Process, DelayAndOversamplingChangesSoundInTheirRunWithOrWithoutAWorker) {
  const Signal in = TestSignal(20 * 512);
  Lv2Instance worker(OVRA_LV2_URI, kRate, {true, 512, true});
  Lv2Instance noWorker(OVRA_LV2_URI, kRate, {true, 512});
  Lv2Instance unchanged(OVRA_LV2_URI, kRate, {true, 512});
  ASSERT_TRUE(worker.Ok() && noWorker.Ok() && unchanged.Ok());
  for (Lv2Instance* i : {&worker, &noWorker, &unchanged}) {
    Apply(*i, kSettings);
    i->Activate();
  }
  int run = 0;
  const Signal heard = RenderLv2(
      worker, in, [] { return 512u; },
      [&] {
        if (run == 4) {
          worker.Control("src3_delay") = 37.0f;
          worker.Control("src8_delay") = 1000.0f;
          worker.Control("oversample_factor") = 2.0f;
          worker.Control("gain") = -12.0f;
        }
        if (run == 6) {
          EXPECT_EQ(worker.workRequests, 1);
          EXPECT_TRUE(worker.RunWork());
        }
        if (run == 9) worker.Control("src3_delay") = 5.0f;
        ++run;
      });
  run = 0;
  const Signal expected = RenderLv2(
      noWorker, in, [] { return 512u; },
      [&] {
        if (run == 4) {
          noWorker.Control("gain") = -12.0f;
          noWorker.Control("oversample_factor") = 2.0f;
          noWorker.Control("src8_delay") = 1000.0f;
          noWorker.Control("src3_delay") = 37.0f;
        }
        if (run == 9) noWorker.Control("src3_delay") = 5.0f;
        ++run;
      });
  ExpectSame(heard, expected);
  run = 0;
  EXPECT_NE(heard, RenderLv2(
                       unchanged, in, [] { return 512u; },
                       [&] {
                         if (run == 4) {
                           unchanged.Control("gain") = -12.0f;
                           unchanged.Control("oversample_factor") = 2.0f;
                         }
                         ++run;
                       }));
}

// Deactivate and activate again is a fresh start: the second render of the
// same input, with the ports changed while inactive, equals the VST 2.4
// module's render with those values set before it resumed, from the first
// sample (no glide from the earlier values, nothing of the first run left:
// ring positions, LFO phases, the denormal guard).
TEST(Lv2Process, ReactivationStartsAfresh) {
  const Signal in = TestSignal(20000);
  Lv2Instance lv2(OVRA_LV2_URI, kRate, {true, 512});
  ASSERT_TRUE(lv2.Ok());
  Apply(lv2, kSettings);
  lv2.Activate();
  const Signal first = RenderLv2(lv2, in, [] { return 300u; });
  ExpectSame(first, RenderVst({512, 0.0, 2, kSettings}, in));
  lv2.Deactivate();
  std::vector<Setting> changed = kSettings;
  changed.push_back({"gain", "Gain", -12.0f});
  changed.push_back({"master_azimuth", "Source * Azimuth", 90.0f});
  Apply(lv2, changed);
  lv2.Activate();
  ExpectSame(RenderLv2(lv2, in, [] { return 300u; }), RenderVst({512, 0.0, 2, changed}, in));
}

TEST(Lv2Process, HostMaximumBlockFromOptionsSetsTheBlockAndTheLatency) {
  const Signal in = TestSignal(30000);
  Lv2Instance lv2(OVRA_LV2_URI, kRate, {true, 256});
  ASSERT_TRUE(lv2.Ok());
  Apply(lv2, kSettings);
  lv2.Activate();
  std::mt19937 rng(3);
  std::uniform_int_distribution<uint32_t> size(1, 256);
  const Signal out = RenderLv2(lv2, in, [&] { return size(rng); });
  EXPECT_EQ(lv2.Control("latency"), 256.0f);
  ExpectSame(out, RenderVst({256, 0.0, 2, kSettings}, in));
}

TEST(Lv2Process, MonoPluginEqualsTheVstModuleInOneInOneOut) {
  const Signal in = TestSignal(30000, 1);
  Lv2Instance lv2(OVRA_LV2_URI "#mono", kRate, {true, 0});
  ASSERT_TRUE(lv2.Ok());
  ASSERT_EQ(lv2.Channels(), 1);
  Apply(lv2, kSettings);
  lv2.Activate();
  const Signal out = RenderLv2(lv2, in, [] { return 100u; });
  ExpectSame(out, RenderVst({512, 0.0, 1, kSettings}, in));
}

TEST(Lv2Process, TimePositionGivesTheTempoSyncedSourcesTheHostTempo) {
  const Signal in = TestSignal(60000);
  std::vector<Setting> settings = kSettings;
  settings.insert(settings.end(), kTempoSettings.begin(), kTempoSettings.end());
  Lv2Instance lv2(OVRA_LV2_URI, kRate, {true, 512});
  ASSERT_TRUE(lv2.Ok());
  Apply(lv2, settings);
  lv2.Activate();
  bool first = true;
  const Signal out = RenderLv2(
      lv2, in, [] { return 512u; },
      [&] {
        if (first) lv2.SendPosition(0.0, 1.0, 90.0);
        first = false;
      });
  const Signal withTempo = RenderVst({512, 90.0, 2, settings}, in);
  ExpectSame(out, withTempo);
  // The tempo made a difference: without it the synced sources sound elsewhere.
  EXPECT_NE(RenderVst({512, 0.0, 2, settings}, in), withTempo);
}

TEST(Lv2Process, WithoutUridMapTempoSyncedSourcesRunAsWithoutHostTempo) {
  const Signal in = TestSignal(30000);
  std::vector<Setting> settings = kSettings;
  settings.insert(settings.end(), kTempoSettings.begin(), kTempoSettings.end());
  Lv2Instance lv2(OVRA_LV2_URI, kRate, {});
  ASSERT_TRUE(lv2.Ok());
  Apply(lv2, settings);
  lv2.Activate();
  // A position sent anyway cannot be read without the map: it is ignored.
  bool first = true;
  const Signal out = RenderLv2(
      lv2, in, [] { return 64u; },
      [&] {
        if (first) lv2.SendPosition(0.0, 1.0, 90.0);
        first = false;
      });
  ExpectSame(out, RenderVst({512, 0.0, 2, settings}, in));
}

// Port values as a host saves them (lilv's state from the instance) restore
// the same sound in a new instance.
TEST(Lv2Process, ControlPortStateRestoresTheSoundExactly) {
  const Signal in = TestSignal(20000);
  Lv2Instance a(OVRA_LV2_URI, kRate, {true, 512});
  ASSERT_TRUE(a.Ok());
  // Arbitrary values across every parameter's range.
  std::mt19937 rng(11);
  const LilvPlugin* plugin = a.Plugin();
  const uint32_t n = lilv_plugin_get_num_ports(plugin);
  std::vector<float> mins(n), maxs(n);
  lilv_plugin_get_port_ranges_float(plugin, mins.data(), maxs.data(), nullptr);
  for (uint32_t i = a.PortIndex("mix_percent"); i < n; ++i) {
    const std::string symbol =
        lilv_node_as_string(lilv_port_get_symbol(plugin, lilv_plugin_get_port_by_index(plugin, i)));
    if (symbol.find("_mute") != std::string::npos) continue;  // keep the default sources audible
    std::uniform_real_distribution<float> value(mins[i], maxs[i]);
    a.Control(symbol) = value(rng);
  }
  a.Control("oversample_factor") = 3.0f;  // quick
  a.Activate();
  a.Run(1);
  auto getValue = [](const char* symbol, void* user, uint32_t* size, uint32_t* type) -> const void* {
    auto* inst = static_cast<Lv2Instance*>(user);
    *size = sizeof(float);
    *type = inst->urids.Map(LV2_ATOM__Float);
    return &inst->Control(symbol);
  };
  LilvState* state = lilv_state_new_from_instance(plugin, a.Instance(), &a.urids.map, nullptr, nullptr, nullptr,
                                                  nullptr, getValue, &a, LV2_STATE_IS_POD, nullptr);
  ASSERT_NE(state, nullptr);
  Lv2Instance b(OVRA_LV2_URI, kRate, {true, 512});
  ASSERT_TRUE(b.Ok());
  lilv_state_restore(
      state, b.Instance(),
      [](const char* symbol, void* user, const void* value, uint32_t size, uint32_t) {
        if (size == sizeof(float)) static_cast<Lv2Instance*>(user)->Control(symbol) = *static_cast<const float*>(value);
      },
      &b, 0, nullptr);
  lilv_state_free(state);
  b.Activate();
  b.Run(1);
  // Both start their render afresh.
  a.Deactivate();
  a.Activate();
  b.Deactivate();
  b.Activate();
  const Signal outA = RenderLv2(a, in, [] { return 300u; });
  const Signal outB = RenderLv2(b, in, [] { return 300u; });
  ExpectSame(outA, outB);
}

// The processing block, and so the latency, is the host's nominal block
// (at most its largest), else 512 or the largest block when that is
// smaller: never the host's largest block just because it is announced.
// Runs of the largest block are re-buffered into it: the output equals the
// VST 2.4 module's with that block size.
TEST(Lv2Process, LatencyIsTheNominalBlockNotTheLargest) {
  struct Case {
    int maxBlock, nominalBlock;
    float latency;
  };
  const Case cases[] = {
      {8192, 1024, 1024.0f}, {8192, 0, 512.0f}, {256, 0, 256.0f}, {0, 2048, 2048.0f}, {1024, 4096, 1024.0f}};
  const Signal in = TestSignal(3 * 8192);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.maxBlock) + " largest, " + std::to_string(c.nominalBlock) + " nominal");
    Lv2Instance lv2(OVRA_LV2_URI, kRate, {true, c.maxBlock, false, c.nominalBlock});
    ASSERT_TRUE(lv2.Ok());
    Apply(lv2, kSettings);
    lv2.Activate();
    const uint32_t run = static_cast<uint32_t>(c.maxBlock > 0 ? c.maxBlock : 8192);
    const Signal out = RenderLv2(lv2, in, [run] { return run; });
    EXPECT_EQ(lv2.Control("latency"), c.latency);
    ExpectSame(out, RenderVst({static_cast<int>(c.latency), 0.0, 2, kSettings}, in));
  }
}

TEST(Lv2Process, MetersAndLatencyOutputs) {
  Lv2Instance lv2(OVRA_LV2_URI, kRate, {true, 1024, false, 1024});
  ASSERT_TRUE(lv2.Ok());
  lv2.Activate();
  for (int i = 0; i < 1024; ++i) {
    lv2.In(0)[static_cast<size_t>(i)] = 0.5f * static_cast<float>(std::sin(i * 0.05));
    lv2.In(1)[static_cast<size_t>(i)] = 0.0f;
  }
  for (int r = 0; r < 20; ++r) lv2.Run(1024);
  EXPECT_EQ(lv2.Control("latency"), 1024.0f);
  for (const char* m : {"level_left", "peak_left", "level_right", "peak_right"}) {
    EXPECT_GT(lv2.Control(m), 0.0f) << m;
    EXPECT_LE(lv2.Control(m), 1.0f) << m;
  }
  EXPECT_GT(lv2.Control("level_left"), 0.5f);  // about -12 dB of a half-scale sine: 0.6 on the bar
}

// A host that misbehaves: cycles of activation at odd rates and block sizes,
// non-finite and out-of-range control values, non-finite input.
TEST(Lv2Process, HostileHostCycles) {
  std::mt19937 rng(5);
  for (double rate : {8000.0, 22050.0, 44100.0, 96000.0, 192000.0}) {
    for (int maxBlock : {0, 1, 33, 4096, 100000}) {
      SCOPED_TRACE(std::to_string(rate) + " Hz, block " + std::to_string(maxBlock));
      Lv2Instance lv2(OVRA_LV2_URI, rate, {maxBlock != 0, maxBlock});
      ASSERT_TRUE(lv2.Ok());
      for (int cycle = 0; cycle < 2; ++cycle) {
        lv2.Activate();
        for (int r = 0; r < 6; ++r) {
          const uint32_t n = std::uniform_int_distribution<uint32_t>(0, 700)(rng);
          lv2.Control("gain") = r == 1 ? NAN : (r == 2 ? INFINITY : 1e9f);
          lv2.Control("src1_delay") = -1e9f;
          lv2.Control("oversample_factor") = 3.0f;
          lv2.In(0)[0] = r == 3 ? NAN : 0.25f;
          lv2.In(1)[0] = r == 4 ? -INFINITY : 0.25f;
          lv2.Run(n);
        }
        lv2.Deactivate();
      }
      EXPECT_EQ(lv2.Control("latency"), maxBlock > 0 && maxBlock <= 16384 ? std::min(maxBlock, 512) : 512);
    }
  }
}

TEST(Lv2Process, NonFiniteControlValuesLeaveTheParameterAlone) {
  const Signal in = TestSignal(20000);
  Lv2Instance a(OVRA_LV2_URI, kRate, {});
  Lv2Instance b(OVRA_LV2_URI, kRate, {});
  ASSERT_TRUE(a.Ok() && b.Ok());
  a.Control("gain") = -12.0f;
  b.Control("gain") = -12.0f;
  a.Activate();
  b.Activate();
  a.Run(1);
  b.Run(1);
  a.Control("gain") = NAN;
  a.Run(1);
  a.Control("gain") = INFINITY;
  a.Run(1);
  b.Run(2);
  ExpectSame(RenderLv2(a, in, [] { return 512u; }), RenderLv2(b, in, [] { return 512u; }));
}

}  // namespace
}  // namespace ovra
