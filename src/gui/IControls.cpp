/*
 * Implements the ready-made controls' behaviour: knob dragging, frame selection for bitmaps,
 * switch stepping, text drawing, and link and message-box clicks. Each control either draws itself
 * through IGraphics or forwards its click to an IGraphics service, and value changes go through
 * the base class's SetDirty, which clamps and pushes the value.
 */
#include "gui/IControls.h"

#include <algorithm>

#include "gui/IGraphics.h"

namespace ovra {

void IKnobControl::OnMouseDrag(int, int, int dX, int dY, const IMouseMod& mod) {
  double gearing = mGearing;
  if (mod.C || mod.S) gearing *= 10.0;
  double v = GetValue();
  if (mDirection == kVertical) {
    // T - B is minus the height, so dragging upwards (negative dY) raises the value: height 48,
    // gearing 4, dY -12 gives +0.0625; with Ctrl the gearing is 40 and the step is 0.00625.
    v += static_cast<double>(dY) / static_cast<double>(mRECT.T - mRECT.B) / gearing;
  } else {
    v += static_cast<double>(dX) / static_cast<double>(mRECT.R - mRECT.L) / gearing;
  }
  mValue = v;
  // The sum may leave 0 ... 1; SetDirty clamps it before pushing.
  SetDirty();
}

IBitmapControl::IBitmapControl(PluginBase* plug, int x, int y, int paramIdx, const IBitmap& bitmap,
                               const IChannelBlend& blend)
    : IControl(plug, IRECT(x, y, x + bitmap.W, y + bitmap.FrameHeight()), paramIdx, blend), mBitmap(bitmap) {}

bool IBitmapControl::Draw(IGraphics& g) {
  int frame = 1;
  if (mBitmap.N > 1) {
    // Rounded to the nearest frame, 1-based: N 5, value 0.6 gives 1 + int(0.5 + 2.4) = 3.
    frame = 1 + static_cast<int>(0.5 + GetValue() * static_cast<double>(mBitmap.N - 1));
    // Values outside 0 ... 1 would give frames below 1 or above N.
    frame = std::clamp(frame, 1, mBitmap.N);
  }
  return g.DrawBitmap(mBitmap, mRECT, frame, &mBlend);
}

void ISwitchControl::OnMouseDown(int, int, const IMouseMod& mod) {
  if (mod.R) {
    PromptUserInput();
    return;
  }
  double v = GetValue();
  // A one-frame bitmap steps by 1, so the value alternates between 0 and 1.
  v += mBitmap.N > 1 ? 1.0 / static_cast<double>(mBitmap.N - 1) : 1.0;
  // The 0.001 margin keeps rounding from wrapping too early: with N 4, three steps of 1/3 sum to
  // about 1 and stay.
  if (v > 1.001) v = 0.0;
  mValue = v;
  SetDirty();
}

bool ITextControl::Draw(IGraphics& g) {
  // Empty text draws nothing and still reports success.
  if (mStr.empty()) return true;
  return g.DrawIText(mText, mStr, mRECT);
}

void IURLControl::OnMouseDown(int, int, const IMouseMod&) {
  IGraphics* g = GetGUI();
  if (!g) return;
  bool opened = !mURL.empty() && g->OpenURL(mURL);
  // The fallback address is tried only when the first one is empty or failed to open.
  if (!opened && !mBackupURL.empty()) opened = g->OpenURL(mBackupURL);
  if (!opened && !mErrMsg.empty()) g->ShowMessageBox(mErrMsg, "Error");
}

void IMessageBoxControl::OnMouseDown(int, int, const IMouseMod&) {
  if (IGraphics* g = GetGUI()) g->ShowMessageBox(mMessage, mCaption);
}

bool IBackgroundPatch::Draw(IGraphics& g) {
  g.DrawBackgroundColumn(mSourceX, mRECT);
  return true;
}

}  // namespace ovra
