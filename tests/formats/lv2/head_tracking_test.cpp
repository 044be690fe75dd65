// Head tracking in the LV2 plug-in: its settings travel in the plug-in's
// state (state:interface) through lilv's saving and restoring as hosts do
// it, a state without them leaves them alone, and once restored enabled the
// instance turns with OSC datagrams sent by liblo to its port. The editor
// bridge, given the plug-in's instance (instance-access), acts on it: the
// head-tracking entries of the editor's instance switch the bundle's
// instance on (state and sound follow); without the feature they are greyed.
#include <gtest/gtest.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/state/state.h>

#include <cmath>
#include <string>
#include <vector>

#include "Lv2Fixture.h"
#include "gui/IGraphics.h"
#include "gui/UserSettings.h"
#include "formats/lv2/Lv2Ui.h"
#include "modules/OvraEditorFactory.h"
#include "modules/lv2/OvraLv2.h"
#include "plugin/Ovra.h"
#include "support/FreeUdpPort.h"
#include "support/HeadTrackingRig.h"
#include "tracking/HeadTracker.h"

namespace ovra {
namespace {

using test::BlocksUntilTurned;
using test::FindMenuItem;
using test::Lv2Instance;
using tracking::TrackingSettings;

constexpr const char* kKey = "urn:ovra:state#instanceSettings";

// What the plug-in stores through its state interface, as key -> bytes.
struct StoredState {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> properties;
};

StoredState Save(Lv2Instance& p) {
  const auto* iface =
      static_cast<const LV2_State_Interface*>(lilv_instance_get_extension_data(p.Instance(), LV2_STATE__interface));
  StoredState out;
  if (!iface) return out;
  struct Context {
    StoredState* out;
    test::UridMap* map;
  } ctx{&out, &p.urids};
  auto store = [](LV2_State_Handle h, uint32_t key, const void* value, size_t size, uint32_t, uint32_t) {
    auto* c = static_cast<Context*>(h);
    const auto* bytes = static_cast<const uint8_t*>(value);
    c->out->properties.emplace_back(c->map->Unmap(key), std::vector<uint8_t>(bytes, bytes + size));
    return LV2_STATE_SUCCESS;
  };
  iface->save(lilv_instance_get_handle(p.Instance()), store, &ctx, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr);
  return out;
}

void Restore(Lv2Instance& p, const std::vector<uint8_t>& record) {
  const auto* iface =
      static_cast<const LV2_State_Interface*>(lilv_instance_get_extension_data(p.Instance(), LV2_STATE__interface));
  ASSERT_NE(iface, nullptr);
  struct Context {
    const std::vector<uint8_t>* record;
    test::UridMap* map;
  } ctx{&record, &p.urids};
  auto retrieve = [](LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags) -> const void* {
    auto* c = static_cast<Context*>(h);
    if (key != c->map->Map(kKey)) return nullptr;
    *size = c->record->size();
    *type = c->map->Map(LV2_ATOM__Chunk);
    *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
    return c->record->data();
  };
  ASSERT_EQ(iface->restore(lilv_instance_get_handle(p.Instance()), retrieve, &ctx, 0, nullptr), LV2_STATE_SUCCESS);
}

TrackingSettings On(int port) {
  TrackingSettings s;
  s.enabled = true;
  s.port = port;
  s.smoothingMs = 10.0f;
  return s;
}

double RunBalance(Lv2Instance& p, uint32_t& seed, int frames) {
  for (int k = 0; k < p.Channels(); ++k) {
    for (int i = 0; i < frames; ++i) {
      seed = seed * 1664525u + 1013904223u;
      p.In(k)[static_cast<size_t>(i)] = 0.3f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
    }
  }
  p.Run(static_cast<uint32_t>(frames));
  double l = 1e-30, r = 1e-30;
  for (int i = 0; i < frames; ++i) {
    l += double(p.Out(0)[static_cast<size_t>(i)]) * p.Out(0)[static_cast<size_t>(i)];
    r += double(p.Out(1)[static_cast<size_t>(i)]) * p.Out(1)[static_cast<size_t>(i)];
  }
  return 10.0 * std::log10(l / r);
}

TEST(Lv2HeadTracking, SettingsInTheStateAndLiveOsc) {
  Lv2Instance p(OVRA_LV2_URI, 44100.0, {true, 256, true});
  ASSERT_TRUE(p.Ok());
  // Untouched: nothing stored, the state is what it always was.
  EXPECT_TRUE(Save(p).properties.empty());

  const int port = test::FreeUdpPort();
  const std::vector<uint8_t> record = tracking::EncodeSettings(On(port));
  Restore(p, record);
  const StoredState saved = Save(p);
  ASSERT_EQ(saved.properties.size(), 1u);
  EXPECT_EQ(saved.properties[0].first, kKey);
  EXPECT_EQ(saved.properties[0].second, record);

  // Live: the default scene is symmetric; a head turned left puts it to
  // the right.
  p.Activate();
  uint32_t seed = 3;
  double balance = 0.0;
  for (int k = 0; k < 40; ++k) balance = RunBalance(p, seed, 256);
  EXPECT_LT(std::fabs(balance), 3.0);
  const int blocks = BlocksUntilTurned(port, [&] { return RunBalance(p, seed, 256); });
  EXPECT_LT(blocks, test::kTurnBlocks) << "the scene never moved to the right";
  p.Deactivate();
}

TEST(Lv2HeadTracking, LilvStateRoundTripAndOldStates) {
  Lv2Instance a(OVRA_LV2_URI, 44100.0, {true, 256, false});
  Lv2Instance b(OVRA_LV2_URI, 44100.0, {true, 256, false});
  ASSERT_TRUE(a.Ok() && b.Ok());
  TrackingSettings s;
  s.port = 9555;
  s.invertPitch = true;
  s.order = tracking::RotationOrder::RollPitchYaw;
  const std::vector<uint8_t> record = tracking::EncodeSettings(s);
  auto getValue = [](const char*, void*, uint32_t* size, uint32_t* type) -> const void* {
    *size = 0;
    *type = 0;
    return nullptr;
  };
  LV2_Feature mapFeature{LV2_URID__map, &a.urids.map};
  const LV2_Feature* features[] = {&mapFeature, nullptr};
  LilvWorld* world = test::Lv2World::Get().world;

  // A state of an untouched instance: what builds before the settings saved.
  LilvState* old = lilv_state_new_from_instance(a.Plugin(), a.Instance(), &a.urids.map, nullptr, nullptr, nullptr,
                                                nullptr, getValue, nullptr, LV2_STATE_IS_POD, features);
  ASSERT_NE(old, nullptr);

  Restore(a, record);
  LilvState* state = lilv_state_new_from_instance(a.Plugin(), a.Instance(), &a.urids.map, nullptr, nullptr, nullptr,
                                                  nullptr, getValue, nullptr, LV2_STATE_IS_POD, features);
  ASSERT_NE(state, nullptr);
  char* text = lilv_state_to_string(world, &a.urids.map, &a.urids.unmap, state, "urn:ovra:test-state", nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_NE(std::string(text).find("instanceSettings"), std::string::npos);
  // Through the text a session file holds, into another instance.
  LilvState* back = lilv_state_new_from_string(world, &b.urids.map, text);
  ASSERT_NE(back, nullptr);
  LV2_Feature mapB{LV2_URID__map, &b.urids.map};
  const LV2_Feature* featuresB[] = {&mapB, nullptr};
  lilv_state_restore(back, b.Instance(), nullptr, nullptr, 0, featuresB);
  StoredState got = Save(b);
  ASSERT_EQ(got.properties.size(), 1u);
  EXPECT_EQ(got.properties[0].second, record);
  // The old state restored over it leaves the settings as they are.
  lilv_state_restore(old, b.Instance(), nullptr, nullptr, 0, featuresB);
  got = Save(b);
  ASSERT_EQ(got.properties.size(), 1u);
  EXPECT_EQ(got.properties[0].second, record);

  lilv_free(text);
  lilv_state_free(back);
  lilv_state_free(state);
  lilv_state_free(old);
}

// The editor's window stands in (no X server needed); everything else is
// the bridge and the plug-in as the modules build them, with Ovra's editor,
// whose menu the tests drive through a view of their own that never opens.
class StandInView final : public EditorView {
 public:
  int Width() const override { return 400; }
  int Height() const override { return 600; }
  bool Open(void*) override { return true; }
  void Close() override {}
  void Idle() override {}
  unsigned long WindowHandle() const override { return 42; }
};

class StandInEditor final : public PluginEditor {
 public:
  explicit StandInEditor(Ovra& plugin) : editor(MakeOvraEditor(plugin)) {}
  std::unique_ptr<EditorView> CreateView() override { return std::make_unique<StandInView>(); }
  void OnParamChange(int idx) override { editor->OnParamChange(idx); }
  void OnParamsRestored() override { editor->OnParamsRestored(); }
  std::unique_ptr<PluginEditor> editor;
};

class Lv2UiTracking : public ::testing::Test {
 protected:
  void SetUp() override {
    port = settings.port;
    ASSERT_GT(port, 0);
    ui.uri = lv2::kUiUri;
    ui.ports = lv2::kStereoPorts;
    ui.factory = [this](PluginHost* host) {
      auto p = std::make_unique<Ovra>(host, [this](Ovra& o) {
        auto e = std::make_unique<StandInEditor>(o);
        standIn = e.get();
        return e;
      });
      editing = p.get();
      return p;
    };
  }
  LV2UI_Handle OpenUi(LV2_Handle dsp) {
    access.data = dsp;
    const LV2_Feature* features[] = {&parent, dsp ? &access : nullptr, nullptr};
    LV2UI_Widget widget = nullptr;
    auto write = [](LV2UI_Controller, uint32_t, uint32_t, uint32_t, const void*) {};
    return lv2::Lv2Ui::Instantiate(ui, write, nullptr, &widget, features);
  }
  // Ovra's editor behind the stand-in, reached through a view of its own
  // (never opened; the editor outlives it).
  IGraphics& Graphics() {
    const std::unique_ptr<EditorView> view = standIn->editor->CreateView();
    IGraphics* g = GraphicsOf(*view);
    EXPECT_NE(g, nullptr);
    return *g;
  }
  void Choose(const std::string& part) { test::ChooseInBackgroundMenu(Graphics(), part); }

  test::OwnTrackingSettings settings{"ovra-lv2-ui-tracking"};
  int port = 0;
  lv2::UiConfig ui;
  Ovra* editing = nullptr;
  StandInEditor* standIn = nullptr;
  int parentWindow = 0;
  LV2_Feature parent{LV2_UI__parent, &parentWindow};
  LV2_Feature access{LV2_INSTANCE_ACCESS_URI, nullptr};
};

TEST_F(Lv2UiTracking, EditorWithInstanceAccessSwitchesThePluginInstance) {
  Lv2Instance p(OVRA_LV2_URI, 44100.0, {true, 256, true});
  ASSERT_TRUE(p.Ok());
  LV2UI_Handle handle = OpenUi(lilv_instance_get_handle(p.Instance()));
  ASSERT_NE(handle, nullptr);
  ASSERT_NE(editing, nullptr);
  Choose("Head tracking (OSC");

  // The editor's instance opened nothing; the plug-in's instance holds the
  // settings, so the host saves them with its state.
  EXPECT_EQ(editing->HeadTracking().Status(), tracking::TrackingStatus::Off);
  const StoredState saved = Save(p);
  ASSERT_EQ(saved.properties.size(), 1u);
  TrackingSettings s;
  ASSERT_TRUE(tracking::DecodeSettings(saved.properties[0].second.data(), saved.properties[0].second.size(), s));
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.port, port);
  EXPECT_GE(test::FindMenuItem(Graphics().BuildBackgroundMenu(), "127.0.0.1:" + std::to_string(port)), 0);

  // The plug-in's instance turns with the datagrams.
  p.Activate();
  uint32_t seed = 5;
  double balance = 0.0;
  for (int k = 0; k < 40; ++k) balance = RunBalance(p, seed, 256);
  EXPECT_LT(std::fabs(balance), 3.0);
  const int blocks = BlocksUntilTurned(port, [&] { return RunBalance(p, seed, 256); });
  EXPECT_LT(blocks, test::kTurnBlocks) << "the scene never moved to the right";
  p.Deactivate();

  // Switched off from the editor: the plug-in's instance stops listening
  // (its state holds the settings, now off).
  Choose("Head tracking (OSC");
  const StoredState off = Save(p);
  ASSERT_EQ(off.properties.size(), 1u);
  ASSERT_TRUE(tracking::DecodeSettings(off.properties[0].second.data(), off.properties[0].second.size(), s));
  EXPECT_FALSE(s.enabled);
  lv2::Lv2Ui::Cleanup(handle);
}

TEST_F(Lv2UiTracking, WithoutInstanceAccessTheEntriesAreGreyed) {
  LV2UI_Handle handle = OpenUi(nullptr);
  ASSERT_NE(handle, nullptr);
  IPopupMenu& shown = Graphics().BuildBackgroundMenu();
  const int item = test::FindMenuItem(shown, "Head tracking (OSC");
  ASSERT_GE(item, 0);
  EXPECT_FALSE(shown.GetItem(item)->enabled);
  EXPECT_GE(FindMenuItem(shown, "not available"), 0);
  shown.SetChosenItemIdx(item);
  Graphics().BackgroundMenuChosen(&shown, 0, 0);
  EXPECT_EQ(editing->HeadTracking().Status(), tracking::TrackingStatus::Off);
  EXPECT_FALSE(editing->HeadTracking().Settings().enabled);
  lv2::Lv2Ui::Cleanup(handle);
}

}  // namespace
}  // namespace ovra
