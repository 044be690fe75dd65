/*
 * Places, shows, hides and draws the hover label. Place tries six preferred rectangles around the
 * subject in order, each shifted inside the bounds, and takes the first that clears both the
 * subject and the pointer area. If none fits, it scans the bounds for the free spot nearest the
 * subject's centre. Show measures the text, calls Place, stores text, subject, rect and visible,
 * and returns the area to redraw. Draw reads that same state, so nothing appears until a Show has
 * set visible.
 */
#include "gui/IReadout.h"

#include <algorithm>
#include <limits>

#include "gui/IGraphics.h"

namespace ovra {

namespace {

const IColor kBack(235, 24, 22, 28);
const IColor kEdge(255, 150, 146, 160);
const IColor kText(255, 240, 238, 244);

// Moves r by whole pixels so that it lies inside bounds (where it can).
IRECT ClampInto(IRECT r, const IRECT& bounds) {
  // Shifts by the amount the left or right edge overhangs, e.g. r.L = -4 with bounds.L = 0 gives
  // dx = 4. Place rejects sizes larger than the bounds first, so one shift per axis is enough
  // there.
  const int dx = r.L < bounds.L ? bounds.L - r.L : (r.R > bounds.R ? bounds.R - r.R : 0);
  const int dy = r.T < bounds.T ? bounds.T - r.T : (r.B > bounds.B ? bounds.B - r.B : 0);
  return IRECT(r.L + dx, r.T + dy, r.R + dx, r.B + dy);
}

bool Inside(const IRECT& r, const IRECT& bounds) {
  return r.L >= bounds.L && r.T >= bounds.T && r.R <= bounds.R && r.B <= bounds.B;
}

}  // namespace

IText IReadout::Style() { return IText(kTextSize, kText, "Verdana", IText::kStyleNormal, IText::kAlignCenter); }

IRECT IReadout::Place(const IRECT& subject, int x, int y, int w, int h, const IRECT& bounds) {
  // A label wider or taller than the bounds can never fit, so it gets no place at all.
  if (w > bounds.W() || h > bounds.H()) return IRECT();
  const IRECT pointer = PointerArea(x, y);
  // Kept clear of the subject and the pointer, with a gap around both.
  const IRECT avoidA(subject.L - kGap, subject.T - kGap, subject.R + kGap, subject.B + kGap);
  const IRECT avoidB(pointer.L - kGap, pointer.T - kGap, pointer.R + kGap, pointer.B + kGap);
  auto clear = [&](const IRECT& r) { return Inside(r, bounds) && !r.Intersects(avoidA) && !r.Intersects(avoidB); };

  // Preferred places: centred below, above, then beside the subject; below
  // and above also below or above the pointer when it reaches past the subject.
  const int cx = (subject.L + subject.R) / 2 - w / 2;
  const int cy = (subject.T + subject.B) / 2 - h / 2;
  // The third and fourth candidates use the lower or higher of subject and pointer, so they also
  // clear a pointer that reaches past the subject.
  const int below = std::max(subject.B, pointer.B) + kGap;
  const int above = std::min(subject.T, pointer.T) - kGap - h;
  const IRECT preferred[] = {
      ClampInto(IRECT(cx, subject.B + kGap, cx + w, subject.B + kGap + h), bounds),
      ClampInto(IRECT(cx, subject.T - kGap - h, cx + w, subject.T - kGap), bounds),
      ClampInto(IRECT(cx, below, cx + w, below + h), bounds),
      ClampInto(IRECT(cx, above, cx + w, above + h), bounds),
      ClampInto(IRECT(subject.R + kGap, cy, subject.R + kGap + w, cy + h), bounds),
      ClampInto(IRECT(subject.L - kGap - w, cy, subject.L - kGap, cy + h), bounds),
  };
  // ClampInto can push a candidate back over the subject or pointer, so each one is checked again
  // before it is taken.
  for (const IRECT& r : preferred) {
    if (clear(r)) return r;
  }
  // Else the free place nearest to the subject's centre.
  IRECT best;
  long bestDistance = std::numeric_limits<long>::max();
  const long mx = (subject.L + subject.R) / 2, my = (subject.T + subject.B) / 2;
  // Steps by two pixels on both axes from the bounds' corner. If no spot is clear, best stays
  // default-constructed, which is the value returned when nothing fits.
  for (int top = bounds.T; top + h <= bounds.B; top += 2) {
    for (int left = bounds.L; left + w <= bounds.R; left += 2) {
      const IRECT r(left, top, left + w, top + h);
      if (!clear(r)) continue;
      const long dx = left + w / 2 - mx, dy = top + h / 2 - my;
      // Strictly less, so on a tie the earlier spot (higher, then further left) is kept.
      if (dx * dx + dy * dy < bestDistance) {
        bestDistance = dx * dx + dy * dy;
        best = r;
      }
    }
  }
  return best;
}

IRECT IReadout::Show(IGraphics& g, const std::string& newText, const IRECT& newSubject, int x, int y) {
  // Taken before the state changes, so the redraw area also covers where the label was.
  const IRECT old = visible ? rect : IRECT();
  const int w = g.MeasureText(Style(), newText) + 2 * kPadX;
  const IRECT bounds(0, 0, g.Width(), g.Height());
  const IRECT placed = Place(newSubject, x, y, w, kHeight, bounds);
  text = newText;
  subject = newSubject;
  rect = placed;
  // Empty text hides the label even when a place was found.
  visible = !placed.Empty() && !newText.empty();
  // When the label ends up hidden, only its old area needs redrawing, which is empty if it was
  // already hidden.
  return visible ? old.Union(rect) : old;
}

IRECT IReadout::Hide() {
  // rect is kept, so a later Hide returns an empty area, not the old place.
  if (!visible) return IRECT();
  visible = false;
  return rect;
}

void IReadout::Draw(IGraphics& g) const {
  if (!visible) return;
  // The edge colour fills the whole rect and the background is inset by one pixel, which leaves a
  // one-pixel frame. The text box is inset only horizontally.
  g.FillIRect(kEdge, rect);
  g.FillIRect(kBack, IRECT(rect.L + 1, rect.T + 1, rect.R - 1, rect.B - 1));
  g.DrawIText(Style(), text, IRECT(rect.L + 1, rect.T, rect.R - 1, rect.B));
}

}  // namespace ovra
