// The editor in a real X11 window, driven as a host drives it through the
// VST 2.4 editor opcodes: open into the host's parent window, click a control
// with a synthetic event, read the screen back, close; many times, without
// leaking threads or connections. Also the pop-up list, the value entry and
// the bare editor. Needs an X display (CI: Xvfb); skipped without one.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "gui/TestPlugin.h"
#include "gui/BareEditor.h"
#include "support/X11Fixture.h"

namespace ovra {
namespace {

using test::CountEntries;
using test::HostEvent;
using test::HostLog;
using test::TestPlugin;
using test::WaitFor;

class EditorWindow : public test::X11Test {
 protected:
  void SetUp() override {
    X11Test::SetUp();
    HostLog::Get().Take();
  }
  intptr_t Dispatch(vst::Effect* e, int32_t opcode, void* ptr = nullptr) {
    return e->dispatcher(e, opcode, 0, 0, ptr, 0.0f);
  }
  Window OpenEditor(vst::Effect* e) {
    EXPECT_EQ(Dispatch(e, vst::effEditOpen, reinterpret_cast<void*>(parent)), 1);
    Window editor = 0;
    EXPECT_TRUE(WaitFor([&] { return (editor = EditorChild()) != 0; }));
    return editor;
  }
};

TEST_F(EditorWindow, OpenClickScreenshotCloseManyTimes) {
  vst::Effect* e = test::CreateTestEffect();
  ASSERT_NE(e, nullptr);
  ASSERT_TRUE(e->flags & vst::kFlagHasEditor);
  vst::Rect* rect = nullptr;
  ASSERT_EQ(Dispatch(e, vst::effEditGetRect, &rect), 1);
  EXPECT_EQ(rect->right - rect->left, 300);
  EXPECT_EQ(rect->bottom - rect->top, 200);
  TestPlugin& plugin = test::PluginOf(e);

  // One open and close first, so lazily created process-wide state exists.
  OpenEditor(e);
  Dispatch(e, vst::effEditClose);
  const int threads = CountEntries("/proc/self/task");
  const int files = CountEntries("/proc/self/fd");

  const int sx = TestPlugin::kSwitchX + 11, sy = TestPlugin::kSwitchY + 8;
  for (int round = 0; round < 20; ++round) {
    const Window editor = OpenEditor(e);
    ASSERT_NE(editor, 0u);
    const bool wasOn = plugin.GetParam(TestPlugin::kMute)->BoolValue();
    // The first frame shows the switch as the parameter has it.
    ASSERT_TRUE(WaitFor([&] { return (PixelOf(editor, sx, sy).R > 200) == wasOn && PixelOf(editor, 40, 40).G == 200; }))
        << "round " << round;
    HostLog::Get().Take();
    Click(editor, sx, sy);
    // The host hears begin, automate (the new value), end.
    ASSERT_TRUE(WaitFor([&] { return HostLog::Get().Peek().size() >= 3; })) << "round " << round;
    const std::vector<HostEvent> events = HostLog::Get().Take();
    EXPECT_EQ(events[0].opcode, vst::audioMasterBeginEdit);
    EXPECT_EQ(events[1].opcode, vst::audioMasterAutomate);
    EXPECT_EQ(events[1].index, TestPlugin::kMute);
    EXPECT_EQ(events[1].value, wasOn ? 0.0f : 1.0f);
    EXPECT_EQ(events[2].opcode, vst::audioMasterEndEdit);
    EXPECT_EQ(plugin.GetParam(TestPlugin::kMute)->BoolValue(), !wasOn);
    // The screen follows within a frame or two.
    EXPECT_TRUE(WaitFor([&] { return (PixelOf(editor, sx, sy).R > 200) == !wasOn; })) << "round " << round;
    // Some hosts idle the editor; it must not matter.
    Dispatch(e, vst::effEditIdle);
    Dispatch(e, vst::effEditClose);
    EXPECT_TRUE(Children(parent).empty());
  }
  EXPECT_TRUE(WaitFor([&] { return CountEntries("/proc/self/task") == threads; }));
  EXPECT_EQ(CountEntries("/proc/self/fd"), files);

  // The host closes the instance while the window is open.
  OpenEditor(e);
  test::CloseEffect(e);
  EXPECT_TRUE(Children(parent).empty());
}

TEST_F(EditorWindow, HostDestroyingItsWindowBeforeClosingTheEditorIsSurvived) {
  vst::Effect* e = test::CreateTestEffect();
  ASSERT_NE(e, nullptr);
  const Window editor = OpenEditor(e);
  ASSERT_NE(editor, 0u);
  // Some hosts destroy the parent (and so the editor's window) first.
  XDestroyWindow(display, parent);
  XSync(display, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));  // frames hit the dead window meanwhile
  Dispatch(e, vst::effEditClose);
  parent = XCreateSimpleWindow(display, root, 0, 0, 400, 600, 0, 0, 0);
  XMapWindow(display, parent);
  XSync(display, False);
  // The editor opens again as usual.
  EXPECT_NE(OpenEditor(e), 0u);
  test::CloseEffect(e);
}

TEST_F(EditorWindow, WindowClosedInTheMiddleOfADragEndsTheHostsEdit) {
  vst::Effect* e = test::CreateTestEffect();
  ASSERT_NE(e, nullptr);
  Window editor = OpenEditor(e);
  SendButton(editor, 50, 50, Button1, true);  // pressed on the knob, never released
  ASSERT_TRUE(WaitFor([&] { return !HostLog::Get().Peek().empty(); }));
  Dispatch(e, vst::effEditClose);
  editor = OpenEditor(e);
  const std::vector<HostEvent> events = HostLog::Get().Take();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].opcode, vst::audioMasterBeginEdit);
  EXPECT_EQ(events[1].opcode, vst::audioMasterEndEdit);
  EXPECT_EQ(events[1].index, TestPlugin::kGain);
  test::CloseEffect(e);
}

