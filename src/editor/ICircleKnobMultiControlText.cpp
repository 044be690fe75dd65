/*
 * Draws a knob's pointer dot and the bound parameter's value as text, and turns drags and wheel
 * turns into new normalised values. The mouse handlers write fields that Draw reads: mValue goes
 * through Wrap, and hovering sets pointerFactor and textScale. Wrapping knobs fold their values
 * back into 0 ... 1, while the others hand out-of-range values to SetDirty.
 */
#include "editor/ICircleKnobMultiControlText.h"

#include <cmath>

#include "platform/PluginBase.h"
#include "gui/IGraphics.h"

namespace ovra {

namespace {

// Pointer angles in radians, clockwise on screen from the +x axis: a full
// turn from straight down for wrapping knobs, three quarters of a turn from
// lower left over the top to lower right for the others.
constexpr double kWrapStart = 1.5707963267948966;
constexpr double kWrapEnd = 7.853981633974483;
constexpr double kStopStart = 2.356194490192345;
constexpr double kStopEnd = 7.0685834705770345;

}  // namespace

ICircleKnobMultiControlText::ICircleKnobMultiControlText(PluginBase* plug, double x, double y, double r, int paramIdx,
                                                         const IText& text, const IColor& colour, bool wraps)
    : IKnobControl(
          plug,
          IRECT(static_cast<int>(x - r), static_cast<int>(y - r), static_cast<int>(x + r), static_cast<int>(y + r)),
          paramIdx, kVertical, kGearing),
      centreX(x),
      centreY(y),
      radius(r),
      colour(colour),
      wraps(wraps) {
  mText = text;
  DisablePrompt(false);
  const int c = (mRECT.T + mRECT.B) / 2;
  // The text box starts 0.545 * kTextSize pixels (about 6.5 px) above the centre and ends 14 px
  // below it.
  valueTextRect = IRECT(mRECT.L, static_cast<int>(c - 0.54545456 * kTextSize), mRECT.R, c + 14);
}

double ICircleKnobMultiControlText::Wrap(double v) const {
  // 1.2 becomes 0.2 and -0.1 becomes 0.9. An exact 0 or 1 is kept, so both ends can be reached.
  if (wraps && (v > 1.0 || v < 0.0)) v -= std::floor(v);
  return v;
}

void ICircleKnobMultiControlText::OnMouseDrag(int, int, int, int dY, const IMouseMod& mod) {
  const double g = (mod.C || mod.S) ? mGearing * 10.0 : mGearing;
  // mRECT.T - mRECT.B is minus the height (-2r), so dragging up raises the value. With r = 20 and
  // gearing 6, the full range takes 240 px.
  mValue = Wrap(GetValue() + static_cast<double>(dY) / static_cast<double>(mRECT.T - mRECT.B) / g);
  SetDirty();  // pushes; a knob that stops is clamped to its ends here
}

void ICircleKnobMultiControlText::OnMouseWheel(int, int, const IMouseMod& mod, int d) {
  // Each wheel notch moves 1 % of the range, or 0.1 % with Ctrl or Shift.
  const double step = (mod.C || mod.S) ? 0.001 * d : 0.01 * d;
  mValue = Wrap(GetValue() + step);
  SetDirty();
}

bool ICircleKnobMultiControlText::OnMouseOver(int, int, const IMouseMod&) {
  pointerFactor = 0.3;
  textScale = 1.15;
  Redraw();
  return true;
}

void ICircleKnobMultiControlText::OnMouseOut() {
  pointerFactor = 0.2;
  textScale = 1.0;
  Redraw();
}

void ICircleKnobMultiControlText::PointerPosition(int& px, int& py) const {
  const double start = wraps ? kWrapStart : kStopStart;
  const double end = wraps ? kWrapEnd : kStopEnd;
  // On a stopping knob, 0.5 gives (135 + 405) / 2 = 270 degrees, which points straight up because
  // screen y grows downward.
  const double a = start + GetValue() * (end - start);
  px = static_cast<int>(centreX + 0.7 * radius * std::cos(a));
  py = static_cast<int>(centreY + 0.7 * radius * std::sin(a));
}

bool ICircleKnobMultiControlText::Draw(IGraphics& g) {
  int px = 0, py = 0;
  PointerPosition(px, py);
  // The dot is 0.2 of the pointer radius at rest and grows to 0.3 while the mouse is over the
  // knob.
  const float dot = static_cast<float>(0.7 * radius * pointerFactor);
  const IChannelBlend none(IChannelBlend::kBlendNone, 1.0f);
  g.FillCircle(colour, px, py, dot, &none);
  // The inner dot keeps the outer dot's alpha and inverts its colour channels.
  const IColor inverted(colour.A, 255 - colour.R, 255 - colour.G, 255 - colour.B);
  g.FillCircle(inverted, px, py, dot * 0.5f, &none);

  const Parameter* param = mPlug ? mPlug->GetParam(mParamIdx) : nullptr;
  if (!param) return true;
  // Converts the normalised value back into the parameter's own units before formatting it.
  const std::string text = param->DisplayText(param->FromNormalized(GetValue()));
  if (text.empty()) return true;
  IText style = mText;
  style.size = static_cast<int>(kTextSize * textScale);
  return g.DrawIText(style, text, valueTextRect);
}

}  // namespace ovra
