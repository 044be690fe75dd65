#pragma once
// The readout: a small label the editor shows over its controls when the
// pointer rests on one, naming what the control sets and its value with the
// unit ("Source 3 Feedback Damp: 60 dB/sec").
//
// It is placed inside the editor beside the control it describes (below,
// above, right or left of it, in that order of preference, else wherever
// it fits nearest) so that it covers neither the control nor the pointer.
// It works in layout pixels like the controls: the canvas draws it at the
// editor's scale.
//
// Threads: the window's thread (IGraphics shows, moves and hides it).
#include <string>

#include "gui/GraphicsTypes.h"

namespace ovra {

class IGraphics;

class IReadout {
 public:
  static constexpr int kTextSize = 11;
  static constexpr int kPadX = 5;
  static constexpr int kHeight = 17;
  static constexpr int kGap = 3;  // between the label and what it avoids

  // The area a pointer at (x, y) covers on screen: its hot spot and the
  // arrow drawn down and to the right of it, with a margin.
  static IRECT PointerArea(int x, int y) { return IRECT(x - 3, y - 3, x + 15, y + 22); }

  // Where a w x h label goes for `subject` with the pointer at (x, y), inside
  // `bounds`: clear of the subject and of the pointer's area. An empty
  // rectangle when nothing fits.
  static IRECT Place(const IRECT& subject, int x, int y, int w, int h, const IRECT& bounds);

  // Shows `text` for `subject` (measured with the graphics' fonts); returns
  // the area to redraw (the old and the new place).
  IRECT Show(IGraphics& g, const std::string& text, const IRECT& subject, int x, int y);
  // Hides it; returns the area to redraw (empty when it was hidden).
  IRECT Hide();

  bool Visible() const { return visible; }
  const std::string& Text() const { return text; }
  const IRECT& Rect() const { return rect; }
  const IRECT& Subject() const { return subject; }
  void Draw(IGraphics& g) const;

  static IText Style();

 private:
  bool visible = false;
  std::string text;
  IRECT rect;
  IRECT subject;
};

}  // namespace ovra
