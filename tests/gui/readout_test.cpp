// The readout label: where it is placed (inside the editor, clear of the
// control it describes and of the pointer), and when it shows, follows a
// drag and goes. Off-screen: the rest timer is advanced by hand, as the
// window advances it every frame.
#include <gtest/gtest.h>

#include "gui/TestPlugin.h"
#include "gui/IReadout.h"

namespace ovra {
namespace {

using test::TestPlugin;

// One placement scenario: the control the label describes, the pointer on or near it, the
// rectangle the label must stay inside, and whether the label is expected right under the control.
struct PlaceCase {
  const char* what;
  IRECT subject;
  int x, y;  // the pointer
  IRECT bounds;
  bool below;  // expected directly below the subject
};

TEST(ReadoutPlace, ClearOfSubjectAndPointerInsideTheBounds) {
  const IRECT editor(0, 0, 400, 600);
  const PlaceCase cases[] = {
      {"knob in the middle", IRECT(278, 104, 330, 152), 300, 120, editor, true},
      {"knob on the bottom row", IRECT(321, 518, 381, 578), 351, 548, editor, false},
      {"preset strip at the top", IRECT(169, 3, 360, 15), 200, 8, editor, false},
      {"corner top left", IRECT(0, 0, 30, 30), 10, 10, editor, false},
      {"corner bottom right", IRECT(370, 570, 400, 600), 395, 595, editor, false},
      {"pad dot near the right edge", IRECT(305, 315, 335, 345), 320, 330, editor, false},
      {"wide subject", IRECT(0, 200, 400, 300), 200, 250, editor, true},
      {"pointer below the subject", IRECT(100, 100, 140, 140), 120, 139, editor, false},
  };
  for (const PlaceCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case is placed at three label widths; 330 of the 400-pixel editor leaves only 70 pixels
    // of sideways room.
    for (int w : {40, 200, 330}) {
      const IRECT r = IReadout::Place(c.subject, c.x, c.y, w, IReadout::kHeight, c.bounds);
      // A fatal assert, so an empty result ends the whole test before its sides are compared; the
      // streamed width names which one failed.
      ASSERT_FALSE(r.Empty()) << w;
      EXPECT_EQ(r.W(), w);
      EXPECT_EQ(r.H(), IReadout::kHeight);
      // Inclusive comparisons: a side lying on the bounds' edge, such as r.R == 400, counts as
      // inside.
      EXPECT_TRUE(r.L >= c.bounds.L && r.T >= c.bounds.T && r.R <= c.bounds.R && r.B <= c.bounds.B);
      EXPECT_FALSE(r.Intersects(c.subject));
      EXPECT_FALSE(r.Intersects(IReadout::PointerArea(c.x, c.y)));
      // The exact spot is pinned only at width 40: the top sits kGap below the subject, so for the
      // middle knob r.T is 152 + kGap.
      if (c.below && w == 40) {
        EXPECT_EQ(r.T, c.subject.B + IReadout::kGap);
      }
    }
  }
}

TEST(ReadoutPlace, EverySubjectAndPointerOfTheEditor) {
  // Controls of every size anywhere in the editor, the pointer anywhere on
  // them: the label always finds room and keeps clear.
  const IRECT editor(0, 0, 400, 600);
  int placed = 0;
  for (int size : {12, 44, 60}) {
    // The condition keeps each subject wholly inside the editor; for size 60 the tops run 0, 37,
    // ... 518, since 555 + 60 passes 600.
    for (int top = 0; top + size <= 600; top += 37) {
      for (int left = 0; left + size <= 400; left += 29) {
        const IRECT subject(left, top, left + size, top + size);
        for (int corner = 0; corner < 4; ++corner) {
          // Corners 0 to 3 put the pointer at top-left, top-right, bottom-left and bottom-right; R
          // - 1 and B - 1 keep it on the subject's last column and row.
          const int x = corner % 2 ? subject.R - 1 : subject.L, y = corner / 2 ? subject.B - 1 : subject.T;
          const IRECT r = IReadout::Place(subject, x, y, 300, IReadout::kHeight, editor);
          ASSERT_FALSE(r.Empty());
          ASSERT_FALSE(r.Intersects(subject));
          ASSERT_FALSE(r.Intersects(IReadout::PointerArea(x, y)));
          ASSERT_TRUE(r.L >= 0 && r.T >= 0 && r.R <= 400 && r.B <= 600);
          ++placed;
        }
      }
    }
  }
  // The grid yields 224, 208 and 180 subjects for sizes 12, 44 and 60, so 2448 placements in all;
  // the bound catches loops that silently run too few times.
  EXPECT_GT(placed, 1000);
}

TEST(ReadoutPlace, NoRoomGivesNothing) {
  // First the subject fills the whole bounds, then a 60- or 80-wide label cannot fit a 50-wide
  // area: both give an empty rectangle.
  EXPECT_TRUE(IReadout::Place(IRECT(0, 0, 50, 50), 10, 10, 60, 17, IRECT(0, 0, 50, 50)).Empty());
  EXPECT_TRUE(IReadout::Place(IRECT(0, 0, 10, 10), 5, 5, 80, 17, IRECT(0, 0, 50, 50)).Empty());
}

class Readouts : public ::testing::Test {
 protected:
  // A fatal failure here skips the test body, and TearDown closes the effect only when it was
  // created.
  void SetUp() override {
    effect = test::CreateTestEffect();
    ASSERT_NE(effect, nullptr);
    plugin = &test::PluginOf(effect);
    g = &plugin->Graphics();
    g->EnableReadouts(true);
  }
  void TearDown() override {
    if (effect) test::CloseEffect(effect);
  }
  // Advances the rest timer by the given number of frames with no pointer event in between.
  void Rest(int frames) { g->TickReadout(frames); }
  const IReadout& Label() { return g->GetReadout(); }

