// Ovra's editor in a real X11 window, opened by the VST 2.4 editor opcodes
// into a host's parent window while audio runs on another thread: a click
// on the pad selects a source, a knob is dragged, a menu item is chosen,
// each seen through the host callback; then the window is opened and closed
// many times. Needs an X display (CI: Xvfb); skipped without one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cmath>
#include <filesystem>
#include <string>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "editor/EditorRig.h"
#include "editor/ICircleKnobMultiControlText.h"
#include "gui/Canvas.h"
#include "gui/UserSettings.h"
#include "editor/IFarNearControl.h"
#include "support/X11Fixture.h"

namespace ovra {
namespace {

using test::CountEntries;
using test::HostLog;
using test::WaitFor;

// Host audio: blocks of 512 frames of a quiet tone until stopped.
class AudioThread {
 public:
  explicit AudioThread(vst::Effect* e) : effect(e), thread([this] { Run(); }) {}
  ~AudioThread() {
    stop = true;
    thread.join();
  }
  int Blocks() const { return blocks.load(); }

 private:
  void Run() {
    std::vector<float> in(512), outL(512), outR(512);
    float* ins[2] = {in.data(), in.data()};
    float* outs[2] = {outL.data(), outR.data()};
    double phase = 0.0;
    while (!stop) {
      for (float& x : in) x = static_cast<float>(0.3 * std::sin(phase += 0.03));
      effect->processReplacing(effect, ins, outs, 512);
      ++blocks;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  vst::Effect* effect;
  std::atomic<bool> stop{false};
  std::atomic<int> blocks{0};
  std::thread thread;
};

class OvraWindow : public test::X11Test {
 protected:
  Window OpenEditor(test::EditorRig& rig) {
    EXPECT_EQ(rig.Dispatch(vst::effEditOpen, 0, 0, reinterpret_cast<void*>(parent)), 1);
    Window editor = 0;
    EXPECT_TRUE(WaitFor([&] { return (editor = EditorChild()) != 0; }));
    return editor;
  }
};

TEST_F(OvraWindow, PadKnobAndMenuByMouseThenManyOpensWhileAudioRuns) {
  test::EditorRig rig;
  ASSERT_TRUE(rig.effect->flags & vst::kFlagHasEditor);
  vst::Rect* rect = nullptr;
  ASSERT_EQ(rig.Dispatch(vst::effEditGetRect, 0, 0, &rect), 1);
  EXPECT_EQ(rect->right - rect->left, 400);
  EXPECT_EQ(rect->bottom - rect->top, 600);

  // Source 2 straight to the right at 3 m: drawn at (320, 330).
  rig.SetPlain(kYaw, 0);
  rig.SetPlain(kPitch, 0);
  rig.SetPlain(SourceParamIndex(2, kSourceAzimuth), 90);
  rig.SetPlain(SourceParamIndex(2, kSourceElevation), 0);
  rig.SetPlain(SourceParamIndex(2, kSourceDistance), 3);
  rig.SetPlain(kActiveSource, 0);
  rig.SetNormalized(kGain, 0.25);
  rig.SetPlain(kBinauralMode, 0);

  std::optional<AudioThread> audio(rig.effect);
  const Window editor = OpenEditor(rig);
  ASSERT_NE(editor, 0u);
  HostLog::Get().Take();

  // The pad: a click on source 2 selects it.
  Click(editor, 320, 330);
  ASSERT_TRUE(WaitFor([&] { return rig.Plain(kActiveSource) == 2; }));
  EXPECT_TRUE(WaitFor([&] { return HostLog::Get().LastAutomate(kActiveSource) == 0.25f; }));
  EXPECT_TRUE(WaitFor([&] { return !rig.Editor().SourceControl(2, kSourceMute)->IsHidden(); }));

  // The "Gain" knob (r 22): 66 pixels up are a quarter of the range.
  SendButton(editor, 309, 448, Button1, true);
  for (int dy = 11; dy <= 66; dy += 11) SendMotion(editor, 309, 448 - dy, Button1Mask);
  SendButton(editor, 309, 382, Button1, false, Button1Mask);
  ASSERT_TRUE(WaitFor([&] { return std::abs(rig.Normalized(kGain) - 0.5) < 1e-6; })) << rig.Normalized(kGain);
  EXPECT_TRUE(WaitFor([&] { return std::abs(HostLog::Get().LastAutomate(kGain) - 0.5f) < 1e-6f; }));

  // "Binaural Mode": the list opens below the menu; choose "Pan-ITD x 1".
  Click(editor, 354, 320);
  std::vector<Window> lists;
  ASSERT_TRUE(WaitFor([&] { return (lists = PopupWindows()).size() == 1; }));
  const int itemH = 18;
  SendMotion(lists[0], 10, 1 + 3 * itemH + 9, 0);
  SendButton(lists[0], 10, 1 + 3 * itemH + 9, Button1, true);
  SendButton(lists[0], 10, 1 + 3 * itemH + 9, Button1, false, Button1Mask);
  ASSERT_TRUE(WaitFor([&] { return rig.Plain(kBinauralMode) == 3; }));
  EXPECT_TRUE(WaitFor([&] { return HostLog::Get().LastAutomate(kBinauralMode) == 0.6f; }));
  EXPECT_TRUE(WaitFor([&] { return PopupWindows().empty(); }));
  rig.Dispatch(vst::effEditClose);
  EXPECT_TRUE(Children(parent).empty());

  // Open and close many times while the audio keeps running.
  OpenEditor(rig);
  rig.Dispatch(vst::effEditClose);
  const int threads = CountEntries("/proc/self/task");
  const int files = CountEntries("/proc/self/fd");
  const int mute2 = SourceParamIndex(2, kSourceMute);
  for (int round = 0; round < 20; ++round) {
    const Window w = OpenEditor(rig);
    ASSERT_NE(w, 0u) << "round " << round;
    if (round % 5 == 0) {
      // Source 2's Mute switch answers in every window.
      const double before = rig.Plain(mute2);
      Click(w, 263, 471);
      EXPECT_TRUE(WaitFor([&] { return rig.Plain(mute2) != before; })) << "round " << round;
    }
    rig.Dispatch(vst::effEditIdle);
    rig.Dispatch(vst::effEditClose);
    EXPECT_TRUE(Children(parent).empty());
  }
  EXPECT_TRUE(WaitFor([&] { return CountEntries("/proc/self/task") == threads; }));
  EXPECT_EQ(CountEntries("/proc/self/fd"), files);
  const int blocks = audio->Blocks();
  EXPECT_TRUE(WaitFor([&] { return audio->Blocks() > blocks; }));

  // The host stops the audio, then closes the instance while the window is open.
  audio.reset();

  OpenEditor(rig);
  rig.Dispatch(vst::effClose);
  rig.effect = nullptr;
  EXPECT_TRUE(Children(parent).empty());
}

// What a host or tool asks of the editor through its view alone: the scale
// (offered ones only, not stored) and, while open, the window it embeds.
TEST_F(OvraWindow, ViewGivesItsScaleAndWindow) {
  test::EditorRig rig;
  const std::unique_ptr<EditorView> view = rig.Plugin().CreateEditorView();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->ScalePercent(), 100);
  EXPECT_EQ(view->WindowHandle(), 0u);
  view->SetScale(150);
  EXPECT_EQ(view->ScalePercent(), 150);
  EXPECT_EQ(rig.Graphics().ScalePercent(), 150);
  EXPECT_EQ(view->Width(), 600);
  EXPECT_EQ(view->Height(), 900);
  view->SetScale(140);  // not offered
  EXPECT_EQ(view->ScalePercent(), 150);
  view->SetScale(100);
  ASSERT_TRUE(view->Open(reinterpret_cast<void*>(parent)));
  Window editor = 0;
  ASSERT_TRUE(WaitFor([&] { return (editor = EditorChild()) != 0; }));
  EXPECT_EQ(view->WindowHandle(), editor);
  view->Close();
  EXPECT_EQ(view->WindowHandle(), 0u);
  EXPECT_TRUE(Children(parent).empty());
}

// A knob dragged and released beside itself drops its hover look (the larger
// pointer dot) at the release, without waiting for the pointer to move again.
TEST_F(OvraWindow, KnobLeftByADragLosesItsHoverAtTheRelease) {
  test::EditorRig rig;
  auto* gain = static_cast<ICircleKnobMultiControlText*>(rig.ControlOf(kGain));
  ASSERT_NE(gain, nullptr);
  const Window editor = OpenEditor(rig);
  ASSERT_NE(editor, 0u);
  // 4 pixels right of the pointer's centre: inside the hovered dot (radius
  // 0.7 * 22 * 0.3 = 4.6), outside the plain one (3.1).
  auto hoverDotSeen = [&] {
    int px = 0, py = 0;
    gain->PointerPosition(px, py);
    const IColor p = PixelOf(editor, px + 4, py);
    return p.R > 200 && p.G > 200 && p.B > 200;
  };
  EXPECT_FALSE(hoverDotSeen());
  SendMotion(editor, 309, 448);
  ASSERT_TRUE(WaitFor(hoverDotSeen));
  HostLog::Get().Take();
  SendButton(editor, 309, 448, Button1, true);
  for (int dy = 10; dy <= 60; dy += 10) SendMotion(editor, 309 - 2 * dy, 448 - dy, Button1Mask);
  SendButton(editor, 189, 388, Button1, false, Button1Mask);  // over the pad, off the knob
  ASSERT_TRUE(WaitFor([&] {
    const auto events = HostLog::Get().Peek();
    return !events.empty() && events.back().opcode == vst::audioMasterEndEdit && events.back().index == kGain;
  }));
  // Once the frame shows the dragged value (the pointer's dark centre at its
  // new place), it shows the hover state of the release too.
  ASSERT_TRUE(WaitFor([&] {
    int px = 0, py = 0;
    gain->PointerPosition(px, py);
    return PixelOf(editor, px, py) == IColor(255, 17, 15, 0);
  }));
  EXPECT_FALSE(hoverDotSeen());
}

// Pop-up list items show whole: the digit of "Oversample x 4" is drawn in
// the list (it used to be cut off with the room kept for a sub-list arrow).
TEST_F(OvraWindow, ListItemsShowTheirWholeText) {
  test::EditorRig rig;
  const Window editor = OpenEditor(rig);
  ASSERT_NE(editor, 0u);
  Click(editor, 135, 490);  // "Oversample Factor"
  std::vector<Window> lists;
  ASSERT_TRUE(WaitFor([&] { return (lists = PopupWindows()).size() == 1; }));
  Canvas measure(1, 1);
  const IText style(12, COLOR_WHITE, "Verdana", IText::kStyleNormal, IText::kAlignNear);
  const int textW = measure.MeasureText(style, "Oversample x 4");
  // The last five columns of the first item's text, left edge 1 + 10.
  auto inked = [&] {
    int n = 0;
    for (int x = 11 + textW - 5; x < 11 + textW; ++x) {
      for (int y = 2; y < 18; ++y) n += PixelOf(lists[0], x, y).R > 150 ? 1 : 0;
    }
    return n;
  };
  EXPECT_TRUE(WaitFor([&] { return inked() >= 5; })) << inked();
  SendKey(lists[0], XK_Escape);
  EXPECT_TRUE(WaitFor([&] { return PopupWindows().empty(); }));
  EXPECT_EQ(rig.Plain(kOversampleFactor), 0);
}

// A list that has no room below its control opens above it; the release of
// the click that opened it chooses nothing.
TEST_F(OvraWindow, OneClickOnAMenuLowOnTheScreenChoosesNothing) {
  test::EditorRig rig;
  const int sync = SourceParamIndex(0, kSourceTempoSync);
  rig.SetPlain(kActiveSource, 0);
  rig.SetPlain(sync, 0);
  const int screenH = DisplayHeight(display, DefaultScreen(display));
  XMoveWindow(display, parent, 0, screenH - 490);  // the Sync menu 14 pixels above the screen's bottom
  XSync(display, False);
  const Window editor = OpenEditor(rig);
  ASSERT_NE(editor, 0u);
  HostLog::Get().Take();
  Click(editor, 225, 468);
  std::vector<Window> lists;
  ASSERT_TRUE(WaitFor([&] { return (lists = PopupWindows()).size() == 1; }));
  const IRECT list = RootRect(lists[0]);
  const IRECT control = RootRect(editor);
  const IRECT syncBox(control.L + 210, control.T + 461, control.L + 240, control.T + 476);
  EXPECT_FALSE(list.Intersects(syncBox));
  EXPECT_EQ(list.B, syncBox.T);
  // Events are handled in order: once Escape closed the list, the release was seen.
  SendKey(lists[0], XK_Escape);
  ASSERT_TRUE(WaitFor([&] { return PopupWindows().empty(); }));
  EXPECT_EQ(rig.Plain(sync), 0);
  EXPECT_EQ(HostLog::Get().LastAutomate(sync), -1.0f);  // a dismissed list tells the host nothing

  // A press and release on an item does choose: "1/64" is item 8.
  Click(editor, 225, 468);
  ASSERT_TRUE(WaitFor([&] { return (lists = PopupWindows()).size() == 1; }));
  SendMotion(lists[0], 10, 1 + 8 * 18 + 9);
  Click(lists[0], 10, 1 + 8 * 18 + 9);
  ASSERT_TRUE(WaitFor([&] { return rig.Plain(sync) == 8; }));
}

// The value-entry box keeps its caret in sight while a long number is typed.
TEST_F(OvraWindow, ValueEntryScrollsToKeepTheCaretInSight) {
  test::EditorRig rig;
  const Window editor = OpenEditor(rig);
  ASSERT_NE(editor, 0u);
  Click(editor, 309, 448, Button3);  // "Gain"
  Window box = 0;
  ASSERT_TRUE(WaitFor([&] {
    const auto kids = Children(editor);
    box = kids.size() == 1 && Viewable(kids[0]) ? kids[0] : 0;
    return box != 0;
  }));
  for (KeySym k : {XK_minus, XK_1, XK_2, XK_3, XK_4, XK_period, XK_5}) SendKey(box, k);
  // The caret: a dark column over nearly the box's height (digits are shorter).
  auto caretSeen = [&] {
    XImage* img = XGetImage(display, box, 0, 0, IGraphics::kParamEditW, IGraphics::kParamEditH, AllPlanes, ZPixmap);
    if (!img) return false;
    bool found = false;
    for (int x = 2; x < IGraphics::kParamEditW - 2 && !found; ++x) {
      bool column = true;
      for (int y = 2; y < IGraphics::kParamEditH - 2 && column; ++y) column = (XGetPixel(img, x, y) & 0xFF) < 80;
      found = column;
    }
    XDestroyImage(img);
    return found;
  };
  EXPECT_TRUE(WaitFor(caretSeen));
  SendKey(box, XK_Return);
  ASSERT_TRUE(WaitFor([&] { return Children(editor).empty(); }));
}

// At 200 % the window is twice the size and a click lands where the picture
// shows the source; a right click on the panel's background offers the
// scales: choosing 150 % resizes the window, asks the host to follow and is
// remembered in the user's settings file; clicks then follow the new scale.
TEST_F(OvraWindow, ScalesFromTheBackgroundMenuResizeAndKeepClicksInPlace) {
  const std::filesystem::path config = std::filesystem::temp_directory_path() / "ovra-window-scale-test";
  std::filesystem::remove_all(config);
  const char* previous = std::getenv("XDG_CONFIG_HOME");
  const std::string saved = previous ? previous : "";
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);

