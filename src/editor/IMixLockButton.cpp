/*
 * Toggles the mix lock on each click by cycling the stored value between 0 and 1, hands the new
 * state to the callback, and draws its letter and readout from that same value.
 */
#include "editor/IMixLockButton.h"

#include "gui/IGraphics.h"

namespace ovra {

IMixLockButton::IMixLockButton(PluginBase* plug, std::function<void(bool)> setLocked, const IText& text)
    : IControl(plug, kRect), setLocked(std::move(setLocked)) {
  mText = text;
}

void IMixLockButton::OnMouseDown(int, int, const IMouseMod&) {
  double v = GetValue() + 1.0;
  // From 0 the sum is 1 and stays; from 1 it is 2 and wraps to 0.
  if (v > 1.001) v = 0.0;
  mValue = v;
  if (setLocked) setLocked(v != 0.0);
  Redraw();
}

bool IMixLockButton::Readout(int, int, std::string& text, IRECT& subject) {
  text = Locked() ? "Mix lock: on (presets keep the mix)" : "Mix lock: off (presets set the mix)";
  subject = mRECT;
  return true;
}

bool IMixLockButton::Draw(IGraphics& g) { return g.DrawIText(mText, Locked() ? "L" : "U", mRECT); }

}  // namespace ovra
