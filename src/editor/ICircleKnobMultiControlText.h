#pragma once
// The text knob: a pointer dot over the knob drawn in the background image,
// and the bound parameter's value as text below the centre. Dragging
// vertically sweeps the range over 12 * r pixels (120 * r with Ctrl or
// Shift); wrapping knobs (angles) turn through a full circle and pass from
// one end of the range to the other. Right-click opens the value entry,
// double click returns to the first value the plug-in gave.
//
// Threads: mouse and drawing on the editor window's thread.
#include "gui/IControls.h"

namespace ovra {

class ICircleKnobMultiControlText : public IKnobControl {
 public:
  static constexpr double kGearing = 6.0;
  static constexpr int kTextSize = 12;

  ICircleKnobMultiControlText(PluginBase* plug, double x, double y, double r, int paramIdx, const IText& text,
                              const IColor& colour, bool wraps);
  ~ICircleKnobMultiControlText() override = default;

  void OnMouseDrag(int x, int y, int dX, int dY, const IMouseMod& mod) override;
  void OnMouseWheel(int x, int y, const IMouseMod& mod, int d) override;
  bool OnMouseOver(int x, int y, const IMouseMod& mod) override;
  void OnMouseOut() override;
  bool Draw(IGraphics& g) override;

  bool Wraps() const { return wraps; }
  double PointerFactor() const { return pointerFactor; }
  double TextScale() const { return textScale; }
  const IRECT& ValueTextRect() const { return valueTextRect; }
  // Window pixel of the pointer's centre for the current value.
  void PointerPosition(int& px, int& py) const;

 private:
  // Brings a wrapping knob's value back into 0 ... 1.
  double Wrap(double v) const;

  double centreX;
  double centreY;
  double radius;
  IColor colour;
  bool wraps;
  double pointerFactor = 0.2;
  double textScale = 1.0;
  IRECT valueTextRect;
};

}  // namespace ovra
