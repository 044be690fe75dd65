// Controls framework: mouse gestures reach the parameter and the host through
// the real VST 2.4 layer; values from the plug-in side are only stored; draw
// order and dirty redraws. Off-screen, no display needed.
#include <gtest/gtest.h>

#include "gui/TestPlugin.h"

namespace ovra {
namespace {

using test::HostEvent;
using test::HostLog;
using test::TestPlugin;

class Controls : public ::testing::Test {
 protected:
  void SetUp() override {
    effect = test::CreateTestEffect();
    ASSERT_NE(effect, nullptr);
    plugin = &test::PluginOf(effect);
    g = &plugin->Graphics();
    HostLog::Get().Take();
  }
  void TearDown() override {
    if (effect) test::CloseEffect(effect);
  }
  IControl& Knob() { return *g->GetControl(TestPlugin::kKnobControl); }
  IControl& Switch() { return *g->GetControl(TestPlugin::kSwitchControl); }

  vst::Effect* effect = nullptr;
  TestPlugin* plugin = nullptr;
  IGraphics* g = nullptr;
  IMouseMod left = [] {
    IMouseMod m;
    m.L = true;
    return m;
  }();
};

TEST_F(Controls, KnobDragPushesToParameterAndHostBetweenBeginAndEnd) {
  ASSERT_DOUBLE_EQ(Knob().GetValue(), 0.5);  // synced from the parameter's default
  // Up by 36 pixels over a 60-pixel knob at gearing 6: +0.1.
  g->OnMouseDown(50, 50, left);
  g->OnMouseDrag(50, 30, left);
  g->OnMouseDrag(50, 14, left);
  g->OnMouseUp(50, 14, left);
  EXPECT_NEAR(Knob().GetValue(), 0.6, 1e-12);
  EXPECT_NEAR(plugin->GetParam(TestPlugin::kGain)->Value(), 60.0, 1e-9);
  EXPECT_EQ(plugin->changes[TestPlugin::kGain], 2);

  const std::vector<HostEvent> events = HostLog::Get().Take();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].opcode, vst::audioMasterBeginEdit);
  EXPECT_EQ(events[1].opcode, vst::audioMasterAutomate);
  EXPECT_NEAR(events[1].value, 0.5 + 20.0 / 60.0 / 6.0, 1e-6);
  EXPECT_EQ(events[2].opcode, vst::audioMasterAutomate);
  EXPECT_NEAR(events[2].value, 0.6f, 1e-6);
  EXPECT_EQ(events[3].opcode, vst::audioMasterEndEdit);
  for (const HostEvent& e : events) EXPECT_EQ(e.index, TestPlugin::kGain);
}

TEST_F(Controls, GearingModifiersWheelClampAndDoubleClick) {
  IMouseMod ctrl = left;
  ctrl.C = true;
  g->OnMouseDown(50, 50, ctrl);
  g->OnMouseDrag(50, 14, ctrl);  // 36 px with Ctrl: 0.01
  g->OnMouseUp(50, 14, ctrl);
  EXPECT_NEAR(Knob().GetValue(), 0.51, 1e-12);

  g->OnMouseWheel(50, 50, IMouseMod(), 3);
  EXPECT_NEAR(Knob().GetValue(), 0.54, 1e-12);
  IMouseMod shift;
  shift.S = true;
  g->OnMouseWheel(50, 50, shift, -10);
  EXPECT_NEAR(Knob().GetValue(), 0.53, 1e-12);

  // Dragged far beyond the top: the push clamps to 1.
  g->OnMouseDown(50, 50, left);
  g->OnMouseDrag(50, -2000, left);
  g->OnMouseUp(50, -2000, left);
  EXPECT_EQ(Knob().GetValue(), 1.0);
  EXPECT_DOUBLE_EQ(plugin->GetParam(TestPlugin::kGain)->Value(), 100.0);

  // Double click: back to the first value from the plug-in side.
  g->OnMouseDblClick(50, 50, left);
  g->OnMouseUp(50, 50, left);
  EXPECT_DOUBLE_EQ(Knob().GetValue(), 0.5);
  EXPECT_DOUBLE_EQ(plugin->GetParam(TestPlugin::kGain)->Value(), 50.0);
}

