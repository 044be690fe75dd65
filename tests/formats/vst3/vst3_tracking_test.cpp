// Head tracking of the VST3 build, whose processor and controller each hold
// an instance of the plug-in. The controller's instance drives the editor;
// its head-tracking entries act on the processor's instance (a real OSC
// datagram sent by liblo then turns the processed sound), a saved state with
// tracking on, restored into both, leaves one receiver, the processor's, and
// a controller that cannot reach the processor shows the entries greyed.
// The classes run in this process through our VST3 host, so that the test
// sees both instances.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Vst3Host.h"
#include "gui/IGraphics.h"
#include "gui/UserSettings.h"
#include "formats/vst3/Vst3Plugin.h"
#include "modules/OvraEditorFactory.h"
#include "plugin/Ovra.h"
#include "support/HeadTrackingRig.h"
#include "tracking/HeadTracker.h"

namespace ovra {
namespace {

using tracking::TrackingStatus;

constexpr int kBlock = 256;

class Vst3Tracking : public ::testing::Test {
 protected:
  void SetUp() override {
    port = settings.port;
    ASSERT_GT(port, 0);
    // The module as the VST3 build describes it; every instance it makes is
    // noted (the host creates the processor's first, then the controller's).
    module.info = OvraIdentity();
    module.make = [this](PluginHost* host) {
      auto p = std::make_unique<Ovra>(host, MakeOvraEditor);
      made.push_back(p.get());
      return p;
    };
    module.processorId = vst3::ClassIdFromVst2(module.info.uniqueId, "ovra", false);
    module.controllerId = vst3::ClassIdFromVst2(module.info.uniqueId, "ovra", true);
  }
  std::unique_ptr<Vst3Host> Open() {
    made.clear();
    auto host = std::make_unique<Vst3Host>(Vst3Factory(&module));
    host->Create();
    return host;
  }
  Ovra& Processor() { return *made.at(0); }
  Ovra& Controller() { return *made.at(1); }

  // The editor of the controller's instance, reached through a view (never
  // opened; the editor outlives it).
  IGraphics& Graphics() {
    const std::unique_ptr<EditorView> view = Controller().CreateEditorView();
    IGraphics* g = view ? GraphicsOf(*view) : nullptr;
    EXPECT_NE(g, nullptr);
    return *g;
  }
  void Choose(const std::string& part) { test::ChooseInBackgroundMenu(Graphics(), part); }

  // Processes a block of noise; the output's left/right balance in dB.
  double Balance(Vst3Host& host) {
    std::vector<float> in[2], out[2];
    float* ins[2];
    float* outs[2];
    for (int k = 0; k < 2; ++k) {
      in[k].resize(kBlock);
      out[k].assign(kBlock, 0.0f);
      for (float& x : in[k]) {
        seed = seed * 1664525u + 1013904223u;
        x = 0.3f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
      }
      ins[k] = in[k].data();
      outs[k] = out[k].data();
    }
    EXPECT_EQ(host.Process(ins, outs, kBlock), vst3::kResultOk);
    double l = 1e-30, r = 1e-30;
    for (int i = 0; i < kBlock; ++i) {
      l += double(out[0][size_t(i)]) * out[0][size_t(i)];
      r += double(out[1][size_t(i)]) * out[1][size_t(i)];
    }
    return 10.0 * std::log10(l / r);
  }