  test::EditorRig rig;
  rig.Graphics().SetScale(200);
  rig.SetPlain(kYaw, 0);
  rig.SetPlain(kPitch, 0);
  rig.SetPlain(SourceParamIndex(2, kSourceAzimuth), 90);
  rig.SetPlain(SourceParamIndex(2, kSourceElevation), 0);
  rig.SetPlain(SourceParamIndex(2, kSourceDistance), 3);
  rig.SetPlain(SourceParamIndex(2, kSourceMute), 0);
  rig.SetPlain(kActiveSource, 0);
  vst::Rect* rect = nullptr;
  ASSERT_EQ(rig.Dispatch(vst::effEditGetRect, 0, 0, &rect), 1);
  EXPECT_EQ(rect->right - rect->left, 800);
  EXPECT_EQ(rect->bottom - rect->top, 1200);
  XResizeWindow(display, parent, 800, 1200);  // as the host does for that size
  XSync(display, False);
  const Window editor = OpenEditor(rig);
  ASSERT_NE(editor, 0u);
  EXPECT_EQ(RootRect(editor).W(), 800);
  // Source 2 is drawn around layout (320, 330): window (641, 661).
  Click(editor, 641, 661);
  ASSERT_TRUE(WaitFor([&] { return rig.Plain(kActiveSource) == 2; }));
  // Its pixel is the source's colour, drawn at the window's resolution.
  EXPECT_TRUE(WaitFor([&] { return PixelOf(editor, 641, 661) == IColor(255, 198, 255, 86); }));