  vst::Effect* effect = nullptr;
  TestPlugin* plugin = nullptr;
  IGraphics* g = nullptr;
  IMouseMod none;
  // An immediately invoked lambda lets this member start with only the left button set.
  IMouseMod left = [] {
    IMouseMod m;
    m.L = true;
    return m;
  }();
};

TEST_F(Readouts, ShowAfterHalfASecondOfRestAndGoOnMove) {
  const IRECT knob = TestPlugin::kKnobRect;
  EXPECT_EQ(g->ReadoutDelayFrames(), 13);  // 0.5 s at 25 frames per second, rounded
  g->OnMouseOver(knob.MW(), knob.MH(), none);
  // One frame short of the delay the label stays hidden; the thirteenth frame shows it.
  Rest(g->ReadoutDelayFrames() - 1);
  EXPECT_FALSE(Label().Visible());
  Rest(1);
  ASSERT_TRUE(Label().Visible());
  EXPECT_EQ(Label().Text(), "Gain: 50.0 %");
  EXPECT_FALSE(Label().Rect().Intersects(knob));

  // Drawn over the controls: the frame buffer shows it.
  g->DrawAll();
  const Image withLabel = g->GetCanvas().ToImage();
  // The pointer moves by one pixel: gone, and back only after another rest.
  g->OnMouseOver(knob.MW() + 1, knob.MH(), none);
  EXPECT_FALSE(Label().Visible());
  g->DrawDirty();
  const Image without = g->GetCanvas().ToImage();
  // The rectangle is still read after hiding, so the comparison covers where the label was drawn.
  const IRECT r = Label().Rect();
  int changed = 0;
  for (int y = r.T; y < r.B; ++y) {
    for (int x = r.L; x < r.R; ++x)
      changed +=
          withLabel.pixels[size_t(y * withLabel.width + x)] != without.pixels[size_t(y * without.width + x)] ? 1 : 0;
  }
  // More than half of the label's pixels must differ, in integer division: a 101 x 17 label gives
  // 858, so at least 859 changed pixels.
  EXPECT_GT(changed, r.W() * r.H() / 2);
  Rest(g->ReadoutDelayFrames());
  EXPECT_TRUE(Label().Visible());

  // Off a control: nothing.
  g->OnMouseOver(150, 150, none);
  // A hundred frames is far beyond the 13-frame delay.
  Rest(100);
  EXPECT_FALSE(Label().Visible());
}

TEST_F(Readouts, AClickHidesItUntilThePointerMoves) {
  const int x = TestPlugin::kSwitchX + 5, y = TestPlugin::kSwitchY + 5;
  g->OnMouseOver(x, y, none);
  Rest(g->ReadoutDelayFrames());
  ASSERT_TRUE(Label().Visible());
  EXPECT_EQ(Label().Text(), "Mute: off");
  g->OnMouseDown(x, y, left);
  EXPECT_FALSE(Label().Visible());
  g->OnMouseUp(x, y, left);
  // Even three full delays of rest after the release keep the label hidden; only the one-pixel
  // move below restarts the timer.
  Rest(3 * g->ReadoutDelayFrames());
  EXPECT_FALSE(Label().Visible());
  g->OnMouseOver(x + 1, y, none);
  Rest(g->ReadoutDelayFrames());
  ASSERT_TRUE(Label().Visible());
  // The click toggled the switch, so the label now reports the new state.
  EXPECT_EQ(Label().Text(), "Mute: on");
  g->OnMouseOut();  // the pointer leaves the window
  EXPECT_FALSE(Label().Visible());
}

TEST_F(Readouts, FollowTheValueWhileAKnobIsDraggedClearOfThePointer) {
  const IRECT knob = TestPlugin::kKnobRect;
  g->OnMouseOver(knob.MW(), knob.MH(), none);
  // Pressing hides the label; each upward drag of 6 pixels then shows it at once, with no rest.
  g->OnMouseDown(knob.MW(), knob.MH(), left);
  EXPECT_FALSE(Label().Visible());
  double last = plugin->GetParam(TestPlugin::kGain)->Value();
  for (int step = 1; step <= 5; ++step) {
    const int y = knob.MH() - 6 * step;
    g->OnMouseDrag(knob.MW(), y, left);
    ASSERT_TRUE(Label().Visible());
    const Parameter* p = plugin->GetParam(TestPlugin::kGain);
    EXPECT_GT(p->Value(), last);
    last = p->Value();
    // Built from the parameter's own display text, so the label follows its formatting at every
    // step.
    EXPECT_EQ(Label().Text(), "Gain: " + p->DisplayText() + " %");
    EXPECT_FALSE(Label().Rect().Intersects(IReadout::PointerArea(knob.MW(), y)));
    EXPECT_FALSE(Label().Rect().Intersects(knob));
  }
  g->OnMouseUp(knob.MW(), knob.MH() - 30, left);
  EXPECT_FALSE(Label().Visible());
}

TEST_F(Readouts, OffUntilEnabledAndWordedByTheEditor) {
  g->EnableReadouts(false);
  g->OnMouseOver(TestPlugin::kKnobRect.MW(), TestPlugin::kKnobRect.MH(), none);
  Rest(100);
  EXPECT_FALSE(Label().Visible());
  g->EnableReadouts(true);
  g->SetReadoutWording([](int idx, double v) { return "P" + std::to_string(idx) + "=" + std::to_string(v); });
  g->OnMouseOver(TestPlugin::kKnobRect.MW() + 1, TestPlugin::kKnobRect.MH(), none);
  Rest(g->ReadoutDelayFrames());
  // std::to_string prints a double with six decimals, so the callback received index 0 and the
  // value 0.5.
  EXPECT_EQ(Label().Text(), "P0=0.500000");
}

}  // namespace
}  // namespace ovra
