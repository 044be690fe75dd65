/*
 * Draws a level display from the atomic it follows, and pairs a bar meter with a peak-mark meter
 * on one rectangle. Each drawing loads the level into the control value, scales it to a half-width
 * in pixels around the centre, and fills the bar or the two marks with additive blending.
 */
#include "editor/IPeakMeterHoriz.h"

#include <algorithm>

#include "gui/IGraphics.h"
#include "plugin/Ovra.h"

namespace ovra {

IPeakMeterHoriz::IPeakMeterHoriz(PluginBase* plug, const IRECT& rect, const IColor& colour, bool showsBar)
    : IControl(plug, rect),
      colour(colour),
      showsBar(showsBar),
      halfWidth(static_cast<double>((rect.R - rect.L) / 2)),
      centre(rect.L + static_cast<double>((rect.R - rect.L) / 2)) {}

int IPeakMeterHoriz::Rects(IRECT out[2]) const {
  const int c = static_cast<int>(halfWidth * GetValue());
  if (showsBar) {
    out[0] = IRECT(static_cast<int>(centre - c), mRECT.T, static_cast<int>(centre + c), mRECT.B);
    return 1;
  }
  // The marks are the outer 3 pixels at each end of the bar. For c = 20, they run from 17 to 20 on
  // each side. m clamps at 0, so a bar under 3 pixels becomes two marks meeting at the centre.
  const int m = std::max(c - 3, 0);
  out[0] = IRECT(static_cast<int>(centre - c), mRECT.T, static_cast<int>(centre - m), mRECT.B);
  out[1] = IRECT(static_cast<int>(centre + m), mRECT.T, static_cast<int>(centre + c), mRECT.B);
  return 2;
}

bool IPeakMeterHoriz::Draw(IGraphics& g) {
  if (source) SetValueFromPlug(static_cast<double>(source->load(std::memory_order_relaxed)));
  IRECT rects[2];
  const int n = Rects(rects);
  const IChannelBlend add(IChannelBlend::kBlendAdd, 1.0f);
  for (int i = 0; i < n; ++i) g.FillIRect(colour, rects[i], &add);
  return true;
}

void AttachMeterPair(PluginBase* plug, IGraphics& graphics, const IRECT& rect, const IColor& colour,
                     OutputMeter& meter) {
  auto* bar = new IPeakMeterHoriz(plug, rect, colour, true);
  auto* marks = new IPeakMeterHoriz(plug, rect, Lighten(colour, 0.35f), false);
  bar->Follow(&meter.slowDisplay);
  marks->Follow(&meter.peakDisplay);
  meter.slowControl = graphics.AttachControl(bar);
  meter.peakControl = graphics.AttachControl(marks);
}

}  // namespace ovra
