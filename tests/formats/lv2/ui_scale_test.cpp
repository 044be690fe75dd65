// The LV2 editor module under an X server, loaded as hosts load it: the
// host's ui:scaleFactor sizes the editor unless the user chose a scale, the
// window embedded in the host's parent has the size reported through
// ui:resize, and a scale chosen in the editor's menu resizes the host's
// window at the next idle call. Skips itself without $DISPLAY (CI runs it
// under Xvfb).

#include <gtest/gtest.h>
#include <lv2/atom/atom.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Lv2Fixture.h"
#include "Module.h"
#include "support/SavedEnvironment.h"
#include "support/X11Fixture.h"

namespace ovra {
namespace {

class Lv2UiScale : public test::X11Test {
 protected:
  void SetUp() override {
    test::X11Test::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    config = test::FreshFolder("ovra-lv2-scale");
    environment.Keep("XDG_CONFIG_HOME", config.string());
    environment.Keep("OVRA_EDITOR_SCALE", std::nullopt);
    std::string error;
    module = hosts::Module::Open(OVRA_LV2_BUNDLE "/OvraUI.so", error);
    ASSERT_NE(module, nullptr) << error;
    using DescriptorFn = const LV2UI_Descriptor* (*)(uint32_t);
    auto entry = module->Function<DescriptorFn>("lv2ui_descriptor");
    ASSERT_NE(entry, nullptr);
    descriptor = entry(0);
    ASSERT_NE(descriptor, nullptr);
    const auto* idleInterface =
        static_cast<const LV2UI_Idle_Interface*>(descriptor->extension_data(LV2_UI__idleInterface));
    ASSERT_NE(idleInterface, nullptr);
    idle = idleInterface->idle;
    resize.handle = &resizes;
    resize.ui_resize = [](LV2UI_Feature_Handle h, int w, int height) {
      static_cast<std::vector<std::pair<int, int>>*>(h)->emplace_back(w, height);
      return 0;
    };
  }
  void TearDown() override {
    if (ui) descriptor->cleanup(ui);
    module.reset();
    environment.Restore();
    if (!config.empty()) std::filesystem::remove_all(config);
    test::X11Test::TearDown();
  }
  void StoreScale(int percent) {
    const std::filesystem::path file = config / "Ovra" / "settings.ini";
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "editor-scale=" << percent << "\n";
  }
  // Instantiates the editor for the stereo plug-in with the host's scale
  // factor (none when 0) as ui:scaleFactor.
  void Instantiate(float scaleFactor) {
    resizes.clear();
    scale = scaleFactor;
    std::vector<LV2_Options_Option> list;
    if (scaleFactor > 0.0f) {
      list.push_back(
          {LV2_OPTIONS_INSTANCE, 0, urids.Map(LV2_UI__scaleFactor), sizeof(float), urids.Map(LV2_ATOM__Float), &scale});
    }
    list.push_back({LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr});
    options = list;
    parentFeature = {LV2_UI__parent, reinterpret_cast<void*>(static_cast<uintptr_t>(parent))};
    mapFeature = {LV2_URID__map, &urids.map};
    optionsFeature = {LV2_OPTIONS__options, options.data()};
    resizeFeature = {LV2_UI__resize, &resize};
    const LV2_Feature* features[] = {&parentFeature, &mapFeature, &optionsFeature, &resizeFeature, nullptr};
    widget = nullptr;
    ui = descriptor->instantiate(descriptor, OVRA_LV2_URI, OVRA_LV2_BUNDLE, &Write, nullptr, &widget, features);
  }
  static void Write(LV2UI_Controller, uint32_t, uint32_t, uint32_t, const void*) {}
  Window Widget() const { return static_cast<Window>(reinterpret_cast<uintptr_t>(widget)); }

  std::filesystem::path config;
  test::SavedEnvironment environment;
  std::shared_ptr<hosts::Module> module;
  const LV2UI_Descriptor* descriptor = nullptr;
  int (*idle)(LV2UI_Handle) = nullptr;
  test::UridMap urids;
  float scale = 0.0f;
  std::vector<LV2_Options_Option> options;
  std::vector<std::pair<int, int>> resizes;
  LV2UI_Resize resize{};
  LV2_Feature parentFeature{}, mapFeature{}, optionsFeature{}, resizeFeature{};
  LV2UI_Handle ui = nullptr;
  LV2UI_Widget widget = nullptr;
};

// The window has the size the host is told at instantiate.
TEST_F(Lv2UiScale, HostScaleFactorSizesTheEditorUnlessTheUserChoseOne) {
  struct Case {
    const char* what;
    int stored;  // the user's stored scale, 0: none
    float scaleFactor;
    int width, height;
  };
  const Case cases[] = {
      {"host 200 %", 0, 2.0f, 800, 1200},
      {"host 160 %: 150 %", 0, 1.6f, 600, 900},
      {"stored 125 % beats host 200 %", 125, 2.0f, 500, 750},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(config);
    if (c.stored) StoreScale(c.stored);
    Instantiate(c.scaleFactor);
    ASSERT_NE(ui, nullptr);
    ASSERT_NE(Widget(), 0u);
    EXPECT_EQ(resizes, (std::vector<std::pair<int, int>>{{c.width, c.height}}));
    EXPECT_TRUE(test::WaitFor([&] { return RootRect(Widget()).W() == c.width; }));
    EXPECT_EQ(RootRect(Widget()).H(), c.height);
    descriptor->cleanup(ui);
    ui = nullptr;
  }
}

// A scale chosen in the menu on the panel's background: the editor's window
// takes the new size and the next idle call asks the host's window to follow.
TEST_F(Lv2UiScale, ScaleChosenInTheMenuResizesTheHostWindow) {
  Instantiate(2.0f);
  ASSERT_NE(ui, nullptr);
  const Window editor = Widget();
  ASSERT_TRUE(test::WaitFor([&] { return EditorChild() == editor; }));
  resizes.clear();
  Click(editor, 10, 1180, Button3);  // layout (5, 590): the panel's frame
  std::vector<Window> lists;
  ASSERT_TRUE(test::WaitFor([&] { return (lists = PopupWindows()).size() == 1; }));
  const int itemH = 36, border = 2;  // the list drawn at 200 %
  SendMotion(lists[0], 20, border + 2 * itemH + itemH / 2);
  Click(lists[0], 20, border + 2 * itemH + itemH / 2);  // "Scale 150 %"
  EXPECT_TRUE(test::WaitFor([&] { return RootRect(editor).W() == 600 && RootRect(editor).H() == 900; }));
  EXPECT_TRUE(test::WaitFor([&] {
    idle(ui);
    return !resizes.empty();
  }));
  EXPECT_EQ(resizes, (std::vector<std::pair<int, int>>{{600, 900}}));
  idle(ui);
  EXPECT_EQ(resizes.size(), 1u);  // once
}

}  // namespace
}  // namespace ovra