TEST_F(EditorWindow, PopupListChoosesFromSubListOrIsDismissed) {
  vst::Effect* e = test::CreateTestEffect();
  ASSERT_NE(e, nullptr);
  const Window editor = OpenEditor(e);
  auto& menu = static_cast<test::TestMenu&>(*test::PluginOf(e).Graphics().GetControl(TestPlugin::kMenuControl));
  auto answered = [&] {
    std::lock_guard lock(menu.mutex);
    return menu.answered;
  };

  Click(editor, TestPlugin::kMenuRect.L + 5, TestPlugin::kMenuRect.T + 5);
  std::vector<Window> lists;
  ASSERT_TRUE(WaitFor([&] { return (lists = PopupWindows()).size() == 1; }));
  // The list opens at the control's bottom-left corner.
  int lx = 0, ly = 0, ex = 0, ey = 0;
  Window child = 0;
  XTranslateCoordinates(display, lists[0], root, 0, 0, &lx, &ly, &child);
  XTranslateCoordinates(display, editor, root, 0, 0, &ex, &ey, &child);
  EXPECT_EQ(lx - ex, TestPlugin::kMenuRect.L);
  EXPECT_EQ(ly - ey, TestPlugin::kMenuRect.B);
  // Hover "More" (item 2) to open its sub-list, then choose "Sub B" there.
  const int itemH = 18;
  SendMotion(lists[0], 10, 1 + 2 * itemH + 9);
  ASSERT_TRUE(WaitFor([&] { return (lists = PopupWindows()).size() == 2; }));
  const Window sub = lists[0] == lists[1] ? 0 : (lists[1]);
  SendMotion(sub, 10, 1 + itemH + 9);
  SendButton(sub, 10, 1 + itemH + 9, Button1, true);
  SendButton(sub, 10, 1 + itemH + 9, Button1, false, Button1Mask);
  ASSERT_TRUE(WaitFor(answered));
  EXPECT_EQ(menu.chosenList, &menu.sub);
  EXPECT_EQ(menu.chosenItem, 1);
  EXPECT_TRUE(WaitFor([&] { return PopupWindows().empty(); }));

  // A click outside the list dismisses it: nothing chosen.
  menu.answered = false;
  Click(editor, TestPlugin::kMenuRect.L + 5, TestPlugin::kMenuRect.T + 5);
  ASSERT_TRUE(WaitFor([&] { return PopupWindows().size() == 1; }));
  SendButton(PopupWindows()[0], -50, -50, Button1, true);
  ASSERT_TRUE(WaitFor(answered));
  EXPECT_EQ(menu.chosenList, nullptr);
  EXPECT_EQ(menu.chosenItem, -1);
  test::CloseEffect(e);
  EXPECT_TRUE(PopupWindows().empty());
}

