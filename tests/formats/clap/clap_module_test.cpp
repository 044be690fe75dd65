// Ovra.clap as a CLAP host sees it: the bundle's entry and factories, the
// descriptor, audio ports and their configurations, parameters, processing
// with parameter events, flush, editor edits as output events, state through
// streams, presets through discovery and the preset-load extension, and the
// threads every host call of the plug-in came on.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ClapHost.h"
#include "formats/clap/ClapPlugin.h"
#include "plugin/Ovra.h"
#include "plugin/Parameters.h"
#include "plugin/Presets.h"

namespace ovra {
namespace {

std::unique_ptr<ClapHost> LoadClap(bool create = true) {
  auto host = std::make_unique<ClapHost>(OVRA_CLAP_PATH);
  if (create) host->Create();
  return host;
}

// A deterministic stereo test signal: a decaying noise burst, then silence.
std::vector<float> Signal(int frames, unsigned seed) {
  std::vector<float> x(static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const float noise = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
    x[static_cast<size_t>(i)] = i < 4096 ? 0.5f * noise * std::exp(-i / 1500.0f) : 0.0f;
  }
  return x;
}

struct Render {
  std::vector<float> left;
  std::vector<float> right;
};

// Renders `frames` frames in calls of `block`, with `changes` (times relative
// to the whole render) sent inside the call they fall in; with `idle`, the
// host serves the plug-in's main-thread requests after every call.
Render RenderClap(ClapHost& host, int frames, int block, const std::vector<ClapParamChange>& changes = {},
                  bool idle = false) {
  std::vector<float> inL = Signal(frames, 1);
  std::vector<float> inR = Signal(frames, 2);
  Render out{std::vector<float>(static_cast<size_t>(frames)), std::vector<float>(static_cast<size_t>(frames))};
  for (int done = 0; done < frames; done += block) {
    const int n = std::min(block, frames - done);
    std::vector<ClapParamChange> here;
    for (const ClapParamChange& c : changes) {
      if (static_cast<int>(c.time) >= done && static_cast<int>(c.time) < done + n) {
        here.push_back({c.time - static_cast<uint32_t>(done), c.param, c.value});
      }
    }
    float* in[2] = {inL.data() + done, inR.data() + done};
    float* outs[2] = {out.left.data() + done, out.right.data() + done};
    EXPECT_EQ(host.Process(in, outs, 2, static_cast<uint32_t>(n), here), clap::kProcessContinue);
    if (idle) host.Idle();
  }
  return out;
}

double Energy(const std::vector<float>& x) {
  double e = 0.0;
  for (float v : x) e += static_cast<double>(v) * v;
  return e;
}

// ---- Scan --------------------------------------------------------------------------------

TEST(ClapModule, EntryAndDescriptor) {
  auto host = LoadClap(false);
  EXPECT_TRUE(clap::IsCompatible(host->Entry().clapVersion));
  EXPECT_EQ(host->Entry().getFactory("no.such.factory"), nullptr);
  const clap::PluginFactory* factory = host->Factory();
  ASSERT_NE(factory, nullptr);
  ASSERT_EQ(factory->getPluginCount(factory), 1u);
  EXPECT_EQ(factory->getPluginDescriptor(factory, 1), nullptr);
  const clap::PluginDescriptor* d = factory->getPluginDescriptor(factory, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(clap::IsCompatible(d->clapVersion));
  // Reverse-domain id: lower case, at least three dot-separated parts.
  const std::string id = d->id;
  EXPECT_EQ(std::count(id.begin(), id.end(), '.'), 2) << id;
  for (char c : id) EXPECT_FALSE(c >= 'A' && c <= 'Z') << id;
  EXPECT_STREQ(d->name, "Ovra");
  EXPECT_STREQ(d->vendor, OVRA_VENDOR_NAME);
  EXPECT_STREQ(d->version, "1.0.0");
  std::vector<std::string> features;
  for (const char* const* f = d->features; f && *f; ++f) features.emplace_back(*f);
  EXPECT_EQ(features, (std::vector<std::string>{"audio-effect", "delay", "stereo"}));
  // Another id, or a host record without callbacks, makes no instance.
  EXPECT_EQ(factory->createPlugin(factory, nullptr, d->id), nullptr);
}

TEST(ClapModule, OffersItsExtensions) {
  auto host = LoadClap();
  for (const char* id :
       {clap::kExtAudioPorts, clap::kExtAudioPortsConfig, clap::kExtParams, clap::kExtState, clap::kExtLatency,
        clap::kExtTail, clap::kExtRender, clap::kExtPresetLoad, clap::kExtPresetLoadCompat, clap::kExtGui}) {
    EXPECT_NE(host->Extension<void>(id), nullptr) << id;
  }
  EXPECT_EQ(host->Extension<void>("clap.note-ports"), nullptr);
  const auto* latency = host->Extension<clap::PluginLatency>(clap::kExtLatency);
  // The output runs one processing block behind the input: 512 frames, or
  // the host's largest block when that is smaller; a host announcing big
  // blocks is not kept waiting for them. The host hears of it inside
  // activate, where the standard allows it.
  ASSERT_TRUE(host->Activate(48000.0, 1, 512));
  EXPECT_EQ(latency->get(host->Plugin()), 512u);
  const int changes = host->latencyChanges;
  host->Deactivate();
  ASSERT_TRUE(host->Activate(48000.0, 1, 256));
  EXPECT_EQ(latency->get(host->Plugin()), 256u);
  EXPECT_EQ(host->latencyChanges, changes + 1);
  host->Deactivate();
  ASSERT_TRUE(host->Activate(48000.0, 1, 8192));
  EXPECT_EQ(latency->get(host->Plugin()), 512u);
  EXPECT_EQ(host->restartRequests, 0);
  // The tail is the core's estimate, endless ones as the standard writes them.
  const auto* tail = host->Extension<clap::PluginTail>(clap::kExtTail);
  const int coreTail = ClapPlugin::PluginOf(host->Plugin())->TailSamples();
  ASSERT_GT(coreTail, 0);
  EXPECT_EQ(tail->get(host->Plugin()),
            coreTail >= PluginBase::kTailInfinite ? clap::kTailInfinite : static_cast<uint32_t>(coreTail));
  const auto* render = host->Extension<clap::PluginRender>(clap::kExtRender);
  EXPECT_FALSE(render->hasHardRealtimeRequirement(host->Plugin()));
  EXPECT_TRUE(render->set(host->Plugin(), clap::kRenderOffline));
  EXPECT_TRUE(render->set(host->Plugin(), clap::kRenderRealtime));
  EXPECT_FALSE(render->set(host->Plugin(), 7));
}

// ---- Audio ports ---------------------------------------------------------------------------

TEST(ClapModule, StereoPortsAndAMonoConfiguration) {
  auto host = LoadClap();
  const auto* ports = host->Extension<clap::PluginAudioPorts>(clap::kExtAudioPorts);
  const auto* configs = host->Extension<clap::PluginAudioPortsConfig>(clap::kExtAudioPortsConfig);
  const clap::Plugin* p = host->Plugin();
  ASSERT_EQ(ports->count(p, true), 1u);
  ASSERT_EQ(ports->count(p, false), 1u);
  clap::AudioPortInfo info{};
  ASSERT_TRUE(ports->get(p, 0, false, &info));
  EXPECT_EQ(info.channelCount, 2u);
  EXPECT_STREQ(info.portType, clap::kPortStereo);
  EXPECT_TRUE(info.flags & clap::kAudioPortIsMain);
  EXPECT_FALSE(ports->get(p, 1, false, &info));

  ASSERT_EQ(configs->count(p), 2u);
  clap::AudioPortsConfig config{};
  ASSERT_TRUE(configs->get(p, 1, &config));
  EXPECT_EQ(config.mainInputChannelCount, 1u);
  EXPECT_EQ(config.mainOutputChannelCount, 1u);
  EXPECT_FALSE(configs->get(p, 2, &config));
  ASSERT_TRUE(configs->select(p, config.id));
  ASSERT_TRUE(ports->get(p, 0, true, &info));
  EXPECT_EQ(info.channelCount, 1u);
  EXPECT_STREQ(info.portType, clap::kPortMono);

  // Mono: one channel in, one out; a second output pointer is never written.
  ASSERT_TRUE(host->Activate(44100.0, 1, 256));
  EXPECT_FALSE(configs->select(p, 0));  // not while active
  ASSERT_TRUE(host->StartProcessing());
  std::vector<float> in = Signal(256, 3);
  std::vector<float> out(256, 0.0f);
  std::vector<float> untouched(256, 7.0f);
  float* ins[2] = {in.data(), in.data()};
  float* outs[2] = {out.data(), untouched.data()};
  double energy = 0.0;
  for (int k = 0; k < 40; ++k) {
    ASSERT_EQ(host->Process(ins, outs, 2, 256), clap::kProcessContinue);
    energy += Energy(out);
  }
  EXPECT_GT(energy, 0.0);
  for (float v : untouched) ASSERT_EQ(v, 7.0f);
}

// ---- Parameters ------------------------------------------------------------------------------

TEST(ClapModule, ParametersMatchTheCore) {
  auto host = LoadClap();
  const Ovra core;
  ASSERT_EQ(host->ParamCount(), static_cast<uint32_t>(kNumParams));
  std::set<std::string> modules;
  for (int i = 0; i < kNumParams; ++i) {
    const clap::ParamInfo info = host->ParamInfo(static_cast<uint32_t>(i));
    const Parameter& p = *core.GetParam(i);
    EXPECT_EQ(info.id, static_cast<uint32_t>(i));
    EXPECT_EQ(std::string(info.name), p.Name());
    EXPECT_EQ(info.minValue, p.Min());
    EXPECT_EQ(info.maxValue, p.Max());
    EXPECT_EQ(info.defaultValue, p.Default());
    EXPECT_TRUE(info.flags & clap::kParamIsAutomatable);
    EXPECT_EQ((info.flags & clap::kParamIsStepped) != 0, p.Type() != ParamType::Double) << p.Name();
    EXPECT_EQ((info.flags & clap::kParamIsEnum) != 0, !p.Info().displayTexts.empty()) << p.Name();
    EXPECT_EQ(host->ParamValue(info.id), p.Value());
    // The group: "Source 3" for "Source 3 …", "Source *" for the master source.
    const std::string name = p.Name();
    if (name.rfind("Source ", 0) == 0) {
      EXPECT_EQ(std::string(info.module), name.substr(0, name.find(' ', 7))) << name;
    } else {
      EXPECT_STREQ(info.module, "") << name;
    }
    modules.insert(info.module);
  }
  EXPECT_EQ(modules.size(), 10u);  // global, "Source *", "Source 1" … "Source 8"
  EXPECT_THROW(host->ParamInfo(kNumParams), ClapHostError);
  EXPECT_THROW(host->ParamValue(kNumParams), ClapHostError);
}

TEST(ClapModule, ValueTextsAreTheVstTextsAndRoundTrip) {
  auto host = LoadClap();
  const Ovra core;
  struct Case {
    int param;
    double value;
    const char* text;
  };
  const Case cases[] = {
      {kGain, -12.0, "-12 dB"},
      {kMixPercent, 50.0, "50 %"},
      {SourceParamIndex(3, kSourceAzimuth), -45.0, "-45 Degrees"},
      {SourceParamIndex(1, kSourceDistance), 1.25, "1.25 Meters"},
      {SourceParamIndex(2, kSourceMute), 1.0, "on"},
      {SourceParamIndex(0, kSourceTempoSync), 0.0, nullptr},
      {SourceParamIndex(4, kSourceForceMode), 3.0, nullptr},
      {kFutureParam1, 0.5, "0.5"},
  };
  for (const Case& c : cases) {
    const Parameter& p = *core.GetParam(c.param);
    const std::string text = host->ValueToText(static_cast<uint32_t>(c.param), c.value);
    // The VST 2.4 display text, then the unit where the value is a number.
    EXPECT_EQ(text.rfind(p.DisplayText(c.value), 0), 0u) << text;
    if (c.text) {
      EXPECT_EQ(text, c.text);
    }
    double back = -1e9;
    ASSERT_TRUE(host->TextToValue(static_cast<uint32_t>(c.param), text, back)) << text;
    EXPECT_EQ(back, c.value) << text;
    ASSERT_TRUE(host->TextToValue(static_cast<uint32_t>(c.param), p.DisplayText(c.value), back));
    EXPECT_EQ(back, c.value);
  }
  double v = 0.0;
  EXPECT_FALSE(host->TextToValue(kGain, "loud", v));
  EXPECT_FALSE(host->TextToValue(kNumParams, "1", v));
  EXPECT_EQ(host->ValueToText(kNumParams, 0.0), "<none>");
}

TEST(ClapModule, ParameterEventsApplyInProcessAndInFlush) {
  auto host = LoadClap();
  // Not processing: flush on the main thread.
  host->Flush({{0, kGain, -6.0}, {0, kNumParams + 5, 1.0}, {0, kMixPercent, std::nan("")}});
  EXPECT_EQ(host->ParamValue(kGain), -6.0);
  EXPECT_EQ(host->ParamValue(kMixPercent), 0.0);  // NaN: the range's minimum
  ASSERT_TRUE(host->Activate(48000.0, 1, 512));
  ASSERT_TRUE(host->StartProcessing());
  std::vector<float> buffer(512, 0.0f);
  float* ch[2] = {buffer.data(), buffer.data()};
  std::vector<float> outL(512);
  std::vector<float> outR(512);
  float* outs[2] = {outL.data(), outR.data()};
  host->Process(ch, outs, 2, 512, {{100, kGain, 3.0}, {511, SourceParamIndex(2, kSourceMute), 0.0}});
  EXPECT_EQ(host->ParamValue(kGain), 3.0);
  EXPECT_EQ(host->ParamValue(SourceParamIndex(2, kSourceMute)), 0.0);
  // Active: flush from the audio thread.
  host->Flush({{0, kGain, -1.0}});
  EXPECT_EQ(host->ParamValue(kGain), -1.0);
  EXPECT_EQ(host->threadViolations, 0);
}

// A change inside a block lands where a host that split the block at that
// frame would have put it between two calls.
TEST(ClapModule, ChangesInsideABlockEqualASplitBlock) {
  const int frames = 48000;
  const std::vector<ClapParamChange> changes = {
      {1000, kGain, -20.0}, {7777, kMixPercent, 25.0}, {20000, SourceParamIndex(1, kSourceMute), 1.0}};
  auto a = LoadClap();
  ASSERT_TRUE(a->Activate(48000.0, 1, 4096));
  ASSERT_TRUE(a->StartProcessing());
  const Render whole = RenderClap(*a, frames, 4096, changes);
  // The same changes at block starts, with blocks cut at the change frames.
  auto b = LoadClap();
  ASSERT_TRUE(b->Activate(48000.0, 1, 4096));
  ASSERT_TRUE(b->StartProcessing());
  std::vector<float> inL = Signal(frames, 1);
  std::vector<float> inR = Signal(frames, 2);
  Render split{std::vector<float>(frames), std::vector<float>(frames)};
  const int cuts[] = {0,     1000,  4096,  7777,  8192,  12288, 16384, 20000,
                      20480, 24576, 28672, 32768, 36864, 40960, 45056, frames};
  for (size_t k = 0; k + 1 < std::size(cuts); ++k) {
    std::vector<ClapParamChange> here;
    for (const ClapParamChange& c : changes) {
      if (static_cast<int>(c.time) == cuts[k]) here.push_back({0, c.param, c.value});
    }
    float* in[2] = {inL.data() + cuts[k], inR.data() + cuts[k]};
    float* out[2] = {split.left.data() + cuts[k], split.right.data() + cuts[k]};
    b->Process(in, out, 2, static_cast<uint32_t>(cuts[k + 1] - cuts[k]), here);
  }
  EXPECT_GT(Energy(whole.left), 0.0);
  for (int i = 0; i < frames; ++i) {
    ASSERT_EQ(whole.left[static_cast<size_t>(i)], split.left[static_cast<size_t>(i)]) << i;
    ASSERT_EQ(whole.right[static_cast<size_t>(i)], split.right[static_cast<size_t>(i)]) << i;
  }
}

// While processing in real time, an echo line's "Delay" (the lines are
// built for the longest) and "Oversample Factor" (the stages of every factor
// are built at activation) need no buffers built: they sound at their
// event's block, exactly as in an offline render, whether or not the host
// ever answers request_callback. The host hears of a changed tail from the
// audio thread, and only of a real change.
TEST(ClapModule, DelayAndOversamplingChangesLandAtTheirBlockInRealTime) {
  const int frames = 24 * 512;
  const uint32_t delay = SourceParamIndex(1, kSourceDelay);
  const uint32_t longDelay = SourceParamIndex(8, kSourceDelay);
  const uint32_t feedback = SourceParamIndex(0, kSourceFeedbackStrength);
  auto start = [](int32_t mode) {
    auto host = LoadClap();
    EXPECT_TRUE(host->Extension<clap::PluginRender>(clap::kExtRender)->set(host->Plugin(), mode));
    EXPECT_TRUE(host->Activate(48000.0, 1, 512));
    EXPECT_TRUE(host->StartProcessing());
    host->Flush({{0, SourceParamIndex(1, kSourceLink), 0.0}});
    return host;
  };
  const std::vector<ClapParamChange> changes = {
      {4 * 512, delay, 37.0},    {4 * 512, longDelay, 1000.0}, {4 * 512, kOversampleFactor, 3.0},
      {4 * 512, feedback, 90.0}, {9 * 512, feedback, 90.0},    {11 * 512 + 100, delay, 5.0}};
  auto offline = start(clap::kRenderOffline);
  const Render expected = RenderClap(*offline, frames, 512, changes);
  // The same without the delay and oversampling changes.
  const Render without = RenderClap(*start(clap::kRenderRealtime), frames, 512, {{4 * 512, feedback, 90.0}});
  EXPECT_NE(expected.left, without.left);
  for (bool answers : {true, false}) {
    SCOPED_TRACE(answers ? "host answers request_callback" : "host never answers request_callback");
    auto realtime = start(clap::kRenderRealtime);
    const auto* tail = realtime->Extension<clap::PluginTail>(clap::kExtTail);
    const uint32_t tailBefore = tail->get(realtime->Plugin());
    const Render heard = RenderClap(*realtime, frames, 512, changes, answers);
    EXPECT_GT(tail->get(realtime->Plugin()), tailBefore);
    EXPECT_EQ(realtime->tailChanges, 1);
    EXPECT_EQ(realtime->threadViolations, 0);
    for (int i = 0; i < frames; ++i) {
      ASSERT_EQ(heard.left[static_cast<size_t>(i)], expected.left[static_cast<size_t>(i)]) << i;
      ASSERT_EQ(heard.right[static_cast<size_t>(i)], expected.right[static_cast<size_t>(i)]) << i;
    }
  }
}

TEST(ClapModule, RendersAtSeveralRatesAndBlockSizes) {
  struct Case {
    double rate;
    uint32_t maxBlock;
    int callSize;
  };
  const Case cases[] = {
      {44100.0, 512, 512}, {48000.0, 64, 37}, {96000.0, 4096, 4096}, {22050.0, 1, 1}, {192000.0, 1024, 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, max " << c.maxBlock << ", calls of " << c.callSize);
    auto host = LoadClap();
    ASSERT_TRUE(host->Activate(c.rate, 1, c.maxBlock));
    ASSERT_TRUE(host->StartProcessing());
    const Render r = RenderClap(*host, 16384, c.callSize);
    for (float v : r.left) ASSERT_TRUE(std::isfinite(v));
    EXPECT_GT(Energy(r.left), 1e-6);
    EXPECT_GT(Energy(r.right), 1e-6);
    host->Deactivate();
    // Reactivation at another rate works on the same instance.
    ASSERT_TRUE(host->Activate(c.rate == 48000.0 ? 44100.0 : 48000.0, 1, 256));
    ASSERT_TRUE(host->StartProcessing());
    EXPECT_GT(Energy(RenderClap(*host, 8192, 256).left), 1e-6);
    EXPECT_EQ(host->threadViolations, 0);
  }
}

// ---- Hostile calls ------------------------------------------------------------------------------

TEST(ClapModule, CallsInTheWrongStateAreRefused) {
  auto host = LoadClap();
  std::vector<float> buffer(64, 0.0f);
  float* ch[2] = {buffer.data(), buffer.data()};
  EXPECT_EQ(host->Process(ch, ch, 2, 64), clap::kProcessError);  // never activated
  EXPECT_FALSE(host->StartProcessing());
  EXPECT_FALSE(host->Activate(0.0, 1, 512));
  EXPECT_FALSE(host->Activate(44100.0, 1, 0));
  EXPECT_FALSE(host->Activate(44100.0, 600, 512));
  ASSERT_TRUE(host->Activate(44100.0, 1, 512));
  EXPECT_FALSE(host->Plugin()->activate(host->Plugin(), 44100.0, 1, 512));  // twice
  // A host that gives no buffers, or fewer channels, gets nothing written and no crash.
  EXPECT_EQ(host->Process(nullptr, nullptr, 2, 64), clap::kProcessContinue);
  EXPECT_EQ(host->Process(ch, ch, 1, 64), clap::kProcessContinue);
  EXPECT_EQ(host->Process(ch, ch, 2, 0), clap::kProcessContinue);
  // A block larger than announced goes through in pieces.
  std::vector<float> big(2000, 0.1f);
  float* bigs[2] = {big.data(), big.data()};
  EXPECT_EQ(host->Process(bigs, bigs, 2, 2000), clap::kProcessContinue);
  EXPECT_EQ(host->Plugin()->process(host->Plugin(), nullptr), clap::kProcessError);
  // Destroy while active and processing.
  ASSERT_TRUE(host->StartProcessing());
  host->Destroy();
  // A plug-in record not initialised answers nothing.
  const clap::PluginFactory* f = host->Factory();
  const clap::Plugin* raw = f->createPlugin(f, nullptr, "x");
  EXPECT_EQ(raw, nullptr);
}

// ---- Editor edits ---------------------------------------------------------------------------------

TEST(ClapModule, EditorEditsReachTheHostAsGesturesAndValues) {
  auto host = LoadClap();
  PluginBase& core = *ClapPlugin::PluginOf(host->Plugin());
  // Not processing: the host is asked for a flush and collects the events there.
  core.BeginInformHostOfParamChange(kGain);
  core.SetParameterFromUI(kGain, 0.25);  // -40 dB
  core.EndInformHostOfParamChange(kGain);
  EXPECT_GT(host->flushRequests.load(), 0);
  host->Flush();
  const std::vector<ClapOutEvent> expected = {{clap::kEventParamGestureBegin, kGain, 0.0},
                                              {clap::kEventParamValue, kGain, -40.0},
                                              {clap::kEventParamGestureEnd, kGain, 0.0}};
  EXPECT_EQ(host->outEvents, expected);
  host->Idle();
  EXPECT_GT(host->dirtyMarks, 0);

  // Processing: the next block carries them.
  host->outEvents.clear();
  ASSERT_TRUE(host->Activate(44100.0, 1, 128));
  ASSERT_TRUE(host->StartProcessing());
  core.BeginInformHostOfParamChange(kMixPercent);
  core.SetParameterFromUI(kMixPercent, 0.5);
  core.EndInformHostOfParamChange(kMixPercent);
  EXPECT_TRUE(host->outEvents.empty());
  std::vector<float> buffer(128, 0.0f);
  float* ch[2] = {buffer.data(), buffer.data()};
  host->Process(ch, ch, 2, 128);
  const std::vector<ClapOutEvent> mix = {{clap::kEventParamGestureBegin, kMixPercent, 0.0},
                                         {clap::kEventParamValue, kMixPercent, 50.0},
                                         {clap::kEventParamGestureEnd, kMixPercent, 0.0}};
  EXPECT_EQ(host->outEvents, mix);
  EXPECT_EQ(host->threadViolations, 0);
}

// ---- State ------------------------------------------------------------------------------------------

// Gives every parameter a different value through flush.
void Scramble(ClapHost& host, unsigned seed) {
  std::vector<ClapParamChange> changes;
  for (uint32_t i = 0; i < host.ParamCount(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    const clap::ParamInfo info = host.ParamInfo(i);
    const double x = static_cast<double>(seed >> 8) / 16777216.0;
    changes.push_back({0, i, info.minValue + x * (info.maxValue - info.minValue)});
  }
  host.Flush(changes);
}

std::vector<double> Values(ClapHost& host) {
  std::vector<double> v;
  for (uint32_t i = 0; i < host.ParamCount(); ++i) v.push_back(host.ParamValue(i));
  return v;
}

TEST(ClapModule, StateIsTheProgramChunkAndRoundTripsExactly) {
  auto a = LoadClap();
  Scramble(*a, 11);
  const std::vector<uint8_t> saved = a->SaveState(7);  // a stream taking 7 bytes per write
  ASSERT_EQ(saved.size(), 2016u);
  EXPECT_EQ(std::memcmp(saved.data(), "tffp", 4), 0);
  const uint8_t version[] = {0x00, 0x00, 0x01, 0x00};
  EXPECT_EQ(std::memcmp(saved.data() + 4, version, 4), 0);
  for (int i = 0; i < kNumParams; ++i) {
    double v = 0.0;
    std::memcpy(&v, saved.data() + 8 + 8 * i, 8);
    ASSERT_EQ(v, a->ParamValue(static_cast<uint32_t>(i))) << i;
  }
  for (int64_t piece : {int64_t{-1}, int64_t{1}, int64_t{13}}) {
    auto b = LoadClap();
    Scramble(*b, 5);
    const int rescansBefore = b->rescans;
    ASSERT_TRUE(b->LoadState(saved, piece)) << piece;
    EXPECT_EQ(Values(*b), Values(*a));
    EXPECT_EQ(b->SaveState(), saved);
    EXPECT_GT(b->rescans, rescansBefore);
    EXPECT_TRUE(b->rescanFlags & clap::kParamRescanValues);
  }
}

TEST(ClapModule, DamagedStateIsRefusedWithNothingChanged) {
  auto a = LoadClap();
  Scramble(*a, 11);
  const std::vector<uint8_t> saved = a->SaveState();
  auto b = LoadClap();
  Scramble(*b, 23);
  const std::vector<double> before = Values(*b);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int64_t failAfter;
  };
  std::vector<uint8_t> shortBytes(saved.begin(), saved.end() - 1);
  std::vector<uint8_t> headerOnly(saved.begin(), saved.begin() + 8);
  std::vector<uint8_t> huge(2u << 20, 0);
  // Our state always has its header: the raw values alone (the header-less
  // form old VST 2.4 chunks had) are not a state of ours.
  std::vector<uint8_t> headerless(saved.begin() + 8, saved.end());
  auto withValue = [&](int param, double v) {
    std::vector<uint8_t> bytes = saved;
    std::memcpy(bytes.data() + 8 + 8 * param, &v, 8);
    return bytes;
  };
  std::vector<uint8_t> otherVersion = saved;
  otherVersion[6] = 2;
  const Case cases[] = {
      {"one byte short", shortBytes, -1},
      {"header only", headerOnly, -1},
      {"empty", {}, -1},
      {"read error half-way", saved, 1000},
      {"larger than any state of ours", huge, -1},
      {"no header", headerless, -1},
      {"a NaN value", withValue(kGain, std::nan("")), -1},
      {"an infinite value", withValue(SourceParamIndex(3, kSourceDelay), HUGE_VAL), -1},
      {"a later format version", otherVersion, -1},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(b->LoadState(c.bytes, 64, c.failAfter)) << c.what;
    EXPECT_EQ(Values(*b), before) << c.what;
  }
  // Random blobs as long as a state or longer load as nothing.
  uint32_t seed = 99;
  int loaded = 0;
  for (int i = 0; i < 300; ++i) {
    std::vector<uint8_t> blob(2008 + static_cast<size_t>(i % 40));
    for (uint8_t& byte : blob) {
      seed = seed * 1664525u + 1013904223u;
      byte = static_cast<uint8_t>(seed >> 24);
    }
    if (b->LoadState(blob)) ++loaded;
  }
  EXPECT_EQ(loaded, 0);
  EXPECT_EQ(Values(*b), before);
  EXPECT_TRUE(b->LoadState(saved));
}

// ---- Presets --------------------------------------------------------------------------------------

TEST(ClapModule, DiscoveryListsThePresetsByCategory) {
  auto host = LoadClap(false);
  const ClapDiscovery d = host->Discover();
  ASSERT_EQ(d.locations.size(), 1u);
  EXPECT_EQ(d.locations[0].kind, clap::kPresetLocationPlugin);
  EXPECT_FALSE(d.locations[0].hasPath);
  EXPECT_TRUE(d.locations[0].flags & clap::kPresetIsFactoryContent);
  ASSERT_EQ(d.soundpacks.size(), static_cast<size_t>(kNumPresetCategories));
  for (int c = 0; c < kNumPresetCategories; ++c)
    EXPECT_EQ(d.soundpacks[static_cast<size_t>(c)].second, kPresetCategoryNames[static_cast<size_t>(c)]);
  const auto& table = PresetTable();
  ASSERT_EQ(d.presets.size(), table.size());
  ASSERT_EQ(d.presets.size(), 110u);
  const clap::PluginDescriptor* desc = host->Factory()->getPluginDescriptor(host->Factory(), 0);
  int perCategory[kNumPresetCategories] = {};
  for (size_t i = 0; i < table.size(); ++i) {
    const ClapDiscoveredPreset& p = d.presets[i];
    EXPECT_EQ(p.name, table[i].name);
    EXPECT_EQ(p.loadKey, std::to_string(i));
    EXPECT_EQ(p.soundpack, d.soundpacks[static_cast<size_t>(table[i].category)].first);
    EXPECT_EQ(p.pluginIds, std::vector<std::string>{std::string("clap:") + desc->id});
    EXPECT_TRUE(p.flags & clap::kPresetIsFactoryContent);
    ++perCategory[table[i].category];
  }
  const int counts[kNumPresetCategories] = {24, 21, 10, 10, 10, 10, 25};
  for (int c = 0; c < kNumPresetCategories; ++c) EXPECT_EQ(perCategory[c], counts[c]) << c;
}

TEST(ClapModule, PresetLoadSetsThePresetValues) {
  auto host = LoadClap();
  const Ovra core;
  const ClapDiscovery d = host->Discover();
  for (size_t slot = 0; slot < d.presets.size(); slot += 7) {
    ASSERT_TRUE(host->LoadPreset(clap::kPresetLocationPlugin, nullptr, d.presets[slot].loadKey.c_str()));
    EXPECT_EQ(Values(*host), PresetValues(core, static_cast<int>(slot))) << d.presets[slot].name;
    EXPECT_EQ(host->presetsLoaded.back(), d.presets[slot].loadKey);
  }
  EXPECT_TRUE(host->rescanFlags & clap::kParamRescanValues);
  EXPECT_GT(host->dirtyMarks, 0);
  const std::vector<double> before = Values(*host);
  for (const char* key : {"110", "-1", "x", "", "3x"}) {
    EXPECT_FALSE(host->LoadPreset(clap::kPresetLocationPlugin, nullptr, key)) << key;
  }
  EXPECT_FALSE(host->LoadPreset(clap::kPresetLocationFile, "/nonexistent/preset", "0"));
  EXPECT_FALSE(host->LoadPreset(clap::kPresetLocationPlugin, nullptr, nullptr));
  EXPECT_EQ(host->presetErrors.size(), 7u);
  EXPECT_EQ(Values(*host), before);
  EXPECT_EQ(host->threadViolations, 0);
}

}  // namespace
}  // namespace ovra
