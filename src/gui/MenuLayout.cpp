/*
 * Computes the geometry of self-drawn pop-up lists and edits the value-entry line.
 * MenuMetrics::AtScale scales the base sizes. Width, height, row, text box and hit test all derive
 * from the same metrics and list width, so callers must pass the same values for drawn rows to
 * match hit tests. PlaceMenuList and PlaceSubList put lists on screen. EntryLine keeps text, caret
 * and a whole-text selection. ScrollFor reads the caret as the edits leave it.
 */
#include "gui/MenuLayout.h"

#include <algorithm>
#include <cmath>

namespace ovra {

namespace {

int Scaled(int v, double scale) { return static_cast<int>(std::lround(v * scale)); }

}  // namespace

MenuMetrics MenuMetrics::AtScale(double scale) {
  MenuMetrics m;
  // A zero, negative or NaN scale keeps the 100 % defaults.
  if (!(scale > 0.0)) return m;
  m.itemHeight = Scaled(18, scale);
  m.textSize = Scaled(12, scale);
  m.padX = Scaled(10, scale);
  m.arrowSpace = Scaled(16, scale);
  // The border stays at least one pixel, e.g. scale 0.4 rounds 1 to 0, which becomes 1.
  m.border = std::max(1, Scaled(1, scale));
  return m;
}

int MenuListWidth(const IPopupMenu& menu, const MenuMetrics& m, const MeasureText& measure, int minWidth) {
  int widest = 0;
  for (int i = 0; i < menu.GetNItems(); ++i) {
    const IPopupMenu::Item* item = menu.GetItem(i);
    // For text 50 wide with padX 10 and no sub-list this is 10 + 50 + 10 = 70, plus two borders
    // for 72.
    widest = std::max(widest, m.padX + measure(item->text) + (item->submenu ? m.arrowSpace : m.padX));
  }
  return std::max(minWidth, widest + 2 * m.border);
}

int MenuListHeight(const IPopupMenu& menu, const MenuMetrics& m) {
  return menu.GetNItems() * m.itemHeight + 2 * m.border;
}

IRECT MenuItemRow(int i, int listWidth, const MenuMetrics& m) {
  return IRECT(m.border, m.border + i * m.itemHeight, listWidth - m.border, m.border + (i + 1) * m.itemHeight);
}

IRECT MenuItemTextBox(const IPopupMenu& menu, int i, int listWidth, const MenuMetrics& m) {
  const IRECT row = MenuItemRow(i, listWidth, m);
  const IPopupMenu::Item* item = menu.GetItem(i);
  // Only an item that opens a sub-list gives up room for its arrow.
  const int right = row.R - (item && item->submenu ? m.arrowSpace : 0);
  // The text top is centred in the row, e.g. (18 - 12) / 2 = 3.
  return IRECT(row.L + m.padX, row.T + (m.itemHeight - m.textSize) / 2, right, row.B);
}

int MenuItemAt(const IPopupMenu& menu, int x, int y, int listWidth, const MenuMetrics& m) {
  // Rows follow by integer division, e.g. y = 20 with border 1 and height 18 gives item 1. Points
  // left of the list, above the top border or below the last item give -1.
  if (x < 0 || x >= listWidth || y < m.border) return -1;
  const int i = (y - m.border) / m.itemHeight;
  return i < menu.GetNItems() ? i : -1;
}

IRECT PlaceMenuList(const IRECT& anchor, int w, int h, const IRECT& screen) {
  const int roomBelow = screen.B - anchor.B;
  const int roomAbove = anchor.T - screen.T;
  int top = anchor.B;
  // Below if it fits. Otherwise above if it fits there. Otherwise on the side with more room,
  // clamped so the top stays on screen.
  if (h > roomBelow) {
    if (h <= roomAbove) {
      top = anchor.T - h;
    } else if (roomAbove > roomBelow) {
      top = std::max(screen.T, anchor.T - h);
    } else {
      top = std::max(screen.T, screen.B - h);
    }
  }
  // A list wider than the screen starts at the screen's left edge.
  const int left = std::clamp(anchor.L, screen.L, std::max(screen.L, screen.R - w));
  return IRECT(left, top, left + w, top + h);
}

IRECT PlaceSubList(const IRECT& parent, const IRECT& row, int w, int h, const IRECT& screen, int overlap) {
  int left = parent.R - overlap;
  // With no room on the right, the sub-list flips to the parent's left and overlaps it by the same
  // amount.
  if (left + w > screen.R) left = std::max(screen.L, parent.L - w + overlap);
  // The top is moved up so the sub-list's bottom stays on screen, but never above the screen top.
  const int top = std::clamp(row.T, screen.T, std::max(screen.T, screen.B - h));
  return IRECT(left, top, left + w, top + h);
}

// ---- Value-entry line ---------------------------------------------------------

EntryLine::EntryLine(const std::string& proposed, int maxChars)
    : text(proposed.substr(0, size_t(std::max(maxChars, 0)))), maxChars(std::max(maxChars, 0)) {
  // The proposed text is cut to maxChars, and the caret starts at its end with the whole text
  // selected.
  caret = static_cast<int>(text.size());
}

void EntryLine::Type(char c) {
  // Only printable ASCII, 0x20 to 0x7E, is taken.
  if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) return;
  // With a selection, typing replaces the whole text.
  if (AllSelected()) {
    text.clear();
    caret = 0;
  }
  allSelected = false;
  // At the limit the character is dropped, but the selection has already been cleared.
  if (static_cast<int>(text.size()) >= maxChars) return;
  text.insert(text.begin() + caret, c);
  ++caret;
}

void EntryLine::Press(Key key) {
  const int n = static_cast<int>(text.size());
  switch (key) {
    case Key::Left:
      // With a selection, Left jumps to the start and Right to the end, dropping the selection.
      caret = AllSelected() ? 0 : std::max(0, caret - 1);
      break;
    case Key::Right:
      caret = AllSelected() ? n : std::min(n, caret + 1);
      break;
    case Key::Home:
      caret = 0;
      break;
    case Key::End:
      caret = n;
      break;
    case Key::Backspace:
      if (AllSelected()) {
        text.clear();
        caret = 0;
      } else if (caret > 0) {
        text.erase(size_t(caret - 1), 1);
        --caret;
      }
      break;
    case Key::Delete:
      if (AllSelected()) {
        text.clear();
        caret = 0;
      } else if (caret < n) {
        text.erase(size_t(caret), 1);
      }
      break;
  }
  // Any key clears the selection.
  allSelected = false;
}

void EntryLine::Deselect() {
  allSelected = false;
  caret = static_cast<int>(text.size());
}

int EntryLine::ScrollFor(int previous, int visible, const MeasureText& measure) const {
  if (visible <= 0) return 0;
  const int caretX = caret > 0 ? measure(text.substr(0, size_t(caret))) : 0;
  const int total = text.empty() ? 0 : measure(text);
  // Some text beside the caret stays in sight when it nears either edge.
  const int margin = std::min(visible / 4, std::max(total - caretX, 0) + 1);
  int scroll = previous;
  // Scrolls right when the caret plus margin passes the right edge. The next test scrolls left
  // when the caret comes within a quarter of the width from the left edge.
  if (caretX + margin - scroll > visible - 1) scroll = caretX + margin - (visible - 1);
  if (caretX - scroll < std::min(visible / 4, caretX)) scroll = caretX - std::min(visible / 4, caretX);
  // Never more scrolled than needed to show the end of the text and the caret.
  return std::clamp(scroll, 0, std::max(0, std::max(total, caretX + 1) - (visible - 1)));
}

}  // namespace ovra