TEST_F(EditorWindow, RightClickValueEntrySetsTheTypedNumber) {
  vst::Effect* e = test::CreateTestEffect();
  ASSERT_NE(e, nullptr);
  TestPlugin& plugin = test::PluginOf(e);
  const Window editor = OpenEditor(e);
  HostLog::Get().Take();
  Click(editor, 50, 50, Button3);
  // The box: a 30 x 16 child of the editor window, centred on the knob.
  Window box = 0;
  ASSERT_TRUE(WaitFor([&] {
    const auto kids = Children(editor);
    box = kids.size() == 1 && Viewable(kids[0]) ? kids[0] : 0;
    return box != 0;
  }));
  XWindowAttributes a{};
  XGetWindowAttributes(display, box, &a);
  EXPECT_EQ(a.width, IGraphics::kParamEditW);
  EXPECT_EQ(a.height, IGraphics::kParamEditH);
  EXPECT_EQ(a.x + a.width / 2, TestPlugin::kKnobRect.MW());
  EXPECT_EQ(a.y + a.height / 2, TestPlugin::kKnobRect.MH());
  // Typing replaces the proposed text; at most 7 characters are taken.
  for (KeySym k : {XK_2, XK_5, XK_period, XK_5, XK_0, XK_0, XK_0, XK_9, XK_9}) SendKey(box, k);
  SendKey(box, XK_Return);
  ASSERT_TRUE(WaitFor([&] { return Children(editor).empty(); }));
  EXPECT_NEAR(plugin.GetParam(TestPlugin::kGain)->Value(), 25.5, 1e-9);
  const std::vector<HostEvent> events = HostLog::Get().Take();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front().opcode, vst::audioMasterBeginEdit);
  EXPECT_EQ(events.back().opcode, vst::audioMasterEndEdit);
  test::CloseEffect(e);
}

TEST_F(EditorWindow, LinkThatCannotOpenShowsItsFailureMessage) {
  vst::Effect* e = test::CreateTestEffect();
  ASSERT_NE(e, nullptr);
  const Window editor = OpenEditor(e);
  // No browser launcher to be found: both addresses fail.
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", "/nonexistent-ovra-test", 1);
  const auto before = Children(root);
  Click(editor, TestPlugin::kLinkRect.L + 5, TestPlugin::kLinkRect.T + 5);
  Window box = 0;
  ASSERT_TRUE(WaitFor([&] {
    for (Window w : Children(root)) {
      if (std::find(before.begin(), before.end(), w) != before.end() || !Viewable(w)) continue;
      char* name = nullptr;
      if (XFetchName(display, w, &name) && name) {
        const bool isError = std::string(name) == "Error";
        XFree(name);
        if (isError) box = w;
      }
    }
    return box != 0;
  }));
  setenv("PATH", path.c_str(), 1);
  SendKey(box, XK_Return);
  EXPECT_TRUE(WaitFor([&] {
    const auto now = Children(root);
    return std::find(now.begin(), now.end(), box) == now.end();
  }));
  test::CloseEffect(e);
}

TEST_F(EditorWindow, BareEditorShowsTheBackground) {
  const IBitmap background = IGraphics::LoadIBitmap(101, "resources/img/Ovra.png", 1);
  ASSERT_TRUE(background);
  for (int round = 0; round < 3; ++round) {
    BareEditor view(nullptr);
    EXPECT_EQ(view.Width(), 400);
    EXPECT_EQ(view.Height(), 600);
    ASSERT_TRUE(view.Open(reinterpret_cast<void*>(parent)));
    Window editor = 0;
    ASSERT_TRUE(WaitFor([&] {
      const auto kids = Children(parent);
      editor = kids.size() == 1 && Viewable(kids[0]) ? kids[0] : 0;
      return editor != 0;
    }));
    for (const auto& [x, y] : {std::pair{200, 330}, std::pair{42, 128}, std::pair{5, 590}}) {
      const IColor expected = IColor::FromPacked(background.image->pixels[size_t(y) * 401 + x] | 0xFF000000u);
      EXPECT_TRUE(WaitFor([&] { return PixelOf(editor, x, y) == expected; })) << x << "," << y;
    }
    if (round == 2) break;  // the last one is destroyed while open
    view.Close();
  }
  EXPECT_TRUE(Children(parent).empty());
}

}  // namespace
}  // namespace ovra
