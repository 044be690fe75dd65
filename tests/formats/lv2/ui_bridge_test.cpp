// The LV2 editor bridge on a small plug-in with a stand-in editor view: the
// editor's edits (controls, the preset menu) leave as port writes at idle,
// port events reach the parameters without being echoed, meters reach the
// editor, and a host without a parent window gets no editor.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "formats/lv2/Lv2Ui.h"

namespace ovra {
namespace {

class StandInView final : public EditorView {
 public:
  int Width() const override { return 400; }
  int Height() const override { return 600; }
  bool Open(void*) override { return true; }
  void Close() override {}
  void Idle() override {}
  unsigned long WindowHandle() const override { return 42; }
};

PluginInfo SmallInfo() {
  PluginInfo info;
  info.effectName = "Small";
  info.nParams = 3;
  info.nPresets = 2;
  return info;
}

class SmallPlugin final : public PluginBase {
 public:
  explicit SmallPlugin(PluginHost* host) : PluginBase(SmallInfo(), host) {
    GetParam(0)->InitDouble("Gain", 0, -60, 20, 1, "dB");
    GetParam(1)->InitBool("Mute", false, "");
    GetParam(2)->InitDouble("Depth", 0.5, 0, 1, 0.01, "");
    MakePreset("First", std::vector<double>{-6.0, 1.0, 0.25});
    MakePreset("Second", std::vector<double>{-12.0, 0.0, 0.75});
  }
  bool HasEditor() const override { return true; }
  std::unique_ptr<EditorView> CreateEditorView() override { return std::make_unique<StandInView>(); }
  float meters[4] = {};
};

constexpr lv2::PortLayout kPorts{2, 2, 4, 3};

struct Writes {
  std::map<uint32_t, std::vector<float>> byPort;
  int count = 0;
};

class UiBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    config.uri = "urn:test#ui";
    config.ports = kPorts;
    config.factory = [this](PluginHost* host) {
      auto p = std::make_unique<SmallPlugin>(host);
      plugin = p.get();
      return p;
    };
    config.showMeter = [](PluginBase& p, int meter, float value) {
      static_cast<SmallPlugin&>(p).meters[meter] = value;
    };
  }
  LV2UI_Handle Open(const LV2_Feature* const* features) {
    return lv2::Lv2Ui::Instantiate(config, &Write, &writes, &widget, features);
  }
  static void Write(LV2UI_Controller c, uint32_t port, uint32_t size, uint32_t format, const void* buffer) {
    auto* w = static_cast<Writes*>(c);
    ASSERT_EQ(size, sizeof(float));
    ASSERT_EQ(format, 0u);
    w->byPort[port].push_back(*static_cast<const float*>(buffer));
    ++w->count;
  }
  void Event(LV2UI_Handle ui, uint32_t port, float v) { lv2::Lv2Ui::PortEvent(ui, port, sizeof v, 0, &v); }

  lv2::UiConfig config;
  SmallPlugin* plugin = nullptr;
  Writes writes;
  LV2UI_Widget widget = nullptr;
  int parentWindow = 0;
  LV2_Feature parent{LV2_UI__parent, &parentWindow};
  const LV2_Feature* features[2] = {&parent, nullptr};
};

TEST_F(UiBridge, EditsLeaveAsPortWritesAndPortEventsAreNotEchoed) {
  LV2UI_Handle ui = Open(features);
  ASSERT_NE(ui, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(widget), 42u);
  EXPECT_EQ(lv2::Lv2Ui::Idle(ui), 0);
  EXPECT_EQ(writes.count, 0);  // nothing changed yet

  // The host's values arrive: the parameters take them, nothing goes back.
  Event(ui, kPorts.Param(0), -20.0f);
  Event(ui, kPorts.Param(2), 0.1f);
  EXPECT_EQ(plugin->GetParam(0)->Value(), -20.0);
  EXPECT_EQ(plugin->GetParam(2)->Value(), 0.1);
  lv2::Lv2Ui::Idle(ui);
  EXPECT_EQ(writes.count, 0);

  // A control of the editor moves: the host gets the port value once.
  plugin->SetParameterFromUI(1, 1.0);
  lv2::Lv2Ui::Idle(ui);
  lv2::Lv2Ui::Idle(ui);
  EXPECT_EQ(writes.count, 1);
  EXPECT_EQ(writes.byPort[kPorts.Param(1)], std::vector<float>{1.0f});

  // The editor's preset menu: every parameter the preset changes.
  plugin->RestorePreset(1);
  lv2::Lv2Ui::Idle(ui);
  EXPECT_EQ(writes.byPort[kPorts.Param(0)], std::vector<float>{-12.0f});
  EXPECT_EQ(writes.byPort[kPorts.Param(1)], (std::vector<float>{1.0f, 0.0f}));
  EXPECT_EQ(writes.byPort[kPorts.Param(2)], std::vector<float>{0.75f});
  lv2::Lv2Ui::Cleanup(ui);
}

TEST_F(UiBridge, MetersReachTheEditorAndOtherPortsAreIgnored) {
  LV2UI_Handle ui = Open(features);
  ASSERT_NE(ui, nullptr);
  Event(ui, kPorts.Meter(0), 0.5f);
  Event(ui, kPorts.Meter(3), 0.75f);
  Event(ui, kPorts.Latency(), 512.0f);
  Event(ui, kPorts.AudioIn(0), 1.0f);
  Event(ui, kPorts.Count() + 3, 1.0f);
  const double before = plugin->GetParam(0)->Value();
  Event(ui, kPorts.Param(0), NAN);
  EXPECT_EQ(plugin->meters[0], 0.5f);
  EXPECT_EQ(plugin->meters[3], 0.75f);
  EXPECT_EQ(plugin->GetParam(0)->Value(), before);
  lv2::Lv2Ui::Cleanup(ui);
}

TEST_F(UiBridge, NoParentWindowNoEditor) {
  const LV2_Feature* none[1] = {nullptr};
  EXPECT_EQ(Open(none), nullptr);
  EXPECT_EQ(Open(nullptr), nullptr);
  EXPECT_NE(lv2::Lv2Ui::ExtensionData(LV2_UI__idleInterface), nullptr);
  EXPECT_EQ(lv2::Lv2Ui::ExtensionData(LV2_UI__resize), nullptr);
}

}  // namespace
}  // namespace ovra
