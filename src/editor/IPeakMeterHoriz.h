#pragma once
// A horizontal level display growing from the centre of its rectangle: a bar
// (slow level) or two marks at most 3 pixels wide at the bar's ends (peak).
// Value 0 ... 1 stands for -60 ... +20 dB. Meters ask for a redraw every
// frame.
//
// Threads: the audio thread publishes each block's levels into an atomic the
// meter follows; the window thread reads it when drawing, without a lock.
#include <atomic>

#include "gui/IControl.h"

namespace ovra {

struct OutputMeter;

class IPeakMeterHoriz : public IControl {
 public:
  IPeakMeterHoriz(PluginBase* plug, const IRECT& rect, const IColor& colour, bool showsBar);
  ~IPeakMeterHoriz() override = default;

  bool Draw(IGraphics& g) override;
  bool IsDirty() override { return true; }

  // The level this meter shows at every drawing (written by the audio thread).
  void Follow(const std::atomic<float>* level) { source = level; }
  // The filled rectangles of the current value: the bar, or the two marks.
  int Rects(IRECT out[2]) const;

  const IColor& Colour() const { return colour; }
  bool ShowsBar() const { return showsBar; }

 private:
  IColor colour;
  bool showsBar;
  double halfWidth;
  double centre;
  const std::atomic<float>* source = nullptr;
};

// One output's meter pair: the slow-level bar in `colour` and the peak marks
// in lighten(colour, 0.35) over it, both on `rect`. Attaches both (bar
// first), fills the meter record's control indices and makes the controls
// follow its levels.
void AttachMeterPair(PluginBase* plug, IGraphics& graphics, const IRECT& rect, const IColor& colour,
                     OutputMeter& meter);

}  // namespace ovra