  HostLog::Get().Take();
  Click(editor, 10, 1180, Button3);  // layout (5, 590): the panel's frame
  std::vector<Window> lists;
  ASSERT_TRUE(WaitFor([&] { return (lists = PopupWindows()).size() == 1; }));
  const int itemH = 36, border = 2;  // the list drawn at 200 %
  SendMotion(lists[0], 20, border + 2 * itemH + itemH / 2);
  Click(lists[0], 20, border + 2 * itemH + itemH / 2);  // "Scale 150 %"
  ASSERT_TRUE(WaitFor([&] { return RootRect(editor).W() == 600 && RootRect(editor).H() == 900; }));
  EXPECT_TRUE(WaitFor([&] {
    for (const test::HostEvent& e : HostLog::Get().Peek()) {
      if (e.opcode == vst::audioMasterSizeWindow && e.index == 600 && e.value == 900.0f) return true;
    }
    return false;
  }));
  EXPECT_EQ(rig.Graphics().ScalePercent(), 150);
  EXPECT_EQ(ReadEditorScale("Ovra"), 150);
  ASSERT_EQ(rig.Dispatch(vst::effEditGetRect, 0, 0, &rect), 1);
  EXPECT_EQ(rect->right - rect->left, 600);

  rig.SetPlain(kActiveSource, 0);
  Click(editor, 481, 496);  // layout (320, 330) at 150 %
  EXPECT_TRUE(WaitFor([&] { return rig.Plain(kActiveSource) == 2; }));
  rig.Dispatch(vst::effEditClose);

