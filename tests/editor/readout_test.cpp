// Ovra's readouts: resting the pointer on a knob, switch, menu, the preset
// strip, the mix lock or a dot on the pad names what it sets for the selected
// source, with the value and unit, in a label clear of the control and the
// pointer at every editor scale. The preset list marks the current preset.
// Off-screen: the rest timer is advanced as the window advances it.
#include <gtest/gtest.h>

#include <string>

#include "editor/EditorRig.h"
#include "editor/IFarNearControl.h"
#include "editor/IPresetPopupMenu.h"
#include "gui/IReadout.h"

namespace ovra {
namespace {

using test::EditorRig;

struct HoverCase {
  const char* what;
  int x, y;  // where the pointer rests
  const char* text;
};

class EditorReadouts : public ::testing::Test {
 protected:
  void SetUp() override {
    // Source 3 selected, unlinked, with known settings; source 2 straight to
    // the right at 3 m, drawn at (320, 330).
    rig.SetPlain(kYaw, 0);
    rig.SetPlain(kPitch, 0);
    rig.SetPlain(SourceParamIndex(3, kSourceLink), 0);
    rig.SetPlain(kActiveSource, 3);
    rig.SetPlain(SourceParamIndex(3, kSourceFeedbackDamp), 60);
    rig.SetPlain(SourceParamIndex(3, kSourceResonantQ), 0.25);
    rig.SetPlain(SourceParamIndex(3, kSourceAzimuth), -45);
    rig.SetPlain(SourceParamIndex(3, kSourceDistance), 2);
    rig.SetPlain(SourceParamIndex(3, kSourceTempoSync), 12);
    rig.SetPlain(SourceParamIndex(2, kSourceAzimuth), 90);
    rig.SetPlain(SourceParamIndex(2, kSourceElevation), 0);
    rig.SetPlain(SourceParamIndex(2, kSourceDistance), 3);
    rig.SetPlain(SourceParamIndex(2, kSourceMute), 1);
    rig.SetPlain(kGain, -6);
    rig.SetPlain(kBinauralMode, 3);
  }
  // Rests the pointer at (x, y) for half a second; the label's text, empty
  // when none shows.
  std::string RestAt(int x, int y) {
    IGraphics& g = rig.Graphics();
    g.OnMouseOver(x, y, IMouseMod());
    g.TickReadout(g.ReadoutDelayFrames());
    return g.GetReadout().Visible() ? g.GetReadout().Text() : std::string();
  }

