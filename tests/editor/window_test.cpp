// Ovra's editor in a real X11 window, opened by the VST 2.4 editor opcodes
// into a host's parent window while audio runs on another thread: a click
// on the pad selects a source, a knob is dragged, a menu item is chosen,
// each seen through the host callback; then the window is opened and closed
// many times. Needs an X display (CI: Xvfb); skipped without one.
#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cmath>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "editor/EditorRig.h"
#include "editor/IFarNearControl.h"

// Xlib last: its macros (Bool, None, Status) clash with names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace ovra {
namespace {

using test::HostLog;

int CountEntries(const char* dir) {
  int n = 0;
  if (DIR* d = opendir(dir)) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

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

class OvraWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    root = DefaultRootWindow(display);
    parent = XCreateSimpleWindow(display, root, 0, 0, 400, 600, 0, 0, 0);
    XMapWindow(display, parent);
    XSync(display, False);
  }
  void TearDown() override {
    if (!display) return;
    XDestroyWindow(display, parent);
    XCloseDisplay(display);
  }

  std::vector<Window> Children(Window w) {
    Window r = 0, p = 0, *kids = nullptr;
    unsigned int n = 0;
    std::vector<Window> out;
    XSync(display, False);
    if (XQueryTree(display, w, &r, &p, &kids, &n)) {
      out.assign(kids, kids + n);
      if (kids) XFree(kids);
    }
    return out;
  }
  bool Viewable(Window w) {
    XWindowAttributes a{};
    return XGetWindowAttributes(display, w, &a) && a.map_state == IsViewable;
  }
  std::vector<Window> PopupWindows() {
    std::vector<Window> out;
    for (Window w : Children(root)) {
      XWindowAttributes a{};
      if (XGetWindowAttributes(display, w, &a) && a.override_redirect && a.map_state == IsViewable) out.push_back(w);
    }
    return out;
  }
  void SendButton(Window w, int x, int y, bool press, unsigned int state = 0) {
    XEvent ev{};
    ev.xbutton.type = press ? ButtonPress : ButtonRelease;
    ev.xbutton.display = display;
    ev.xbutton.window = w;
    ev.xbutton.root = root;
    ev.xbutton.x = x;
    ev.xbutton.y = y;
    Window child = 0;
    XTranslateCoordinates(display, w, root, x, y, &ev.xbutton.x_root, &ev.xbutton.y_root, &child);
    ev.xbutton.button = Button1;
    ev.xbutton.state = state;
    ev.xbutton.same_screen = True;
    ev.xbutton.time = (eventTime += 1000);
    XSendEvent(display, w, True, press ? ButtonPressMask : ButtonReleaseMask, &ev);
    XFlush(display);
  }
  void SendMotion(Window w, int x, int y, unsigned int state) {
    XEvent ev{};
    ev.xmotion.type = MotionNotify;
    ev.xmotion.display = display;
    ev.xmotion.window = w;
    ev.xmotion.root = root;
    ev.xmotion.x = x;
    ev.xmotion.y = y;
    Window child = 0;
    XTranslateCoordinates(display, w, root, x, y, &ev.xmotion.x_root, &ev.xmotion.y_root, &child);
    ev.xmotion.state = state;
    ev.xmotion.same_screen = True;
    ev.xmotion.time = (eventTime += 10);
    XSendEvent(display, w, True, PointerMotionMask, &ev);
    XFlush(display);
  }
  void Click(Window w, int x, int y) {
    SendButton(w, x, y, true);
    SendButton(w, x, y, false, Button1Mask);
  }
  Window OpenEditor(test::EditorRig& rig) {
    EXPECT_EQ(rig.Dispatch(vst::effEditOpen, 0, 0, reinterpret_cast<void*>(parent)), 1);
    Window editor = 0;
    EXPECT_TRUE(WaitFor([&] {
      const auto kids = Children(parent);
      editor = kids.size() == 1 && Viewable(kids[0]) ? kids[0] : 0;
      return editor != 0;
    }));
    return editor;
  }

  Display* display = nullptr;
  Window root = 0;
  Window parent = 0;
  Time eventTime = 1;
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
  SendButton(editor, 309, 448, true);
  for (int dy = 11; dy <= 66; dy += 11) SendMotion(editor, 309, 448 - dy, Button1Mask);
  SendButton(editor, 309, 382, false, Button1Mask);
  ASSERT_TRUE(WaitFor([&] { return std::abs(rig.Normalized(kGain) - 0.5) < 1e-6; })) << rig.Normalized(kGain);
  EXPECT_TRUE(WaitFor([&] { return std::abs(HostLog::Get().LastAutomate(kGain) - 0.5f) < 1e-6f; }));

  // "Binaural Mode": the list opens below the menu; choose "Pan-ITD x 1".
  Click(editor, 354, 320);
  std::vector<Window> lists;
  ASSERT_TRUE(WaitFor([&] { return (lists = PopupWindows()).size() == 1; }));
  const int itemH = 18;
  SendMotion(lists[0], 10, 1 + 3 * itemH + 9, 0);
  SendButton(lists[0], 10, 1 + 3 * itemH + 9, true);
  SendButton(lists[0], 10, 1 + 3 * itemH + 9, false, Button1Mask);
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

}  // namespace
}  // namespace ovra
