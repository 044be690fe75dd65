/*
 * Implements the base control's default behaviour: mouse defaults, readout text, and the two ways
 * a value arrives. Values from the plug-in side are stored and clamped without being pushed back,
 * while user edits are clamped, marked dirty and handed to the bound parameter through SetDirty.
 * SetDirty brackets that hand-off with IGraphics::SetPushingControl so that IGraphics skips this
 * control when the parameter's new value is echoed back to the controls.
 */
#include "gui/IControl.h"

#include "platform/PluginBase.h"
#include "gui/IGraphics.h"

namespace ovra {

IControl::IControl(PluginBase* plug, const IRECT& rect, int paramIdx, const IChannelBlend& blend)
    : mPlug(plug), mRECT(rect), mTargetRECT(rect), mParamIdx(paramIdx), mBlend(blend) {}

void IControl::OnMouseDown(int, int, const IMouseMod& mod) {
  if (mod.R) PromptUserInput();
}

void IControl::OnMouseUp(int, int, const IMouseMod&) {}

void IControl::OnMouseDrag(int, int, int, int, const IMouseMod&) {}

void IControl::OnMouseDblClick(int, int, const IMouseMod&) {
  // mDefaultValue stays negative until SetValueFromPlug has run once, so a double click before
  // that does nothing.
  if (mDefaultValue >= 0.0) SetValueFromUserInput(mDefaultValue);
}

void IControl::OnMouseWheel(int, int, const IMouseMod& mod, int d) {
  // The sum is not clamped here; SetDirty clamps it, e.g. value 0.995 with three steps up gives
  // 1.025, stored as 1.0.
  mValue = GetValue() + (mod.C || mod.S ? 0.001 : 0.01) * d;
  SetDirty();
}

bool IControl::OnMouseOver(int, int, const IMouseMod&) { return false; }

void IControl::OnMouseOut() {}

bool IControl::Readout(int, int, std::string& text, IRECT& subject) {
  // Without graphics or plug-in, or when GetParam yields nothing for the index, there is no
  // readout.
  if (!mGraphics || !mPlug || !mPlug->GetParam(mParamIdx)) return false;
  text = mGraphics->ParamReadout(mParamIdx, GetValue());
  subject = mRECT;
  return !text.empty();
}

void IControl::SetValueFromPlug(double value) {
  // The first value only sets the default and the value; it skips the clamp in SetDirty.
  if (mDefaultValue < 0.0) {
    mDefaultValue = value;
    mValue = value;
    Redraw();
    return;
  }
  if (GetValue() != value) {
    mValue = value;
    // SetDirty clamps to mClampLo ... mClampHi even without a push.
    SetDirty(false);
  }
}

void IControl::SetValueFromUserInput(double value) {
  if (GetValue() != value) {
    mValue = value;
    SetDirty(true);
  }
}

void IControl::SetDirty(bool pushParamToPlug) {
  const double v = GetValue();
  const double clamped = v < mClampLo ? mClampLo : (v > mClampHi ? mClampHi : v);
  mValue = clamped;
  mDirty.store(true, std::memory_order_relaxed);
  // Unbound controls (index -1) are only clamped and redrawn.
  if (pushParamToPlug && mPlug && mParamIdx >= 0) {
    if (mGraphics) mGraphics->SetPushingControl(this);
    mPlug->SetParameterFromUI(mParamIdx, clamped);
    if (mGraphics) mGraphics->SetPushingControl(nullptr);
  }
}

void IControl::Hide(bool hide) {
  // exchange returns the previous state, so a repeated Hide with the same flag causes no redraw.
  if (mHide.exchange(hide) != hide) Redraw();
}

void IControl::PromptUserInput() {
  // An unbound control, a disabled prompt or a control not attached to IGraphics gets no entry box
  // and no redraw.
  if (mParamIdx < 0 || mDisablePrompt || !mGraphics) return;
  mGraphics->PromptUserInput(this);
  Redraw();
}

}  // namespace ovra
