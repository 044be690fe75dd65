#pragma once
// Geometry of the kit's self-drawn pop-up lists and value-entry line: sizes,
// where a list opens on the screen, which item lies under a point, when a
// button release chooses, and which part of a typed line is in sight. Plain
// functions and values, used by the X11 backend and tested without a display.
#include <functional>
#include <string>

#include "gui/GraphicsTypes.h"
#include "gui/IPopupMenu.h"

namespace ovra {

// Sizes of a list in pixels, for a display scale.
struct MenuMetrics {
  int itemHeight = 18;
  int textSize = 12;
  int padX = 10;        // room left of an item's text, and at least as much right of it
  int arrowSpace = 16;  // room right of the text of an item that opens a sub-list
  int border = 1;
  static MenuMetrics AtScale(double scale);
};

// Width in pixels of one item text at the metrics' text size.
using MeasureText = std::function<int(const std::string&)>;

// A list wide enough for every item's text, whole, in its text box (and at
// least minWidth), and as high as its items and borders.
int MenuListWidth(const IPopupMenu& menu, const MenuMetrics& m, const MeasureText& measure, int minWidth);
int MenuListHeight(const IPopupMenu& menu, const MenuMetrics& m);
// Row of item i and the box its text is drawn in, in list coordinates.
IRECT MenuItemRow(int i, int listWidth, const MenuMetrics& m);
IRECT MenuItemTextBox(const IPopupMenu& menu, int i, int listWidth, const MenuMetrics& m);
// Index of the item under (x, y) in list coordinates, -1 when none.
int MenuItemAt(const IPopupMenu& menu, int x, int y, int listWidth, const MenuMetrics& m);

// Where a list of w x h opens for the control at `anchor` (both in screen
// coordinates): below the control with its left edge at the control's;
// above it when there is no room below but room above, as native menus do,
// so the list never covers the control; otherwise on the side with more room,
// moved onto the screen. Always moved left onto the screen when needed.
IRECT PlaceMenuList(const IRECT& anchor, int w, int h, const IRECT& screen);
// Where a sub-list opens beside the row `row` of its parent list `parent`
// (screen coordinates): right of the parent, overlapping it by `overlap`, or
// left of it when there is no room on the right; its top at the row's top,
// moved up onto the screen when needed.
IRECT PlaceSubList(const IRECT& parent, const IRECT& row, int w, int h, const IRECT& screen, int overlap);

// When a button release over an item chooses it. The click that opened the
// list ends with a release too, possibly over the list; that release alone
// must not choose. A release chooses after a press inside the list, or at the
// end of a drag that carried the pointer onto items (the opening press held,
// as native menus allow).
class MenuChoiceGuard {
 public:
  // `itemAtOpen`: a key of the item under the pointer when the list opened
  // (any number unique per list and item), -1 when none.
  explicit MenuChoiceGuard(int itemAtOpen = -1) : startItem(itemAtOpen) {}
  void Pressed() { pressed = true; }
  // The pointer moved; `item` is the key of the item now under it, -1 none.
  void Moved(int item) {
    if (item != startItem) moved = true;
  }
  bool ReleaseChooses() const { return pressed || moved; }

 private:
  int startItem = -1;
  bool pressed = false;
  bool moved = false;
};

// One line of typed text with a caret, as the value-entry box edits it: the
// proposed text starts selected (typing replaces it), Left / Right / Home /
// End move the caret, Backspace and Delete remove around it, and at most
// maxChars characters are taken (single-byte characters only).
class EntryLine {
 public:
  EntryLine(const std::string& text, int maxChars);
  enum class Key { Left, Right, Home, End, Backspace, Delete };
  void Type(char c);
  void Press(Key key);
  // Clicking into the box drops the selection, the caret at the end.
  void Deselect();

  const std::string& Text() const { return text; }
  int Caret() const { return caret; }
  bool AllSelected() const { return allSelected && !text.empty(); }

  // Horizontal scroll (pixels the text is moved left) that keeps the caret
  // and some text around it in a box `visible` pixels wide, changing the
  // previous scroll as little as possible. `measure` gives the width of a
  // prefix of the text.
  int ScrollFor(int previous, int visible, const MeasureText& measure) const;

 private:
  std::string text;
  int maxChars = 0;
  int caret = 0;
  bool allSelected = true;
};

}  // namespace ovra