TEST_F(Controls, SwitchStepsAndValuesFromThePlugInAreNotPushed) {
  const int x = TestPlugin::kSwitchX + 5, y = TestPlugin::kSwitchY + 5;
  g->OnMouseDown(x, y, left);
  g->OnMouseUp(x, y, left);
  EXPECT_EQ(Switch().GetValue(), 1.0);
  EXPECT_TRUE(plugin->GetParam(TestPlugin::kMute)->BoolValue());
  g->OnMouseDown(x, y, left);
  g->OnMouseUp(x, y, left);
  EXPECT_EQ(Switch().GetValue(), 0.0);
  EXPECT_FALSE(plugin->GetParam(TestPlugin::kMute)->BoolValue());
  HostLog::Get().Take();

  // Host automation reaches the control as a stored value: the host hears nothing back.
  effect->setParameter(effect, TestPlugin::kGain, 0.25f);
  EXPECT_DOUBLE_EQ(Knob().GetValue(), 0.25);
  g->SetControlFromPlug(TestPlugin::kSwitchControl, 1.0);
  EXPECT_EQ(Switch().GetValue(), 1.0);
  EXPECT_FALSE(plugin->GetParam(TestPlugin::kMute)->BoolValue());
  EXPECT_TRUE(HostLog::Get().Take().empty());
}

TEST_F(Controls, HiddenControlsTakeNoClicksAndTheTopmostWins) {
  // The white box (attached after the knob) covers the knob's lower right.
  EXPECT_EQ(g->GetMouseControlIdx(70, 70), TestPlugin::kBoxControl);
  EXPECT_EQ(g->GetMouseControlIdx(30, 30), TestPlugin::kKnobControl);
  g->HideControl(TestPlugin::kGain, true);
  EXPECT_EQ(g->GetMouseControlIdx(30, 30), -1);
  g->OnMouseDown(30, 30, left);
  g->OnMouseDrag(30, 0, left);
  g->OnMouseUp(30, 0, left);
  EXPECT_DOUBLE_EQ(plugin->GetParam(TestPlugin::kGain)->Value(), 50.0);
  g->HideControl(TestPlugin::kGain, false);
  EXPECT_EQ(g->GetMouseControlIdx(30, 30), TestPlugin::kKnobControl);
}

TEST_F(Controls, AttachOrderIsDrawOrderAndOnlyDirtyPartsAreRedrawn) {
  g->DrawAll();
  const Canvas& c = g->GetCanvas();
  EXPECT_EQ(c.GetPixel(70, 70), IColor(255, 250, 250, 250));  // box over knob
  EXPECT_EQ(c.GetPixel(40, 40), IColor(255, 40, 200, 220));   // knob alone
  EXPECT_TRUE(g->DrawDirty().Empty());
  // A value from the plug-in marks the switch dirty: only its rectangle is redrawn.
  g->SetControlFromPlug(TestPlugin::kSwitchControl, 1.0);
  EXPECT_EQ(g->DrawDirty(), Switch().GetRECT());
  EXPECT_GT(c.GetPixel(TestPlugin::kSwitchX + 11, TestPlugin::kSwitchY + 8).R, 200);
  // Hiding the knob redraws its area without it, the box stays on top.
  g->HideControl(TestPlugin::kGain, true);
  EXPECT_EQ(g->DrawDirty(), Knob().GetRECT());
  EXPECT_EQ(c.GetPixel(40, 40), COLOR_BLACK);
  EXPECT_EQ(c.GetPixel(70, 70), IColor(255, 250, 250, 250));
}

TEST_F(Controls, SnapshotDrawsTheEditorBehindAView) {
  g->SetControlFromPlug(TestPlugin::kSwitchControl, 1.0);
  std::unique_ptr<EditorView> view = plugin->CreateEditorView();
  Image shot;
  ASSERT_TRUE(SnapshotEditor(*view, shot));
  ASSERT_EQ(shot.width, 300);
  ASSERT_EQ(shot.height, 200);
  EXPECT_EQ(IColor::FromPacked(shot.pixels[70 * 300 + 70]), IColor(255, 250, 250, 250));
  EXPECT_GT(IColor::FromPacked(shot.pixels[size_t(TestPlugin::kSwitchY + 8) * 300 + TestPlugin::kSwitchX + 11]).R, 200);
}

TEST_F(Controls, PopupMenuWithoutWindowReturnsNothing) {
  auto& menu = static_cast<test::TestMenu&>(*g->GetControl(TestPlugin::kMenuControl));
  g->OnMouseDown(210, 30, left);
  g->OnMouseUp(210, 30, left);
  EXPECT_TRUE(menu.answered);
  EXPECT_EQ(menu.chosenList, nullptr);
  EXPECT_EQ(menu.chosenItem, -1);
}

}  // namespace
}  // namespace ovra
