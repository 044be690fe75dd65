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
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "editor/EditorRig.h"
#include "editor/ICircleKnobMultiControlText.h"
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

// A knob dragged and released beside itself drops its hover look at the
// release, without waiting for the pointer to move again.
TEST_F(OvraWindow, KnobLeftByADragLosesItsHoverAtTheRelease) {
  test::EditorRig rig;
  auto* gain = static_cast<ICircleKnobMultiControlText*>(rig.ControlOf(kGain));
  ASSERT_NE(gain, nullptr);
  const Window editor = OpenEditor(rig);
  ASSERT_NE(editor, 0u);
  HostLog::Get().Take();
  SendMotion(editor, 309, 448);  // hover
  SendButton(editor, 309, 448, Button1, true);
  for (int dy = 10; dy <= 60; dy += 10) SendMotion(editor, 309 - 2 * dy, 448 - dy, Button1Mask);
  SendButton(editor, 189, 388, Button1, false, Button1Mask);  // over the pad, off the knob
  ASSERT_TRUE(WaitFor([&] {
    const auto events = HostLog::Get().Peek();
    return !events.empty() && events.back().opcode == vst::audioMasterEndEdit && events.back().index == kGain;
  }));
  // Closing ends the window's thread: its state is read safely afterwards.
  rig.Dispatch(vst::effEditClose);
  EXPECT_EQ(gain->PointerFactor(), 0.2);
  EXPECT_EQ(gain->TextScale(), 1.0);
}

}  // namespace
}  // namespace ovra
