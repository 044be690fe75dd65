#pragma once
// The base of every editor control.
//
// A control has a rectangle, an optional bound parameter, a value normalised
// to 0 ... 1, a text style, a dirty flag asking for a redraw, and hide/show.
// Values from the plug-in side (automation, presets, meters) are only stored
// (SetValueFromPlug). User edits are pushed (SetValueFromUserInput /
// SetDirty(true)): the value is clamped to 0 ... 1 and stored and, for a bound
// control, handed to the plug-in, which stores the parameter and runs the
// parameter-change hook under the instance mutex and tells the host; the
// window brackets each mouse gesture with begin-edit / end-edit.
//
// Threads: drawing and mouse handling run on the editor window's thread. The
// value, dirty and hidden flags may be set from any thread (the audio thread
// stores meter values without a lock); they are atomics.
#include <atomic>
#include <string>

#include "gui/GraphicsTypes.h"

namespace ovra {

class PluginBase;
class IGraphics;

class IControl {
 public:
  IControl(PluginBase* plug, const IRECT& rect, int paramIdx = -1, const IChannelBlend& blend = IChannelBlend());
  virtual ~IControl() = default;
  IControl(const IControl&) = delete;
  IControl& operator=(const IControl&) = delete;

  // ---- Mouse (window thread). x, y in window pixels. ----------------------
  // Default: the right button opens the value entry (when enabled).
  virtual void OnMouseDown(int x, int y, const IMouseMod& mod);
  virtual void OnMouseUp(int x, int y, const IMouseMod& mod);
  virtual void OnMouseDrag(int x, int y, int dX, int dY, const IMouseMod& mod);
  // Default: back to the first value received from the plug-in side.
  virtual void OnMouseDblClick(int x, int y, const IMouseMod& mod);
  // d in wheel steps, up positive. Default: 0.01 per step, 0.001 with Ctrl or Shift.
  virtual void OnMouseWheel(int x, int y, const IMouseMod& mod, int d);
  // Called while the pointer moves over the control (with mouse-over handling on).
  virtual bool OnMouseOver(int x, int y, const IMouseMod& mod);
  virtual void OnMouseOut();

  // ---- Readout (window thread) -----------------------------------------------
  // What the readout shows while the pointer rests at (x, y) on the control:
  // its text and the area it describes (kept clear by the label). Default:
  // a bound control's parameter as IGraphics::ParamReadout words it, for the
  // whole control. False: no readout here.
  virtual bool Readout(int x, int y, std::string& text, IRECT& subject);
  // True for controls whose readout follows their value while dragged.
  virtual bool ReadoutFollowsDrag() const { return false; }

  // ---- Drawing (window thread) ---------------------------------------------
  virtual bool Draw(IGraphics& g) = 0;
  // Asks for a redraw in the next frame; meters may answer true always.
  virtual bool IsDirty() { return mDirty.load(std::memory_order_relaxed); }
  void ClearDirty() { mDirty.store(false, std::memory_order_relaxed); }

  // ---- Values ----------------------------------------------------------------
  // From the plug-in side: stored, never pushed. The first value becomes the
  // double-click default.
  virtual void SetValueFromPlug(double value);
  // A user edit: when it differs, take it, push it and redraw.
  virtual void SetValueFromUserInput(double value);
  // Marks for redraw; with push, clamps the value and hands it to the parameter.
  virtual void SetDirty(bool pushParamToPlug = true);
  void Redraw() { mDirty.store(true, std::memory_order_relaxed); }
  double GetValue() const { return mValue.load(std::memory_order_relaxed); }
  double GetDefaultValue() const { return mDefaultValue; }

  // ---- Value entry ---------------------------------------------------------
  // Opens the value-entry box (30 x 16, at most 7 characters) over the
  // control when it is bound and entry is enabled; disabled by default.
  void PromptUserInput();
  void DisablePrompt(bool disable) { mDisablePrompt = disable; }
  bool IsPromptDisabled() const { return mDisablePrompt; }

  // ---- Properties --------------------------------------------------------
  int ParamIdx() const { return mParamIdx; }
  const IRECT& GetRECT() const { return mRECT; }
  const IRECT& GetTargetRECT() const { return mTargetRECT; }
  void SetTargetArea(const IRECT& r) { mTargetRECT = r; }
  IText& GetText() { return mText; }
  void SetText(const IText& text) { mText = text; }
  virtual void Hide(bool hide);
  bool IsHidden() const { return mHide.load(std::memory_order_relaxed); }
  void Clamp(double lo, double hi) {
    mClampLo = lo;
    mClampHi = hi;
  }
  // Double clicks arrive as mouse-down when set.
  void SetDblAsSingleClick(bool on) { mDblAsSingleClick = on; }
  bool MouseDblAsSingleClick() const { return mDblAsSingleClick; }
  PluginBase* GetPlug() const { return mPlug; }
  IGraphics* GetGUI() const { return mGraphics; }

 protected:
  friend class IGraphics;

  PluginBase* mPlug = nullptr;
  IGraphics* mGraphics = nullptr;  // set when attached
  IRECT mRECT;
  IRECT mTargetRECT;
  int mParamIdx = -1;
  IChannelBlend mBlend;
  IText mText;
  std::atomic<double> mValue{0.0};
  double mDefaultValue = -1.0;  // negative until the first value from the plug-in
  double mClampLo = 0.0;
  double mClampHi = 1.0;
  std::atomic<bool> mDirty{true};
  std::atomic<bool> mHide{false};
  bool mDisablePrompt = true;
  bool mDblAsSingleClick = false;
};

}  // namespace ovra