  if (previous) {
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
  std::filesystem::remove_all(config);
}

}  // namespace
}  // namespace ovra

namespace ovra {
namespace {

// The readout in the real window: resting the pointer on source 3's
// Feedback Damp knob shows the label below it (its edge drawn in the window's
// pixels, at 100 % and 200 %); moving the pointer takes it away.
TEST_F(OvraWindow, ReadoutShowsWhereThePointerRestsAndGoesOnMove) {
  for (int scale : {100, 200}) {
    SCOPED_TRACE(scale);
    test::EditorRig rig;
    rig.SetPlain(SourceParamIndex(3, kSourceLink), 0);
    rig.SetPlain(kActiveSource, 3);
    rig.Graphics().SetScale(scale);
    XResizeWindow(display, parent, 400 * scale / 100, 600 * scale / 100);  // as a host makes room
    const Window editor = OpenEditor(rig);
    ASSERT_NE(editor, 0u);
    const int s = scale / 100;
    // The knob is (330, 104, 378, 152): the label's top edge lies 3 pixels below it.
    auto edgePixels = [&] {
      int n = 0;
      for (int x = 200; x < 400; x += 2) n += PixelOf(editor, x * s, 155 * s) == IColor(255, 150, 146, 160) ? 1 : 0;
      return n;
    };
    EXPECT_EQ(edgePixels(), 0);
    SendMotion(editor, 354 * s, 128 * s);
    ASSERT_TRUE(WaitFor([&] { return edgePixels() > 50; }));
    SendMotion(editor, 150 * s, 420 * s);
    EXPECT_TRUE(WaitFor([&] { return edgePixels() == 0; }));
    rig.Dispatch(vst::effEditClose);
  }
}

}  // namespace
}  // namespace ovra

namespace ovra {
namespace {

// The preset list in its real pop-up window marks the current preset's
// category with a dot left of its name: "Basics" for "Default", "Fusers"
// once "(2F) Creek" is loaded.
TEST_F(OvraWindow, PresetListMarksTheCurrentCategory) {
  test::EditorRig rig;
  const Window editor = OpenEditor(rig);
  ASSERT_NE(editor, 0u);
  const int itemH = 18, border = 1, dotX = border + 5;
  auto rowDot = [&](Window list, int row) { return PixelOf(list, dotX, border + row * itemH + itemH / 2); };
  for (int slot : {0, 26}) {
    SCOPED_TRACE(slot);
    rig.Plugin().RestorePreset(slot);
    const int marked = slot == 0 ? 0 : 1;
    Click(editor, 199, 8);  // the list zone of the preset strip
    std::vector<Window> lists;
    ASSERT_TRUE(WaitFor([&] { return (lists = PopupWindows()).size() == 1; }));
    const int other = marked == 0 ? 2 : 3;
    ASSERT_TRUE(WaitFor([&] { return !(rowDot(lists[0], marked) == rowDot(lists[0], other)); }));
    for (int row = 0; row < 7; ++row) {
      if (row != marked) {
        EXPECT_TRUE(rowDot(lists[0], row) == rowDot(lists[0], other)) << row;
      }
    }
    SendKey(lists[0], XK_Escape);
    ASSERT_TRUE(WaitFor([&] { return PopupWindows().empty(); }));
  }
  rig.Dispatch(vst::effEditClose);
}

}  // namespace
}  // namespace ovra
