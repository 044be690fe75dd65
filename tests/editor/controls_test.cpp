// The editor's controls driven by mouse events as the window delivers them,
// with the parameters watched through the host callback: knob gearing,
// wrapping and wheel steps; the source pad's drawing positions, picking,
// dragging, muting and wheel; the parameter menus' labels and choices; the
// preset strip; and which source's controls are visible.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "editor/EditorRig.h"
#include "editor/HeadTrackingPanel.h"
#include "editor/ICircleKnobMultiControlText.h"
#include "editor/IFarNearControl.h"
#include "editor/IMixLockButton.h"
#include "editor/IParamPopupMenus.h"
#include "editor/IPeakMeterHoriz.h"
#include "editor/IPresetPopupMenu.h"
#include "gui/PlatformServices.h"
#include "gui/TextRasterizer.h"
#include "plugin/EngineChain.h"

namespace ovra {
namespace {

using test::EditorRig;
using test::HostLog;

IMouseMod Left() {
  IMouseMod m;
  m.L = true;
  return m;
}
IMouseMod Right() {
  IMouseMod m;
  m.R = true;
  return m;
}
IMouseMod LeftCtrl() {
  IMouseMod m = Left();
  m.C = true;
  return m;
}
IMouseMod LeftShift() {
  IMouseMod m = Left();
  m.S = true;
  return m;
}

// A press at (x, y), one drag by dy, release: one gesture as the window sends it.
void DragVertically(IGraphics& g, int x, int y, int dy, const IMouseMod& mod) {
  g.OnMouseDown(x, y, mod);
  g.OnMouseDrag(x, y + dy, mod);
  g.OnMouseUp(x, y + dy, mod);
}

// ---- Knobs ------------------------------------------------------------------------

struct DragCase {
  const char* what;
  int param;
  int x, y;  // knob centre
  double start;
  int dy;
  IMouseMod mod;
  double expected;
};

TEST(Knob, DragSweepsTwelveRadiiOrHundredTwentyWithCtrlAndWraps) {
  EditorRig rig;
  const int azimuth1 = SourceParamIndex(1, kSourceAzimuth);
  rig.SetPlain(kActiveSource, 1);
  const DragCase cases[] = {
      // "Gain", r 22: 12 * 22 = 264 pixels sweep the whole range.
      {"full range up", kGain, 309, 448, 0.0, -264, Left(), 1.0},
      {"half range up", kGain, 309, 448, 0.0, -132, Left(), 0.5},
      {"ctrl: ten times finer", kGain, 309, 448, 0.0, -264, LeftCtrl(), 0.1},
      {"ctrl: full range", kGain, 309, 448, 0.0, -2640, LeftCtrl(), 1.0},
      {"shift as ctrl", kGain, 309, 448, 0.5, 264, LeftShift(), 0.4},
      {"stops at 0", kGain, 309, 448, 0.5, 1000, Left(), 0.0},
      {"stops at 1", kGain, 309, 448, 0.5, -1000, Left(), 1.0},
      // Azimuth, r 30: 360 pixels a full turn; it wraps at both ends.
      {"wraps past 1", azimuth1, 290, 548, 0.98, -18, Left(), 0.03},
      {"wraps below 0", azimuth1, 290, 548, 0.02, 18, Left(), 0.97},
      // "Yaw", r 24, wraps as well.
      {"yaw wraps", kYaw, 42, 128, 0.9, -144, Left(), 0.4},
  };
  for (const DragCase& c : cases) {
    SCOPED_TRACE(c.what);
    rig.SetNormalized(c.param, c.start);
    HostLog::Get().Take();
    DragVertically(rig.Graphics(), c.x, c.y, c.dy, c.mod);
    EXPECT_NEAR(rig.Normalized(c.param), c.expected, 1e-6);
    const auto events = HostLog::Get().Take();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front().opcode, vst::audioMasterBeginEdit);
    EXPECT_EQ(events[1].opcode, vst::audioMasterAutomate);
    EXPECT_EQ(events[1].index, c.param);
    EXPECT_NEAR(events[1].value, c.expected, 1e-6);
    EXPECT_EQ(events.back().opcode, vst::audioMasterEndEdit);
  }
}

TEST(Knob, WheelStepsHoverAndDoubleClick) {
  EditorRig rig;
  IGraphics& g = rig.Graphics();
  const struct {
    int param;
    int x, y;
    double start;
    int d;
    IMouseMod mod;
    double expected;
  } cases[] = {
      {kGain, 309, 448, 0.5, 3, IMouseMod(), 0.53},  {kGain, 309, 448, 0.5, -2, IMouseMod(), 0.48},
      {kGain, 309, 448, 0.5, 3, LeftCtrl(), 0.503},  {kGain, 309, 448, 0.995, 1, IMouseMod(), 1.0},
      {kYaw, 42, 128, 0.995, 1, IMouseMod(), 0.005}, {kYaw, 42, 128, 0.0, -1, IMouseMod(), 0.99},
  };
  for (const auto& c : cases) {
    rig.SetNormalized(c.param, c.start);
    g.OnMouseWheel(c.x, c.y, c.mod, c.d);
    EXPECT_NEAR(rig.Normalized(c.param), c.expected, 1e-6) << c.param << " " << c.start << " " << c.d;
    EXPECT_NEAR(HostLog::Get().LastAutomate(c.param), c.expected, 1e-6);
  }

  auto* gain = static_cast<ICircleKnobMultiControlText*>(rig.ControlOf(kGain));
  g.OnMouseOver(309, 448, IMouseMod());
  EXPECT_EQ(gain->PointerFactor(), 0.3);
  EXPECT_EQ(gain->TextScale(), 1.15);
  g.OnMouseOver(5, 5, IMouseMod());
  EXPECT_EQ(gain->PointerFactor(), 0.2);
  EXPECT_EQ(gain->TextScale(), 1.0);

  // Double click: back to the value the knob had when the editor was built.
  g.OnMouseDblClick(309, 448, Left());
  EXPECT_DOUBLE_EQ(rig.Plain(kGain), rig.Plugin().GetParam(kGain)->Default());
  // The value text sits below the centre: 541 ... 562 for a knob at y 548.
  auto* spread = static_cast<ICircleKnobMultiControlText*>(rig.Editor().SourceControl(0, kSourceSpread));
  EXPECT_EQ(spread->ValueTextRect(), IRECT(15, 541, 75, 562));
}

TEST(Knob, PointerFollowsTheValue) {
  EditorRig rig;
  auto* azimuth = static_cast<ICircleKnobMultiControlText*>(rig.Editor().SourceControl(0, kSourceAzimuth));
  auto* spread = static_cast<ICircleKnobMultiControlText*>(rig.Editor().SourceControl(0, kSourceSpread));
  int px = 0, py = 0;
  // Wrapping knob (290, 548), r 30: value 0 points straight down, 0.5 up.
  rig.SetNormalized(SourceParamIndex(0, kSourceAzimuth), 0.0);
  azimuth->PointerPosition(px, py);
  EXPECT_EQ(px, 290);
  EXPECT_EQ(py, 569);
  rig.SetNormalized(SourceParamIndex(0, kSourceAzimuth), 0.5);
  azimuth->PointerPosition(px, py);
  EXPECT_EQ(py, 527);
  // A knob that stops: three quarters of a turn, 0.5 straight up.
  rig.SetNormalized(SourceParamIndex(0, kSourceSpread), 0.5);
  spread->PointerPosition(px, py);
  EXPECT_EQ(px, 44);  // 45 + 21 cos(3 pi / 2): a hair below 45, truncated
  EXPECT_EQ(py, 527);
}

// ---- Source pad ---------------------------------------------------------------------

class Pad : public ::testing::Test {
 protected:
  void SetUp() override {
    rig.SetPlain(kYaw, 0);
    rig.SetPlain(kPitch, 0);
    pad = rig.Editor().padControl;
    ASSERT_NE(pad, nullptr);
  }
  void Place(int s, double azimuth, double elevation, double distance) {
    rig.SetPlain(SourceParamIndex(s, kSourceAzimuth), azimuth);
    rig.SetPlain(SourceParamIndex(s, kSourceElevation), elevation);
    rig.SetPlain(SourceParamIndex(s, kSourceDistance), distance);
  }
  EditorRig rig;
  IFarNearControl* pad = nullptr;
};

TEST_F(Pad, PositionsRadiiAndFade) {
  const struct {
    double azimuth, elevation, distance;
    double x, y;
    double radius;
  } cases[] = {
      // In the plane z' is cos(pi / 2) in single precision, -4.4e-8: at 3 m
      // the radius 6 * 2^(z') rounds to just below 6 and truncates to 5.
      {90, 0, 3, 320, 330, 5},                                 // right, on the outer circle
      {90, 0, 0, 235, 330, 6},                                 // right, on the inner circle
      {0, 0, 1.5, 200, 252.5, 6},                              // straight ahead is up
      {-90, 0, 1.5, 122.5, 330, 6}, {0, 90, 3, 200, 330, 12},  // straight above at 3 m: twice the size
      {0, -90, 3, 200, 330, 3},                                // straight below: half
  };
  for (const auto& c : cases) {
    Place(1, c.azimuth, c.elevation, c.distance);
    const IFarNearControl::ScreenPosition p = pad->PositionOf(1);
    EXPECT_NEAR(p.x, c.x, 1e-3) << c.azimuth << " " << c.elevation << " " << c.distance;
    EXPECT_NEAR(p.y, c.y, 1e-3) << c.azimuth << " " << c.elevation << " " << c.distance;
    EXPECT_EQ(p.radius, c.radius) << c.azimuth << " " << c.elevation << " " << c.distance;
  }
  // Straight below, the colour is half-way to (255, 158, 192, 216).
  const IColor c = IFarNearControl::SourceColour(1);
  EXPECT_EQ(c, IColor(255, 255, 198, 86));
  EXPECT_EQ(IFarNearControl::FadedColour(c, pad->PositionOf(1).z),
            IColor(255, (255 + 158) / 2, (198 + 192) / 2, (86 + 216) / 2));
  EXPECT_EQ(IFarNearControl::FadedColour(c, 0.5f), c);
  // The nine colours around the hue circle.
  const IColor colours[9] = {{255, 255, 86, 86}, {255, 255, 198, 86}, {255, 198, 255, 86},
                             {255, 86, 255, 86}, {255, 86, 255, 198}, {255, 86, 198, 255},
                             {255, 86, 86, 255}, {255, 198, 86, 255}, {255, 255, 86, 198}};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(IFarNearControl::SourceColour(i), colours[i]) << i;
  // Turning the listener by "Yaw" 90 degrees turns the picture with it.
  Place(1, 90, 0, 3);
  rig.SetPlain(kYaw, 90);
  EXPECT_NEAR(pad->PositionOf(1).x, 200, 1e-3);
  EXPECT_NEAR(std::fabs(pad->PositionOf(1).y - 330), 120, 1e-3);
}

// The pad's copies follow the parameter store: each source's unrotated
// direction, distance and mute, and the listener rotation ("Yaw" turns about
// +z, "Pitch" the other way about +y), against the geometry worked out here
// in double precision.
TEST_F(Pad, CopiesFollowPositionsRotationAndMute) {
  constexpr double kRad = 3.141592653589793 / 180.0;
  const struct {
    int source;
    double azimuth, elevation, distance, yaw, pitch;
    bool mute;
  } cases[] = {
      {0, 0, 0, 1.5, 0, 0, false},       {1, 90, 0, 3, 90, 0, true},      {4, -37, 12, 0.4, -45, 30, false},
      {8, 179, -90, 2, 180, -180, true}, {5, -180, 90, 0, 17, 63, false}, {2, 33, -41, 2.9, -99, 7, true},
  };
  for (const auto& c : cases) {
    Place(c.source, c.azimuth, c.elevation, c.distance);
    rig.SetPlain(kYaw, c.yaw);
    rig.SetPlain(kPitch, c.pitch);
    rig.SetPlain(SourceParamIndex(c.source, kSourceMute), c.mute ? 1 : 0);
    // Stored values are what the knobs hold (steps of the parameters).
    const double az = rig.Plain(SourceParamIndex(c.source, kSourceAzimuth)) * kRad;
    const double el = rig.Plain(SourceParamIndex(c.source, kSourceElevation)) * kRad;
    const Vec3 d = pad->Direction(c.source);
    EXPECT_NEAR(d.x, std::cos(el) * std::cos(az), 1e-6) << c.source;
    EXPECT_NEAR(d.y, std::cos(el) * std::sin(az), 1e-6) << c.source;
    EXPECT_NEAR(d.z, std::sin(el), 1e-6) << c.source;
    EXPECT_FLOAT_EQ(pad->Distance(c.source), static_cast<float>(c.distance)) << c.source;
    EXPECT_EQ(pad->Muted(c.source), c.mute) << c.source;
    // The turn about +y by minus "Pitch", then about +z by "Yaw" (half angles).
    const double y = rig.Plain(kYaw) * kRad / 2, p = -rig.Plain(kPitch) * kRad / 2;
    const Quaternion r = pad->Rotation();
    EXPECT_NEAR(r.w, std::cos(y) * std::cos(p), 1e-6) << c.yaw << " " << c.pitch;
    EXPECT_NEAR(r.x, -std::sin(y) * std::sin(p), 1e-6) << c.yaw << " " << c.pitch;
    EXPECT_NEAR(r.y, std::cos(y) * std::sin(p), 1e-6) << c.yaw << " " << c.pitch;
    EXPECT_NEAR(r.z, std::sin(y) * std::cos(p), 1e-6) << c.yaw << " " << c.pitch;
  }
}

TEST_F(Pad, ClickSelectsDragMovesRightClickMutes) {
  Place(1, 90, 0, 3);   // at (320, 330)
  Place(0, 0, 0, 1.5);  // at (200, 252.5)
  rig.SetPlain(kActiveSource, 0);
  IGraphics& g = rig.Graphics();
  const int mute1 = SourceParamIndex(1, kSourceMute);
  const int mute0 = SourceParamIndex(0, kSourceMute);
  const double mutedBefore = rig.Plain(mute1);

  // A click on source 1 selects it.
  HostLog::Get().Take();
  g.OnMouseDown(320, 330, Left());
  g.OnMouseUp(320, 330, Left());
  EXPECT_EQ(rig.Plain(kActiveSource), 1);
  EXPECT_FLOAT_EQ(HostLog::Get().LastAutomate(kActiveSource), 0.125f);
  EXPECT_EQ(rig.Plain(mute1), mutedBefore);

  // Dragging it straight to the right of the centre: azimuth 90 degrees;
  // the distance follows the radius beyond 35 pixels.
  g.OnMouseDown(320, 330, Left());
  g.OnMouseDrag(300, 330, Left());
  EXPECT_NEAR(rig.Normalized(SourceParamIndex(1, kSourceAzimuth)), 0.75, 1e-6);
  EXPECT_NEAR(rig.Normalized(SourceParamIndex(1, kSourceDistance)), (100.0 - 35.0) / 85.0, 1e-6);
  // Straight up: azimuth 0; left: -90 degrees.
  g.OnMouseDrag(200, 230, Left());
  EXPECT_NEAR(rig.Plain(SourceParamIndex(1, kSourceAzimuth)), 0.0, 1e-4);
  g.OnMouseDrag(150, 330, Left());
  EXPECT_NEAR(rig.Plain(SourceParamIndex(1, kSourceAzimuth)), -90.0, 1e-4);
  // Within 35 pixels of the centre: distance 0.
  g.OnMouseDrag(210, 330, Left());
  EXPECT_EQ(rig.Plain(SourceParamIndex(1, kSourceDistance)), 0.0);
  EXPECT_NEAR(rig.Plain(SourceParamIndex(1, kSourceAzimuth)), 90.0, 1e-4);
  // Exactly on the centre nothing changes.
  g.OnMouseDrag(200, 330, Left());
  EXPECT_NEAR(rig.Plain(SourceParamIndex(1, kSourceAzimuth)), 90.0, 1e-4);
  g.OnMouseUp(200, 330, Left());
  EXPECT_EQ(rig.Plain(kActiveSource), 1);

  // A source turned over the top (elevation 135) faces the other way.
  Place(1, 90, 135, 3);
  const IFarNearControl::ScreenPosition p = pad->PositionOf(1);
  g.OnMouseDown(int(p.x), int(p.y), Left());
  g.OnMouseDrag(300, 330, Left());
  g.OnMouseUp(300, 330, Left());
  EXPECT_NEAR(rig.Normalized(SourceParamIndex(1, kSourceAzimuth)), 0.25, 1e-6);
  Place(1, 90, 0, 3);

  // Right-click on the selected source toggles its Mute, twice back.
  g.OnMouseDown(320, 330, Right());
  g.OnMouseUp(320, 330, Right());
  EXPECT_EQ(rig.Plain(mute1), mutedBefore == 0 ? 1 : 0);
  EXPECT_EQ(HostLog::Get().LastAutomate(mute1), mutedBefore == 0 ? 1.0f : 0.0f);
  EXPECT_TRUE(pad->Muted(1) == (mutedBefore == 0));
  g.OnMouseDown(320, 330, Right());
  EXPECT_EQ(rig.Plain(mute1), mutedBefore);
  // Right-click on another source only selects it.
  const double muted0 = rig.Plain(mute0);
  g.OnMouseDown(200, 252, Right());
  EXPECT_EQ(rig.Plain(kActiveSource), 0);
  EXPECT_EQ(rig.Plain(mute0), muted0);
  // A click that hits no source changes nothing and starts no drag.
  g.OnMouseDown(150, 420, Left());
  EXPECT_FALSE(pad->Dragging());
}

TEST_F(Pad, WheelStepsThroughTheSourcesAndWraps) {
  IGraphics& g = rig.Graphics();
  rig.SetPlain(kActiveSource, 0);
  g.OnMouseWheel(200, 330, IMouseMod(), 1);
  EXPECT_EQ(rig.Plain(kActiveSource), 8);
  g.OnMouseWheel(200, 330, IMouseMod(), -1);
  EXPECT_EQ(rig.Plain(kActiveSource), 0);
  g.OnMouseWheel(200, 330, IMouseMod(), -1);
  EXPECT_EQ(rig.Plain(kActiveSource), 1);
  // Outside the outer circle (but on the pad) the wheel does nothing.
  g.OnMouseWheel(75, 215, IMouseMod(), 1);
  EXPECT_EQ(rig.Plain(kActiveSource), 1);
}

// ---- Menus --------------------------------------------------------------------------

TEST(Menus, LabelsIncludingValuesBeyondTheList) {
  EditorRig rig;
  OvraEditor& e = rig.Editor();
  auto menuOf = [&](int idx) { return dynamic_cast<IParamPopupMenu*>(rig.ControlOf(idx)); };
  const struct {
    int param;
    int value;
    const char* label;
  } cases[] = {
      {kSplitProcessing, 1, "L+R"},
      {kBinauralMode, 5, "Pan-10"},
      {kOversampleFactor, 0, "OS4"},
      {kOversampleFactor, 5, "OS3"},  // 5 mod 4
      {kOversampleFactor, 7, "OS1"},
      {SourceParamIndex(0, kSourceTempoSync), 13, "1/8D"},
      {SourceParamIndex(0, kSourceForceMode), 11, "Loss"},
      {SourceParamIndex(0, kSourceDistanceMode), 4, "Res-H"},
      {SourceParamIndex(0, kSourceDistanceMode), 12, "Res-L"},  // 12 mod 9 = 3
      {SourceParamIndex(0, kSourceDistanceMode), 15, "Oct3-H"},
  };
  for (const auto& c : cases) {
    IParamPopupMenu* menu = menuOf(c.param);
    ASSERT_NE(menu, nullptr) << c.param;
    rig.SetPlain(c.param, c.value);
    EXPECT_EQ(menu->Label(menu->LabelIndex()), c.label) << c.param << " " << c.value;
  }
  EXPECT_EQ(menuOf(kOversampleFactor)->LongList().GetItemText(0), std::string("Oversample x 4"));
  EXPECT_EQ(menuOf(SourceParamIndex(0, kSourceDistanceMode))->LongList().GetItemText(5), std::string("Octatve 3 Low"));
  EXPECT_EQ(menuOf(SourceParamIndex(0, kSourceTempoSync))->LongList().GetNItems(), 25);
  EXPECT_EQ(dynamic_cast<IForceModePopupMenu*>(e.SourceControl(3, kSourceForceMode))->ParamIdx(),
            SourceParamIndex(3, kSourceForceMode));
}

// Coverage of a text drawn whole: the sum of its mask.
long FullInk(const IText& style, const std::string& text) {
  TextMask mask;
  if (!GetTextRasterizer().Render(style.font, style.size, style.style, text, mask)) return -1;
  long sum = 0;
  for (uint8_t a : mask.alpha) sum += a;
  return sum;
}

// What a control draws on black, unclipped: the sum of red (white text on
// black gives back the coverage exactly) and the box around the drawn pixels.
long DrawnInk(IControl& control, IRECT& bounds) {
  IGraphics blank(nullptr, 400, 600);
  blank.GetCanvas().Clear(COLOR_BLACK);
  control.Draw(blank);
  long sum = 0;
  bounds = IRECT();
  const Canvas& c = blank.GetCanvas();
  for (int y = 0; y < 600; ++y) {
    for (int x = 0; x < 400; ++x) {
      const int r = c.GetPixel(x, y).R;
      sum += r;
      if (r) bounds = bounds.Union(IRECT(x, y, x + 1, y + 1));
    }
  }
  return sum;
}

// Every label of every menu, for every value its parameter can take, is drawn
// whole, inside the area the control redraws, clear of the other visible
// controls, at 12 pixels unless its room is too narrow, and never below 9.
TEST(Menus, EveryLabelIsDrawnWholeClearOfItsNeighbours) {
  EditorRig rig;
  IGraphics& g = rig.Graphics();
  const int params[] = {kSplitProcessing,
                        kBinauralMode,
                        kOversampleFactor,
                        SourceParamIndex(0, kSourceTempoSync),
                        SourceParamIndex(0, kSourceForceMode),
                        SourceParamIndex(0, kSourceDistanceMode)};
  int states = 0;
  for (int param : params) {
    auto* menu = dynamic_cast<IParamPopupMenu*>(rig.ControlOf(param));
    ASSERT_NE(menu, nullptr);
    for (int v = 0; v <= menu->N(); ++v) {
      rig.SetPlain(param, v);
      ++states;
      const std::string label = menu->Label(menu->LabelIndex());
      IRECT ink;
      const long drawn = DrawnInk(*menu, ink);
      IText style(12, COLOR_WHITE, "Verdana", IText::kStyleItalic, IText::kAlignCenter);
      while (style.size >= 9 && FullInk(style, label) != drawn) --style.size;
      ASSERT_GE(style.size, 9) << label << ": not drawn whole";
      EXPECT_EQ(style.size, menu->LabelSize(g, menu->LabelIndex())) << label;
      // Inside what the control redraws, centred on its box within a pixel.
      EXPECT_EQ(ink.Intersect(menu->GetRECT()), ink) << label;
      EXPECT_LE(std::abs((ink.L + ink.R) - (menu->Box().L + menu->Box().R)), 3) << label;
      for (int i = 0; i < g.NControls(); ++i) {
        IControl* other = g.GetControl(i);
        if (other == menu || other->IsHidden() || dynamic_cast<IPeakMeterHoriz*>(other)) continue;
        IRECT area = other->GetTargetRECT();
        if (auto* m = dynamic_cast<IParamPopupMenu*>(other)) area = m->Box();
        if (other == rig.Editor().padControl) continue;  // the disc is kept clear by the rooms
        EXPECT_FALSE(ink.Intersects(area)) << label << " meets control " << i;
      }
      // A smaller size only where 12 pixels would not fit beside the box.
      if (style.size < 12) {
        IText twelve = style;
        twelve.size = 12;
        EXPECT_GT(g.MeasureText(twelve, label), menu->GetRECT().W()) << label;
      }
    }
  }
  EXPECT_EQ(states, 70);
}

// The preset strip's name keeps its descenders and brackets: every preset
// name is drawn whole, inside what the control redraws.
TEST(Menus, PresetNamesAreDrawnWhole) {
  EditorRig rig;
  IPresetPopupMenu* strip = rig.Editor().presetMenu;
  rig.Graphics().OnMouseOver(169 + 30, 8, IMouseMod());
  ASSERT_TRUE(strip->Hovering());
  const IText style(11, COLOR_WHITE, "Verdana", IText::kStyleItalic, IText::kAlignNear);
  for (int slot = 0; slot < rig.Plugin().NPresets(); ++slot) {
    ASSERT_TRUE(rig.Plugin().RestorePreset(slot));
    const std::string name = rig.Plugin().GetPresetName(slot);
    IRECT ink;
    // The name's colour is light gray: scale its red back to coverage.
    const long drawn = DrawnInk(*strip, ink);
    const long whole = FullInk(style, name) * 211 / 255;
    EXPECT_NEAR(drawn, whole, whole / 100 + 40) << name;
    EXPECT_EQ(ink.Intersect(strip->GetRECT()), ink) << name;
    EXPECT_LE(ink.R, 361) << name << " reaches the version label";
  }
}

// With no address configured "About" shows a box with the product, its
// version and the credits; the forum button is covered by plain panel.
TEST(Layout, AboutAndForumWithoutAddresses) {
  EditorRig rig;
  IGraphics& g = rig.Graphics();
  auto* about = dynamic_cast<IMessageBoxControl*>(g.GetControl(g.GetMouseControlIdx(77, 47)));
  if (!about) GTEST_SKIP() << "built with link addresses";
  const std::string text = about->Message();
  for (const char* part :
       {"Ovra 1.2.3", "KEMAR", "Bill Gardner and Keith Martin", "MIT Media Lab, 1994", "DejaVu", "Bitstream Vera"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part;
  }
  // No control answers where the forum button was; the white caption is gone.
  EXPECT_EQ(g.GetMouseControlIdx(323, 47), -1);
  g.DrawAll();
  int white = 0;
  for (int y = 40; y < 55; ++y) {
    for (int x = 292; x < 354; ++x) {
      const IColor p = g.GetCanvas().GetPixel(x, y);
      white += p.R > 230 && p.G > 230 && p.B > 230 ? 1 : 0;
      // Each row the colour of the panel beside the button.
      EXPECT_EQ(p, g.GetCanvas().GetPixel(286, y)) << x << "," << y;
    }
  }
  EXPECT_EQ(white, 0);
}

TEST(Menus, ChoosingAnItemSetsItsValue) {
  EditorRig rig;
  auto menuOf = [&](int idx) { return dynamic_cast<IParamPopupMenu*>(rig.ControlOf(idx)); };
  const struct {
    int param;
    int item;
  } cases[] = {
      {kSplitProcessing, 2},
      {kBinauralMode, 3},
      {kOversampleFactor, 3},  // "Oversample x 1"
      {SourceParamIndex(0, kSourceTempoSync), 24},
      {SourceParamIndex(0, kSourceForceMode), 7},
      {SourceParamIndex(0, kSourceDistanceMode), 8},
  };
  for (const auto& c : cases) {
    IParamPopupMenu* menu = menuOf(c.param);
    ASSERT_NE(menu, nullptr);
    HostLog::Get().Take();
    menu->LongList().SetChosenItemIdx(c.item);
    menu->Choose(&menu->LongList());
    EXPECT_EQ(rig.Plain(c.param), c.item) << c.param;
    EXPECT_FLOAT_EQ(HostLog::Get().LastAutomate(c.param), static_cast<float>(c.item * (1.0 / menu->N())));
    // Dismissed, or the chosen item chosen again: the value stays and, as
    // nothing changed, the host hears of nothing.
    HostLog::Get().Take();
    menu->Choose(nullptr);
    EXPECT_EQ(rig.Plain(c.param), c.item);
    menu->LongList().SetChosenItemIdx(c.item);
    menu->Choose(&menu->LongList());
    EXPECT_EQ(rig.Plain(c.param), c.item);
    EXPECT_EQ(HostLog::Get().LastAutomate(c.param), -1.0f);
  }
}

TEST(Menus, PresetStripZonesWrapAroundAndHover) {
  EditorRig rig;
  Ovra& plugin = rig.Plugin();
  IGraphics& g = rig.Graphics();
  IPresetPopupMenu* strip = rig.Editor().presetMenu;
  ASSERT_NE(strip, nullptr);
  ASSERT_EQ(plugin.NPresets(), 110);

  ASSERT_TRUE(plugin.RestorePreset(0));
  g.OnMouseDown(169 + 4, 8, Left());  // previous, from the first: the last
  EXPECT_EQ(plugin.CurrentPresetIdx(), 109);
  EXPECT_EQ(plugin.GetPresetName(109), "(6T) Silver Hum");
  g.OnMouseDown(169 + 56, 8, Left());  // next, from the last: the first
  EXPECT_EQ(plugin.CurrentPresetIdx(), 0);
  EXPECT_EQ(plugin.GetPresetName(0), "Default");
  g.OnMouseDown(169 + 56, 8, Left());
  EXPECT_EQ(plugin.CurrentPresetIdx(), 1);
  g.OnMouseDown(169 + 8, 8, Left());  // dx 8: still "previous"
  EXPECT_EQ(plugin.CurrentPresetIdx(), 0);
  g.OnMouseDown(169 + 61, 8, Left());  // beyond the strip: nothing
  EXPECT_EQ(plugin.CurrentPresetIdx(), 0);

  // The category lists: Fusers holds 21 presets; its third item is slot 26.
  IPopupMenu& fusers = strip->SubList(1);
  ASSERT_EQ(fusers.GetNItems(), 21);
  EXPECT_EQ(std::string(fusers.GetItemText(0)), "(2F) Wilderness");
  EXPECT_EQ(std::string(fusers.GetItemText(20)), "(8F) Famine");
  EXPECT_EQ(std::string(strip->MainList().GetItemText(6)), "Filtration");
  int total = 0;
  for (int c = 0; c < IPresetPopupMenu::kCategories; ++c) total += strip->SubList(c).GetNItems();
  EXPECT_EQ(total, 110);
  fusers.SetChosenItemIdx(2);
  strip->Choose(&fusers);
  EXPECT_EQ(plugin.CurrentPresetIdx(), 26);
  EXPECT_EQ(plugin.GetPresetName(26), "(2F) Creek");
  strip->Choose(nullptr);
  EXPECT_EQ(plugin.CurrentPresetIdx(), 26);

  // The name shows only after the pointer was over the strip's 61 pixels,
  // and until it leaves the control.
  EXPECT_FALSE(strip->Hovering());
  g.OnMouseOver(169 + 100, 8, IMouseMod());
  EXPECT_FALSE(strip->Hovering());
  g.OnMouseOver(169 + 30, 8, IMouseMod());
  EXPECT_TRUE(strip->Hovering());
  g.OnMouseOver(169 + 100, 8, IMouseMod());
  EXPECT_TRUE(strip->Hovering());
  g.OnMouseOver(20, 590, IMouseMod());
  EXPECT_FALSE(strip->Hovering());
}

TEST(Menus, MixLockButtonHoldsMixAcrossPresets) {
  EditorRig rig;
  IGraphics& g = rig.Graphics();
  IMixLockButton* lock = rig.Editor().lockButton;
  rig.SetPlain(kMixPercent, 37);
  g.OnMouseDown(378, 418, Left());
  EXPECT_TRUE(lock->Locked());
  EXPECT_TRUE(rig.Plugin().MixLocked());
  g.OnMouseWheel(378, 418, IMouseMod(), 1);
  EXPECT_TRUE(lock->Locked());
  ASSERT_TRUE(rig.Plugin().RestorePreset(3));
  EXPECT_NEAR(rig.Plain(kMixPercent), 37, 1e-5);  // the host's float
  EXPECT_NEAR(rig.Editor().mixKnob->GetValue(), rig.Normalized(kMixPercent), 1e-12);
  g.OnMouseDown(378, 418, Right());
  EXPECT_FALSE(lock->Locked());
  EXPECT_FALSE(rig.Plugin().MixLocked());
}

// ---- Layout -------------------------------------------------------------------------

TEST(Layout, AttachOrderPositionsAndMeters) {
  EditorRig rig;
  IGraphics& g = rig.Graphics();
  OvraEditor& e = rig.Editor();
  ASSERT_EQ(g.NControls(), 10 + 9 * 25 + 4 + 5 + 1);  // the head-tracking indicator last
  EXPECT_EQ(g.GetControl(0), e.padControl);
  EXPECT_EQ(g.GetControl(0)->GetRECT(), IRECT(60, 200, 340, 460));
  EXPECT_EQ(g.GetControl(1)->ParamIdx(), kYaw);
  EXPECT_EQ(g.GetControl(2)->ParamIdx(), kPitch);
  EXPECT_EQ(g.GetControl(3), e.mixKnob);
  EXPECT_EQ(g.GetControl(3)->GetRECT(), IRECT(337, 426, 381, 470));
  EXPECT_EQ(g.GetControl(4), e.lockButton);
  EXPECT_EQ(g.GetControl(9)->ParamIdx(), kBinauralMode);
  for (int s = 0; s < 9; ++s) {
    for (int k = 0; k < 25; ++k) {
      EXPECT_EQ(g.GetControl(10 + 25 * s + k), e.SourceControl(s, k));
      EXPECT_EQ(e.SourceControl(s, k)->ParamIdx(), SourceParamIndex(s, k));
      EXPECT_EQ(e.SourceControl(s, k)->GetRECT(), e.SourceControl(0, k)->GetRECT());
    }
  }
  EXPECT_EQ(e.SourceControl(4, kSourceMute)->GetRECT(), IRECT(252, 463, 274, 480));
  EXPECT_EQ(e.SourceControl(4, kSourceDistanceMode)->GetTargetRECT(), IRECT(242, 504, 273, 517));
  const OutputMeter& left = rig.Plugin().MeterL();
  const OutputMeter& right = rig.Plugin().MeterR();
  EXPECT_EQ(left.slowControl, 235);
  EXPECT_EQ(left.peakControl, 236);
  EXPECT_EQ(right.slowControl, 237);
  EXPECT_EQ(right.peakControl, 238);
  auto* bar = static_cast<IPeakMeterHoriz*>(g.GetControl(left.slowControl));
  auto* marks = static_cast<IPeakMeterHoriz*>(g.GetControl(left.peakControl));
  EXPECT_EQ(bar->Colour(), IColor(255, 89, 89, 0));
  EXPECT_EQ(marks->Colour(), IColor(255, 147, 147, 89));
  EXPECT_EQ(static_cast<IPeakMeterHoriz*>(g.GetControl(right.slowControl))->Colour(), IColor(255, 63, 63, 0));
  EXPECT_EQ(static_cast<IPeakMeterHoriz*>(g.GetControl(right.peakControl))->Colour(), IColor(255, 130, 130, 89));
  EXPECT_EQ(g.GetControl(239)->ParamIdx(), kOversampleFactor);
  auto* version = dynamic_cast<ITextControl*>(g.GetControl(240));
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version->GetTextString(), "v. 1.2.3");
  EXPECT_EQ(g.GetControl(241)->GetTargetRECT(), IRECT(50, 40, 105, 55));
  // The forum link, or without an address a cover over its button.
  if (dynamic_cast<IURLControl*>(g.GetControl(242))) {
    EXPECT_EQ(g.GetControl(242)->GetRECT(), IRECT(292, 40, 354, 55));
  } else {
    ASSERT_NE(dynamic_cast<IBackgroundPatch*>(g.GetControl(242)), nullptr);
    EXPECT_EQ(g.GetControl(242)->GetRECT().Intersect(IRECT(292, 40, 354, 55)), IRECT(292, 40, 354, 55));
  }
  EXPECT_EQ(g.GetControl(243), e.presetMenu);
  // The head-tracking indicator: hidden while tracking is off, never in the
  // pad's way.
  ASSERT_NE(dynamic_cast<IHeadIndicator*>(g.GetControl(244)), nullptr);
  EXPECT_TRUE(g.GetControl(244)->IsHidden());
  EXPECT_TRUE(g.GetControl(244)->GetTargetRECT().Empty());

  // 0 dB (0.75) reaches from 80 to 320; the marks are the bar's last 3 pixels.
  bar->SetValueFromPlug(0.75);
  marks->SetValueFromPlug(0.75);
  IRECT r[2];
  ASSERT_EQ(bar->Rects(r), 1);
  EXPECT_EQ(r[0], IRECT(80, 480, 320, 490));
  ASSERT_EQ(marks->Rects(r), 2);
  EXPECT_EQ(r[0], IRECT(80, 480, 83, 490));
  EXPECT_EQ(r[1], IRECT(317, 480, 320, 490));
  EXPECT_TRUE(bar->IsDirty());
}

TEST(Layout, MetersFollowTheAudio) {
  EditorRig rig;
  // A full-scale tone through two blocks: the meters' levels rise above zero
  // and the bars show them at the next drawing.
  std::vector<float> in(512), outL(512), outR(512);
  for (int i = 0; i < 512; ++i) in[size_t(i)] = static_cast<float>(std::sin(0.05 * i));
  float* ins[2] = {in.data(), in.data()};
  float* outs[2] = {outL.data(), outR.data()};
  rig.SetPlain(kMixPercent, 0);
  for (int b = 0; b < 4; ++b) rig.effect->processReplacing(rig.effect, ins, outs, 512);
  IGraphics& g = rig.Graphics();
  g.DrawAll();
  const OutputMeter& left = rig.Plugin().MeterL();
  const double shown = g.GetControl(left.slowControl)->GetValue();
  EXPECT_GT(shown, 0.0);
  EXPECT_EQ(shown, static_cast<double>(left.slowDisplay.load()));
  EXPECT_EQ(g.GetControl(left.peakControl)->GetValue(), static_cast<double>(left.peakDisplay.load()));
}

// Visible controls of source s at offset k as the rule has them.
bool ShouldShow(int s, int k, int active, bool linked) {
  const bool character = k >= OvraEditor::kFirstCharacter && k <= OvraEditor::kLastCharacter;
  if (!character) return s == active;
  return s == (linked ? 0 : active);
}

void ExpectVisibleSet(OvraEditor& e, int active, bool linked, const std::string& when) {
  int wrong = 0;
  for (int s = 0; s < 9; ++s) {
    for (int k = 0; k < 25; ++k) {
      if (e.SourceControl(s, k)->IsHidden() == ShouldShow(s, k, active, linked)) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0) << when << ": active " << active << (linked ? " linked" : " unlinked");
}

TEST(Layout, VisibilityFollowsActiveSourceLinkAndPresets) {
  EditorRig rig;
  OvraEditor& e = rig.Editor();
  auto link = [&](int s) { return rig.Plain(SourceParamIndex(s, kSourceLink)) != 0; };
  ExpectVisibleSet(e, static_cast<int>(rig.Plain(kActiveSource)), link(int(rig.Plain(kActiveSource))), "built");

  rig.SetPlain(SourceParamIndex(3, kSourceLink), 1);
  rig.SetPlain(kActiveSource, 3);
  ExpectVisibleSet(e, 3, true, "source 3 selected");
  rig.SetPlain(SourceParamIndex(3, kSourceLink), 0);
  ExpectVisibleSet(e, 3, false, "source 3 unlinked");
  rig.SetPlain(SourceParamIndex(5, kSourceLink), 0);
  ExpectVisibleSet(e, 3, false, "another source's link");
  rig.SetPlain(SourceParamIndex(3, kSourceLink), 1);
  ExpectVisibleSet(e, 3, true, "source 3 linked again");
  rig.SetPlain(kActiveSource, 5);
  ExpectVisibleSet(e, 5, false, "source 5 selected");
  rig.SetPlain(kActiveSource, 0);
  ExpectVisibleSet(e, 0, link(0), "master selected");

  // Clicking a source's switch on the panel: the Link switch of the active source.
  rig.SetPlain(kActiveSource, 5);
  rig.Graphics().OnMouseDown(130, 470, Left());
  ExpectVisibleSet(e, 5, true, "link switch clicked");

  // Presets carry their own active source and links.
  for (int slot : {0, 4, 7, 26, 40, 109}) {
    ASSERT_TRUE(rig.Plugin().RestorePreset(slot));
    const int active = static_cast<int>(rig.Plain(kActiveSource));
    ExpectVisibleSet(e, active, link(active), rig.Plugin().GetPresetName(slot));
    // Every bound control shows its parameter.
    for (int s = 0; s < 9; ++s) {
      for (int k = 0; k < 25; ++k) {
        const int idx = SourceParamIndex(s, k);
        ASSERT_NEAR(e.SourceControl(s, k)->GetValue(), rig.Normalized(idx), 1e-12) << idx;
      }
    }
  }
}

// A restore tells the editor once that every parameter changed; its one
// pass over the controls must leave every control's value and visibility as
// telling it parameter by parameter does, from a state where every control
// showed something else.
TEST(Layout, AllParametersAtOnceEqualsOneByOne) {
  EditorRig rig;
  OvraEditor& e = rig.Editor();
  IGraphics& g = rig.Graphics();
  struct Shown {
    std::vector<double> values;
    std::vector<bool> hidden;
  };
  auto scramble = [&] {
    for (int i = 0; i < g.NControls(); ++i) {
      g.GetControl(i)->SetValueFromPlug(0.37);
      g.GetControl(i)->Hide(i % 3 != 0);
    }
  };
  auto shown = [&] {
    Shown now;
    for (int i = 0; i < g.NControls(); ++i) {
      now.values.push_back(g.GetControl(i)->GetValue());
      now.hidden.push_back(g.GetControl(i)->IsHidden());
    }
    return now;
  };
  for (int slot : {0, 4, 26, 109}) {
    ASSERT_TRUE(rig.Plugin().RestorePreset(slot));
    scramble();
    for (int i = 0; i < rig.Plugin().NParams(); ++i) e.OnParamChange(i);
    const Shown oneByOne = shown();
    scramble();
    e.OnAllParamsChanged(rig.Plugin().NParams());
    const Shown atOnce = shown();
    EXPECT_EQ(atOnce.values, oneByOne.values) << rig.Plugin().GetPresetName(slot);
    EXPECT_EQ(atOnce.hidden, oneByOne.hidden) << rig.Plugin().GetPresetName(slot);
    const int active = static_cast<int>(rig.Plain(kActiveSource));
    ExpectVisibleSet(e, active, rig.Plain(SourceParamIndex(active, kSourceLink)) != 0, "at once");
  }
}

TEST(Layout, AChainSetLaterIsFollowed) {
  EditorRig rig;
  rig.Plugin().SetWetChain(std::make_unique<EngineChain>(rig.Plugin()));
  rig.SetPlain(SourceParamIndex(6, kSourceLink), 0);
  rig.SetPlain(kActiveSource, 6);
  ExpectVisibleSet(rig.Editor(), 6, false, "new chain");
  rig.SetPlain(SourceParamIndex(6, kSourceDistance), 0);
  rig.SetPlain(SourceParamIndex(6, kSourceAzimuth), -90);
  EXPECT_NEAR(rig.Editor().padControl->PositionOf(6).x, 165, 1e-3);
}

}  // namespace
}  // namespace ovra