  EditorRig rig;
};

TEST_F(EditorReadouts, NameValueAndUnitOfWhatThePointerRestsOn) {
  const HoverCase cases[] = {
      {"Feedback Damp knob", 354, 128, "Source 3 Feedback Damp: 60 dB/sec"},
      {"Resonant Q knob", 278, 177, "Source 3 Resonant Q: 0.25"},
      {"Azimuth knob", 290, 548, "Source 3 Azimuth: -45\u00b0"},
      {"Distance knob", 229, 548, "Source 3 Distance: 2.00 m"},
      {"Gain knob", 309, 448, "Gain: -6 dB"},
      {"Mix knob", 359, 448, "Mix: 100 %"},
      {"Mute switch", 262, 470, "Source 3 Mute: on"},
      {"Tempo Sync menu", 225, 468, "Source 3 Tempo Sync: 1/4D"},
      {"Binaural Mode menu", 354, 320, "Binaural Mode: Pan-ITD x 1"},
      {"preset strip", 200, 8, "Preset 1 of 110: Default (Basics)"},
      {"mix lock", 379, 418, "Mix lock: off (presets set the mix)"},
      {"pad dot", 320, 330, "Source 2: Azimuth 90\u00b0, Elevation 0\u00b0, Distance 3.00 m, muted"},
      {"pad between the dots", 200, 400, ""},
  };
  for (int scale : {100, 150, 200}) {
    rig.Graphics().SetScale(scale);
    for (const HoverCase& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(scale) + " %");
      rig.Graphics().OnMouseOver(0, 0, IMouseMod());
      EXPECT_EQ(RestAt(c.x, c.y), c.text);
      const IReadout& label = rig.Graphics().GetReadout();
      if (!label.Visible()) continue;
      // Inside the editor, clear of the control and of the pointer.
      const IRECT r = label.Rect();
      EXPECT_TRUE(r.L >= 0 && r.T >= 0 && r.R <= 400 && r.B <= 600);
      EXPECT_TRUE(label.Subject().Contains(c.x, c.y));
      EXPECT_FALSE(r.Intersects(label.Subject()));
      EXPECT_FALSE(r.Intersects(IReadout::PointerArea(c.x, c.y)));
      // And drawn there at the editor's scale: the label's edge in the frame buffer.
      rig.Graphics().DrawAll();
      const Image shot = rig.Graphics().GetCanvas().ToImage();
      ASSERT_EQ(shot.width, 400 * scale / 100);
      const int px = (r.L + r.W() / 2) * scale / 100, py = r.T * scale / 100;
      bool edge = false;
      for (int y = py; y < py + 3; ++y) edge = edge || shot.pixels[size_t(y * shot.width + px)] == 0xFF9692A0u;
      EXPECT_TRUE(edge);
    }
  }
}

TEST_F(EditorReadouts, LinkedSourceNamesItselfOnTheMasterKnobs) {
  rig.SetPlain(SourceParamIndex(3, kSourceLink), 1);
  rig.SetPlain(SourceParamIndex(0, kSourceFeedbackDamp), 120);
  EXPECT_EQ(RestAt(354, 128), "Source 3 Feedback Damp (linked to Source *): 120 dB/sec");
  rig.SetPlain(kActiveSource, 0);
  EXPECT_EQ(RestAt(354, 129), "Source * Feedback Damp: 120 dB/sec");
}

TEST_F(EditorReadouts, FollowsTheDraggedKnobAndGoesOnRelease) {
  IGraphics& g = rig.Graphics();
  IMouseMod left;
  left.L = true;
  const int damp = SourceParamIndex(3, kSourceFeedbackDamp);
  g.OnMouseOver(354, 128, IMouseMod());
  g.OnMouseDown(354, 128, left);
  for (int y = 124; y >= 100; y -= 4) {
    g.OnMouseDrag(354, y, left);
    ASSERT_TRUE(g.GetReadout().Visible());
    EXPECT_EQ(g.GetReadout().Text(),
              "Source 3 Feedback Damp: " + rig.Plugin().GetParam(damp)->DisplayText() + " dB/sec");
    EXPECT_FALSE(g.GetReadout().Rect().Intersects(IReadout::PointerArea(354, y)));
  }
  EXPECT_GT(rig.Plain(damp), 60);
  g.OnMouseUp(354, 100, left);
  EXPECT_FALSE(g.GetReadout().Visible());
}

TEST_F(EditorReadouts, PresetListMarksTheCurrentPreset) {
  IPresetPopupMenu* menu = nullptr;
  for (int i = 0; i < rig.Graphics().NControls() && !menu; ++i) {
    menu = dynamic_cast<IPresetPopupMenu*>(rig.Graphics().GetControl(i));
  }
  ASSERT_NE(menu, nullptr);
  for (int slot : {0, 26, 109}) {
    SCOPED_TRACE(slot);
    rig.Plugin().RestorePreset(slot);
    // A click on the list zone marks before the list is shown (no window: none shows).
    rig.Graphics().OnMouseDown(169 + 30, 8, IMouseMod());
    int marked = 0, categories = 0;
    for (int c = 0; c < IPresetPopupMenu::kCategories; ++c) {
      categories += menu->MainList().IsItemChecked(c) ? 1 : 0;
      for (int j = 0; j < menu->SubList(c).GetNItems(); ++j) {
        if (!menu->SubList(c).IsItemChecked(j)) continue;
        ++marked;
        EXPECT_EQ(menu->Slots(c)[size_t(j)], slot);
        EXPECT_TRUE(menu->MainList().IsItemChecked(c));
        EXPECT_EQ(menu->SubList(c).GetItemText(j), rig.Plugin().GetPresetName(slot));
      }
    }
    EXPECT_EQ(marked, 1);
    EXPECT_EQ(categories, 1);
  }
}

}  // namespace
}  // namespace ovra
