// Ovra.vst3 as a VST3 host sees it, through our own VST3 host: the host
// proven first on a plug-in of Debian's, then the factory, the parameters,
// the state (byte for byte the VST 2.4 program chunk), the programs, and
// renders equal to the VST 2.4 module's sample for sample.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "VstHost.h"
#include "Vst3Host.h"
#include "formats/vst2/VstAbi.h"
#include "plugin/Parameters.h"
#include "support/EqualityRig.h"
#include "support/Noise.h"

namespace ovra {
namespace {

using vst3::ParamID;

// The documented form of a class id that replaces a VST 2.4 plug-in: "VST",
// the unique id "OvRa", the lower-case name "ovra" padded to nine bytes.
constexpr const char* kProcessorIdText = "5653544F7652616F7672610000000000";
constexpr const char* kControllerIdText = "5653454F7652616F7672610000000000";

// The id's bytes as this system orders them, from the 32 hex digits.
vst3::Uid UidFromText(const std::string& text) {
  uint32_t w[4] = {};
  for (int k = 0; k < 4; ++k) w[k] = static_cast<uint32_t>(std::stoul(text.substr(8 * k, 8), nullptr, 16));
  return vst3::MakeUid(w[0], w[1], w[2], w[3]);
}

// ---- The host itself, on a known-good plug-in ------------------------------------------------

#ifndef _WIN32
TEST(Vst3HostOnDebianPlugin, ScansCreatesProcessesAndRestores) {
  const std::string bundle = "/usr/lib/vst3/ZamDelay.vst3";
  std::ifstream probe(Vst3Host::ModulePath(bundle));
  ASSERT_TRUE(probe.good()) << "zam-plugins is not installed (scripts/setup.sh installs it)";
  Vst3Host host(bundle);
  ASSERT_FALSE(host.Classes().empty());
  bool effect = false;
  for (const Vst3ClassInfo& c : host.Classes()) effect |= c.category == vst3::kAudioEffectClass;
  ASSERT_TRUE(effect);
  host.Create();
  ASSERT_GT(host.NumParams(), 0);
  for (int i = 0; i < host.NumParams(); ++i) EXPECT_FALSE(host.ParamInfo(i).title.empty()) << i;

  ASSERT_TRUE(host.Setup(48000.0, 256, false));
  ASSERT_TRUE(host.Activate(true));
  ASSERT_TRUE(host.StartProcessing(true));
  std::vector<float> inL(256, 0.0f), inR(256, 0.0f), outL(256), outR(256);
  inL[0] = inR[0] = 1.0f;
  double energy = 0.0;
  for (int block = 0; block < 200; ++block) {
    float* in[2] = {inL.data(), inR.data()};
    float* out[2] = {outL.data(), outR.data()};
    ASSERT_EQ(host.Process(in, out, 256), vst3::kResultOk);
    for (int i = 0; i < 256; ++i) {
      ASSERT_TRUE(std::isfinite(outL[i]) && std::isfinite(outR[i]));
      energy += static_cast<double>(outL[i]) * outL[i] + static_cast<double>(outR[i]) * outR[i];
    }
    inL[0] = inR[0] = 0.0f;
  }
  EXPECT_GT(energy, 0.0);  // the click came through
  ASSERT_TRUE(host.StartProcessing(false));
  ASSERT_TRUE(host.Activate(false));
  const std::vector<uint8_t> state = host.SaveState();
  EXPECT_TRUE(host.LoadState(state));
  EXPECT_EQ(host.SaveState(), state);
}
#endif

// ---- Factory and identity --------------------------------------------------------------------

TEST(Vst3Module, FactoryListsProcessorAndControllerUnderTheVst2Ids) {
  Vst3Host host(OVRA_VST3_BUNDLE);
  ASSERT_EQ(host.Classes().size(), 2u);
  const Vst3ClassInfo& processor = host.Classes()[0];
  const Vst3ClassInfo& controller = host.Classes()[1];
  EXPECT_EQ(processor.category, vst3::kAudioEffectClass);
  EXPECT_EQ(controller.category, vst3::kComponentControllerClass);
  EXPECT_EQ(processor.name, "Ovra");
  EXPECT_EQ(processor.subCategories, "Fx|Delay|Spatial");
  EXPECT_EQ(processor.vendor, host.FactoryVendor());
  EXPECT_EQ(std::memcmp(processor.cid.bytes, UidFromText(kProcessorIdText).bytes, 16), 0);
  EXPECT_EQ(std::memcmp(controller.cid.bytes, UidFromText(kControllerIdText).bytes, 16), 0);

  // The module information declares the same ids, and the processor as the
  // replacement of the VST 2.4 class.
  std::ifstream file(OVRA_VST3_MODULEINFO);
  ASSERT_TRUE(file.good());
  std::stringstream text;
  text << file.rdbuf();
  const std::string json = text.str();
  EXPECT_NE(json.find(std::string("\"CID\": \"") + kProcessorIdText + "\""), std::string::npos);
  EXPECT_NE(json.find(std::string("\"CID\": \"") + kControllerIdText + "\""), std::string::npos);
  EXPECT_NE(json.find(std::string("\"Old\": [\"") + kProcessorIdText + "\"]"), std::string::npos);

  host.Create();
  EXPECT_TRUE(host.HasSeparateController());
  EXPECT_TRUE(host.Connected());
}

// ---- Parameters ------------------------------------------------------------------------------

TEST(Vst3Module, ParametersMatchTheVst2BuildWithTextBothWays) {
  VstHost vst(OVRA_MODULE_PATH);
  vst.Open();
  Vst3Host host(OVRA_VST3_BUNDLE);
  host.Create();
  ASSERT_EQ(host.NumParams(), kNumParams + 2);
  int bypass = 0;
  int program = 0;
  for (int i = 0; i < host.NumParams(); ++i) {
    const Vst3ParamInfo p = host.ParamInfo(i);
    if (i < kNumParams) {
      ASSERT_EQ(p.id, static_cast<ParamID>(i));
      EXPECT_EQ(p.title, vst.ParamName(i)) << i;
      EXPECT_NE(p.flags & vst3::kParamCanAutomate, 0) << i;
      // The same value shows the same text as the VST 2.4 build, and the
      // text reads back to that value.
      for (float x : {0.0f, 0.3f, 1.0f}) {
        vst.SetParameter(i, x);
        const double stored = vst.GetParameter(i);
        const std::string shown = host.ValueText(p.id, stored);
        EXPECT_EQ(shown, vst.ParamDisplay(i)) << p.title << " at " << x;
        double back = -1.0;
        ASSERT_TRUE(host.TextToValue(p.id, shown, back)) << p.title << " '" << shown << "'";
        EXPECT_EQ(host.ValueText(p.id, back), shown) << p.title;
      }
      if (p.stepCount > 0) {
        // Menus and switches: each step shows what the VST 2.4 build shows
        // for the same value.
        for (int step = 0; step <= p.stepCount; ++step) {
          const double x = static_cast<double>(step) / p.stepCount;
          vst.SetParameter(i, static_cast<float>(x));
          EXPECT_EQ(host.ValueText(p.id, x), vst.ParamDisplay(i)) << p.title << " step " << step;
        }
      }
    } else {
      bypass += (p.flags & vst3::kParamIsBypass) ? 1 : 0;
      program += (p.flags & vst3::kParamIsProgramChange) ? 1 : 0;
    }
  }
  EXPECT_EQ(bypass, 1);
  EXPECT_EQ(program, 1);
}

// ---- State -------------------------------------------------------------------------------------

TEST(Vst3Module, StateIsTheVst2ProgramChunkAndDamagedDataChangesNothing) {
  VstHost vst(OVRA_MODULE_PATH);
  vst.Open();
  unsigned seed = 77;
  for (int i = 0; i < vst.NumParams(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    vst.SetParameter(i, static_cast<float>(seed >> 8) / 16777216.0f);
  }
  const std::vector<uint8_t> chunk = vst.GetChunk(false);

  Vst3Host host(OVRA_VST3_BUNDLE);
  host.Create();
  const std::vector<uint8_t> fresh = host.SaveState();
  ASSERT_TRUE(host.LoadState(chunk));
  EXPECT_EQ(host.SaveState(), chunk);
  // The controller follows the processor's state.
  for (int i = 0; i < kNumParams; i += 25) {
    EXPECT_EQ(host.ValueText(static_cast<ParamID>(i), host.GetNormalized(static_cast<ParamID>(i))), vst.ParamDisplay(i))
        << i;
  }

  // And back: the VST3 state restores in the VST 2.4 build.
  VstHost other(OVRA_MODULE_PATH);
  other.Open();
  ASSERT_TRUE(other.SetChunk(fresh, false));
  EXPECT_EQ(other.GetChunk(false), fresh);

  // Damaged: cut short, a wrong header, nothing at all.
  std::vector<uint8_t> shortened(chunk.begin(), chunk.begin() + static_cast<long>(chunk.size() / 2));
  std::vector<uint8_t> badMagic = chunk;
  badMagic[0] ^= 0x5A;
  std::vector<uint8_t> headerless(chunk.begin() + 8, chunk.end());
  for (const std::vector<uint8_t>& bad : {shortened, badMagic, headerless, std::vector<uint8_t>{}}) {
    EXPECT_FALSE(host.LoadState(bad));
    EXPECT_EQ(host.SaveState(), chunk);
  }
}

// ---- Programs ------------------------------------------------------------------------------------

TEST(Vst3Module, ProgramsAreListedByNameAndLoadLikeTheVst2Build) {
  VstHost vst(OVRA_MODULE_PATH);
  vst.Open();
  Vst3Host host(OVRA_VST3_BUNDLE);
  host.Create();
  ASSERT_EQ(host.NumPrograms(), vst.NumPrograms());
  std::set<std::string> categories;
  for (int k = 0; k < host.NumPrograms(); ++k) {
    EXPECT_EQ(host.ProgramName(k), vst.ProgramName(k)) << k;
    EXPECT_EQ(host.ProgramInfo(k, "Name"), vst.ProgramName(k)) << k;
    categories.insert(host.ProgramInfo(k, "MusicalCharacter"));
  }
  // Every program in one of the seven categories of the preset menu.
  EXPECT_EQ(categories, (std::set<std::string>{"Basics", "Fusers", "Attackers", "Resonators", "Shimmers", "Distorters",
                                               "Filtration"}));

  ASSERT_TRUE(host.Setup(44100.0, 256, false));
  ASSERT_TRUE(host.Activate(true));
  ASSERT_TRUE(host.StartProcessing(true));
  for (int k : {3, 27, 109}) {
    ASSERT_TRUE(host.SelectProgram(k));
    // The processor takes the program change inside its next block.
    std::vector<float> zero(256, 0.0f), outL(256), outR(256);
    float* in[2] = {zero.data(), zero.data()};
    float* out[2] = {outL.data(), outR.data()};
    ASSERT_EQ(host.Process(in, out, 256), vst3::kResultOk);
    vst.Dispatch(vst::effSetProgram, 0, k);
    EXPECT_EQ(host.SaveState(), vst.GetChunk(false)) << "program " << k;
    // The controller announces the program's values at the host's next call.
    host.GetNormalized(0);
    EXPECT_NE(host.RestartFlags() & vst3::kParamValuesChanged, 0);
  }
}

// A host's component handler that takes part in the program change the way
// a host that locks around its own calls does: a restart request that comes
// while the host is still inside its setParamNormalized is re-entrance (such
// a host waits on its own lock there); one that comes later is the host
// reading the new values. The handler reads them back at once, as such a
// host does.
struct RecordingHandler {
  const vst3::ComponentHandlerVtbl* vtbl;
  vst3::IEditController* controller = nullptr;
  bool insideSet = false;
  int reentrant = 0;
  int restarts = 0;
  int32_t flags = 0;
  std::vector<double> readBack;

  static RecordingHandler* Of(void* self) { return static_cast<RecordingHandler*>(self); }
  static vst3::tresult OVRA_VST3_CALL QueryInterface(void* self, const vst3::TUID iid, void** obj) {
    if (!obj) return vst3::kInvalidArgument;
    *obj = vst3::SameUid(iid, vst3::kIidUnknown) || vst3::SameUid(iid, vst3::kIidComponentHandler) ? self : nullptr;
    return *obj ? vst3::kResultOk : vst3::kNoInterface;
  }
  static uint32_t OVRA_VST3_CALL Ref(void*) { return 1; }
  static vst3::tresult OVRA_VST3_CALL Edit(void*, ParamID) { return vst3::kResultOk; }
  static vst3::tresult OVRA_VST3_CALL Perform(void*, ParamID, vst3::ParamValue) { return vst3::kResultOk; }
  static vst3::tresult OVRA_VST3_CALL Restart(void* self, int32_t f) {
    RecordingHandler* h = Of(self);
    if (h->insideSet) ++h->reentrant;
    ++h->restarts;
    h->flags |= f;
    h->readBack.clear();
    for (ParamID id = 0; id < static_cast<ParamID>(kNumParams); ++id) {
      h->readBack.push_back(h->controller->vtbl->getParamNormalized(h->controller, id));
    }
    return vst3::kResultOk;
  }
  static constexpr vst3::ComponentHandlerVtbl kVtbl{&QueryInterface, &Ref, &Ref, &Edit, &Perform, &Edit, &Restart};
  RecordingHandler() : vtbl(&kVtbl) {}
};

TEST(Vst3Module, ProgramChangeAnnouncesItsValuesOnlyAfterTheHostsCallReturned) {
  VstHost vst(OVRA_MODULE_PATH);
  vst.Open();
  Vst3Host host(OVRA_VST3_BUNDLE);
  host.Create();
  vst3::IEditController* controller = host.Controller();
  RecordingHandler handler;
  handler.controller = controller;
  ASSERT_EQ(controller->vtbl->setComponentHandler(controller, reinterpret_cast<vst3::IComponentHandler*>(&handler)),
            vst3::kResultOk);
  ParamID programId = 0;
  int steps = 0;
  for (int i = 0; i < host.NumParams(); ++i) {
    const Vst3ParamInfo info = host.ParamInfo(i);
    if (info.flags & vst3::kParamIsProgramChange) {
      programId = info.id;
      steps = info.stepCount;
    }
  }
  ASSERT_GT(steps, 0);
  for (int k : {5, 42, 109}) {
    handler.restarts = 0;
    handler.flags = 0;
    handler.insideSet = true;
    ASSERT_EQ(controller->vtbl->setParamNormalized(controller, programId, static_cast<double>(k) / steps),
              vst3::kResultOk);
    handler.insideSet = false;
    EXPECT_EQ(handler.restarts, 0) << "program " << k;
    // The host's next call on its user-interface thread brings the request.
    EXPECT_EQ(controller->vtbl->getParamNormalized(controller, programId), static_cast<double>(k) / steps);
    EXPECT_EQ(handler.restarts, 1) << "program " << k;
    EXPECT_NE(handler.flags & vst3::kParamValuesChanged, 0);
    // The values the host read then are the program's, as the VST 2.4
    // build gives them.
    vst.Dispatch(vst::effSetProgram, 0, k);
    ASSERT_EQ(handler.readBack.size(), static_cast<size_t>(kNumParams));
    for (int i = 0; i < kNumParams; ++i) {
      ASSERT_EQ(static_cast<float>(handler.readBack[static_cast<size_t>(i)]), vst.GetParameter(i))
          << "program " << k << " parameter " << i;
    }
  }
  EXPECT_EQ(handler.reentrant, 0);
  // No request is left over for a later call.
  controller->vtbl->getParamNormalized(controller, programId);
  EXPECT_EQ(handler.restarts, 1);
  controller->vtbl->setComponentHandler(controller, nullptr);
}

// ---- Renders equal to the VST 2.4 module's ----------------------------------------------------

struct Case {
  double rate;
  int block;
  bool wide;
  bool offline;
  int program;  // loaded first (-1: none)
};

class Vst3VstEquality : public testing::TestWithParam<Case> {};

TEST_P(Vst3VstEquality, SameParametersRenderTheSameSamples) {
  const Case c = GetParam();
  const int frames = 40000;
  VstHost vst(OVRA_MODULE_PATH);
  vst.SetSamplePosition(0.0);
  vst.SetTempo(120.0);
  vst.Open();
  Vst3Host host(OVRA_VST3_BUNDLE);
  host.Create();
  host.SetTempo(120.0);
  if (c.program >= 0) vst.Dispatch(vst::effSetProgram, 0, c.program);
  ASSERT_TRUE(host.LoadState(vst.GetChunk(false)));

  vst.SetSampleRate(c.rate);
  vst.SetBlockSize(c.block);
  vst.Resume();
  ASSERT_TRUE(host.Setup(c.rate, c.block, c.wide, c.offline));
  ASSERT_TRUE(host.Activate(true));
  ASSERT_TRUE(host.StartProcessing(true));

  const std::vector<test::TimedChange> changes = test::EqualityChanges(c.block);
  test::Take in = test::EqualityInput(frames);
  const test::Take expected = test::RenderCutAtChanges(vst, in, changes, c.block, c.wide);

  // VST3: the changes as points inside the block.
  test::Take got(frames);
  for (int done = 0; done < frames; done += c.block) {
    const int n = std::min(c.block, frames - done);
    for (const test::TimedChange& ch : test::ChangesIn(changes, done, n)) {
      host.SetParameter(static_cast<ParamID>(ch.param), ch.normalized, ch.frame - done);
    }
    if (c.wide) {
      double* i[2] = {in.l.data() + done, in.r.data() + done};
      double* o[2] = {got.l.data() + done, got.r.data() + done};
      ASSERT_EQ(host.Process(i, o, n), vst3::kResultOk);
    } else {
      float* i[2] = {in.lf.data() + done, in.rf.data() + done};
      float* o[2] = {got.lf.data() + done, got.rf.data() + done};
      ASSERT_EQ(host.Process(i, o, n), vst3::kResultOk);
    }
  }
  EXPECT_EQ(host.SaveState(), vst.GetChunk(false));
  test::ExpectSameTake(expected, got, c.wide);
}

INSTANTIATE_TEST_SUITE_P(RatesBlocksModesAndPrograms, Vst3VstEquality,
                         testing::Values(Case{44100.0, 512, false, false, -1}, Case{48000.0, 64, true, false, 3},
                                         Case{96000.0, 500, false, true, 27}, Case{44100.0, 256, true, true, 60}));

// ---- Mono, bypass, latency and tail ---------------------------------------------------------------

TEST(Vst3Module, MonoLayoutBypassAndTail) {
  Vst3Host host(OVRA_VST3_BUNDLE);
  host.Create();
  ASSERT_TRUE(host.SetChannels(1));
  ASSERT_TRUE(host.Setup(48000.0, 128, false));
  ASSERT_TRUE(host.Activate(true));
  EXPECT_FALSE(host.SetChannels(2));  // not while active
  ASSERT_TRUE(host.StartProcessing(true));
  EXPECT_GT(host.TailSamples(), 0u);
  std::vector<float> in(128), out(128);
  for (int i = 0; i < 128; ++i) in[i] = std::sin(0.05f * static_cast<float>(i));
  float* pin[1] = {in.data()};
  float* pout[1] = {out.data()};
  // Bypassed from frame 32 on: from there the output is the input.
  ParamID bypass = 0;
  for (int i = 0; i < host.NumParams(); ++i) {
    if (host.ParamInfo(i).flags & vst3::kParamIsBypass) bypass = host.ParamInfo(i).id;
  }
  host.SetParameter(bypass, 1.0, 32);
  ASSERT_EQ(host.Process(pin, pout, 128), vst3::kResultOk);
  for (int i = 32; i < 128; ++i) ASSERT_EQ(out[i], in[i]) << i;
}

// The latency follows the block size the host announces; a change reaches
// the host as a restart request through the connected controller.
TEST(Vst3Module, LatencyChangeAsksTheHostForARestart) {
  Vst3Host host(OVRA_VST3_BUNDLE);
  host.Create();
  ASSERT_TRUE(host.Setup(44100.0, 256, false));
  ASSERT_TRUE(host.Activate(true));
  const uint32_t before = host.LatencySamples();
  ASSERT_TRUE(host.Activate(false));
  host.ClearRestartFlags();
  ASSERT_TRUE(host.Setup(44100.0, 256, false));  // the same again: no news
  ASSERT_TRUE(host.Activate(true));
  ASSERT_TRUE(host.Activate(false));
  const int32_t flagsBefore = host.RestartFlags();
  ASSERT_TRUE(host.Setup(44100.0, 1024, false));
  ASSERT_TRUE(host.Activate(true));
  const uint32_t after = host.LatencySamples();
  EXPECT_NE(after, before);
  EXPECT_EQ(flagsBefore & vst3::kLatencyChanged, 0);
  EXPECT_NE(host.RestartFlags() & vst3::kLatencyChanged, 0);
}

}  // namespace
}  // namespace ovra