  // The user's default port, in a settings folder of the test's own.
  test::OwnTrackingSettings settings{"ovra-vst3-tracking"};
  int port = 0;
  Vst3Module module;
  std::vector<Ovra*> made;
  uint32_t seed = 7;
};

TEST_F(Vst3Tracking, EditorOfTheControllerTurnsTheProcessedSound) {
  auto host = Open();
  ASSERT_TRUE(host->Connected());
  ASSERT_EQ(made.size(), 2u);
  Choose("Head tracking (OSC");

  // The processor's instance listens; the controller's opened nothing.
  EXPECT_EQ(Processor().HeadTracking().Status(), TrackingStatus::Listening) << Processor().HeadTracking().StatusText();
  EXPECT_EQ(Processor().HeadTracking().Settings().port, port);
  EXPECT_EQ(Controller().HeadTracking().Status(), TrackingStatus::Off);
  {
    const IPopupMenu& shown = Graphics().BuildBackgroundMenu();
    EXPECT_GE(test::FindMenuItem(shown, "[x] Head tracking"), 0);
    EXPECT_GE(test::FindMenuItem(shown, "127.0.0.1:" + std::to_string(port)), 0);
  }

  ASSERT_TRUE(host->SetChannels(2));
  ASSERT_TRUE(host->Setup(44100.0, kBlock, false));
  ASSERT_TRUE(host->Activate(true));
  ASSERT_TRUE(host->StartProcessing(true));
  double balance = 0.0;
  for (int k = 0; k < 40; ++k) balance = Balance(*host);
  EXPECT_LT(std::fabs(balance), 3.0);
  // A head turned left puts the scene to the right.
  const int blocks = test::BlocksUntilTurned(port, [&] { return Balance(*host); });
  EXPECT_LT(blocks, test::kTurnBlocks) << "the processed sound never turned";
  // The editor's indicator reads the processor's head.
  float yaw = 0.0f, pitch = 0.0f, roll = 0.0f;
  Controller().EditorTracking()->CurrentAngles(yaw, pitch, roll);
  EXPECT_GT(std::fabs(yaw), 45.0f);

  // The processor's state carries the settings the editor made.
  const std::vector<uint8_t> record = tracking::EncodeSettings(Processor().HeadTracking().Settings());
  const std::vector<uint8_t> state = host->SaveState();
  ASSERT_GE(state.size(), record.size());
  EXPECT_TRUE(std::equal(record.begin(), record.end(), state.end() - static_cast<long>(record.size())));
  host->StartProcessing(false);
  host->Activate(false);
}

TEST_F(Vst3Tracking, RestoredStateLeavesOneReceiverAndUnlinkedEntriesAreGreyed) {
  std::vector<uint8_t> saved;
  {
    auto host = Open();
    tracking::TrackingSettings on;
    on.enabled = true;
    on.port = port;
    Processor().SetTrackingSettings(on);
    ASSERT_EQ(Processor().HeadTracking().Status(), TrackingStatus::Listening);
    saved = host->SaveState();
  }
  // A project reload: the processor's state, then the controller's copy of it.
  auto host = Open();
  ASSERT_TRUE(host->LoadState(saved));
  EXPECT_EQ(Processor().HeadTracking().Status(), TrackingStatus::Listening) << Processor().HeadTracking().StatusText();
  EXPECT_EQ(Controller().HeadTracking().Status(), TrackingStatus::Off) << Controller().HeadTracking().StatusText();
  EXPECT_EQ(Controller().EditorTracking()->Status(), TrackingStatus::Listening);

  // Disconnected (as a host connecting through proxies leaves it): the
  // editor's entries are greyed and choosing them changes nothing.
  void* point = nullptr;
  vst3::IEditController* c = host->Controller();
  ASSERT_EQ(c->vtbl->queryInterface(c, reinterpret_cast<const char*>(vst3::kIidConnectionPoint.bytes), &point),
            vst3::kResultOk);
  auto* connection = static_cast<vst3::IConnectionPoint*>(point);
  connection->vtbl->disconnect(connection, nullptr);
  connection->vtbl->release(connection);
  EXPECT_FALSE(Controller().EditorTracking());
  IPopupMenu& shown = Graphics().BuildBackgroundMenu();
  const int item = test::FindMenuItem(shown, "Head tracking (OSC");
  ASSERT_GE(item, 0);
  EXPECT_FALSE(shown.GetItem(item)->enabled);
  EXPECT_GE(test::FindMenuItem(shown, "not available"), 0);
  shown.SetChosenItemIdx(item);
  Graphics().BackgroundMenuChosen(&shown, 0, 0);
  EXPECT_EQ(Controller().HeadTracking().Status(), TrackingStatus::Off);
  EXPECT_TRUE(Processor().HeadTracking().Settings().enabled);
}

}  // namespace
}  // namespace ovra
