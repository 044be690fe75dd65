// The X11 backend's pop-up list: an override-redirect window per open level
// (the main list and at most one sub-list), drawn with the kit's renderer,
// with the pointer and keyboard grabbed while it is open. Its geometry and
// the rule for when a release chooses are in MenuLayout.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <vector>

#include "gui/MenuLayout.h"
#include "gui/Window_x11.h"

namespace ovra {

namespace {

// One open list window.
struct MenuLevel {
  // Borrowed, never deleted here: the caller's menu for the main list, or an item's submenu for a
  // sub-list.
  IPopupMenu* menu = nullptr;
  ::Window win = 0;
  IRECT rect;  // root coordinates
  // Index of the highlighted item, or -1 when none is highlighted.
  int hot = -1;
  // The finished image of the list, kept so that `Expose` can repaint without drawing again.
  Canvas canvas;
};

// One modal pop-up. `Run` places and opens the main list, grabs input and feeds every X event
// through `Hover`, `Choose` or `Key` until one ends the loop. `result` and `resultIdx` carry the
// choice out.
class PopupSession {
 public:
  PopupSession(X11Nest& n, IPopupMenu& m, const IRECT& a)
      : nest(n), display(n.XDisplay()), menu(m), anchor(a), metrics(MenuMetrics::AtScale(n.Scale())) {
    style = IText(metrics.textSize, kMenuText, "Verdana", IText::kStyleNormal, IText::kAlignNear);
  }

  IPopupMenu* Run();

 private:
  // `minWidth` passes through to `MenuListWidth`: 60 for the main list, 40 for sub-lists.
  int Width(IPopupMenu& m, int minWidth) {
    return MenuListWidth(
        m, metrics, [&](const std::string& s) { return measure.MeasureText(style, s); }, minWidth);
  }
  void Open(IPopupMenu* m, const IRECT& rect);
  void CloseFrom(size_t depth);
  void Draw(MenuLevel& level);
  int ItemAt(const MenuLevel& l, int rx, int ry) const {
    if (!l.rect.Contains(rx, ry)) return -1;
    return MenuItemAt(*l.menu, rx - l.rect.L, ry - l.rect.T, l.rect.W(), metrics);
  }
  // Key of the item under a root position (deepest list first), -1 when none.
  int ItemKeyAt(int rx, int ry) const {
    for (size_t d = levels.size(); d-- > 0;) {
      const int i = ItemAt(levels[d], rx, ry);
      // Packs level and item into one int for `MenuChoiceGuard`; for example, item 3 of the
      // sub-list gives 100003. Keys stay distinct only while a list has fewer than 100000 items.
      if (i >= 0) return int(d) * 100000 + i;
    }
    return -1;
  }
  bool InsideAny(int rx, int ry) const {
    for (const MenuLevel& l : levels) {
      if (l.rect.Contains(rx, ry)) return true;
    }
    return false;
  }
  void Hover(int rx, int ry);
  bool Choose(int rx, int ry);
  bool Key(KeySym key);

  X11Nest& nest;
  Display* display;
  IPopupMenu& menu;
  IRECT anchor;  // root coordinates after Run() starts
  MenuMetrics metrics;
  IText style;
  // A 1x1 canvas used only to measure text widths for `Width`.
  Canvas measure{1, 1};
  IRECT screen;
  std::vector<MenuLevel> levels;  // [0] main list, [1] open sub-list
  IPopupMenu* result = nullptr;
  int resultIdx = -1;
};

// The level is moved into `levels` before `Draw`, so the drawing lands in the stored canvas that
// `Expose` later reuses.
void PopupSession::Open(IPopupMenu* m, const IRECT& rect) {
  MenuLevel level;
  level.menu = m;
  level.rect = rect;
  level.win = nest.CreatePopupWindow(rect.L, rect.T, rect.W(), rect.H(), true);
  level.canvas.Resize(rect.W(), rect.H());
  XMapRaised(display, level.win);
  levels.push_back(std::move(level));
  Draw(levels.back());
}

// Destroys windows from the deepest level up: `CloseFrom(1)` keeps only the main list, and
// `CloseFrom(0)` closes every level.
void PopupSession::CloseFrom(size_t depth) {
  while (levels.size() > depth) {
    XDestroyWindow(display, levels.back().win);
    levels.pop_back();
  }
}

void PopupSession::Draw(MenuLevel& level) {
  Canvas& c = level.canvas;
  const int w = level.rect.W(), h = level.rect.H();
  c.ResetClip();
  c.Clear(kMenuBack);
  for (int i = 0; i < level.menu->GetNItems(); ++i) {
    const IPopupMenu::Item* item = level.menu->GetItem(i);
    const IRECT row = MenuItemRow(i, w, metrics);
    IText s = style;
    if (i == level.hot && item->enabled) {
      c.FillIRect(kMenuHot, row);
      s.color = kMenuHotText;
    } else if (!item->enabled) {
      s.color = Darken(kMenuText, 0.45f);
    }
    c.DrawIText(s, item->text, MenuItemTextBox(*level.menu, i, w, metrics));
    if (item->checked) {
      // A dot in the room left of the text.
      c.FillCircle(s.color, row.L + metrics.padX / 2, row.T + metrics.itemHeight / 2,
                   static_cast<float>(metrics.padX) / 5.0f);
    }
    if (item->submenu) {
      // A small right-pointing triangle.
      const int k = metrics.arrowSpace / 4;  // half its height
      // About 11/16 of the arrow room in from the right edge, rounded down. For example,
      // `arrowSpace` 16 gives (176 + 8) / 16 = 11 pixels.
      const int ax = row.R - (metrics.arrowSpace * 11 + 8) / 16, ay = row.T + metrics.itemHeight / 2;
      // Each column is one pixel wide and shrinks by two pixels per step toward the point; `k` = 4
      // gives heights 7, 5, 3 and 1.
      for (int j = 0; j < k; ++j) c.FillIRect(s.color, IRECT(ax + j, ay - (k - 1) + j, ax + j + 1, ay + k - j));
    }
  }
  // The border is drawn last so that a highlighted row never covers it.
  const int b = metrics.border;
  c.FillIRect(kMenuBorder, IRECT(0, 0, w, b));
  c.FillIRect(kMenuBorder, IRECT(0, h - b, w, h));
  c.FillIRect(kMenuBorder, IRECT(0, 0, b, h));
  c.FillIRect(kMenuBorder, IRECT(w - b, 0, w, h));
  nest.PutCanvas(level.win, c);
}

// Only a new hot item in the main list closes the sub-list and possibly opens another. Inside the
// sub-list, only its own highlight moves. Over no list, the highlights stay as they were.
void PopupSession::Hover(int rx, int ry) {
  // The deepest list under the pointer takes the highlight.
  for (size_t d = levels.size(); d-- > 0;) {
    const int i = ItemAt(levels[d], rx, ry);
    if (i < 0) continue;
    // Same item as before: no redraw is needed, and an open sub-list stays open.
    if (levels[d].hot == i) return;
    levels[d].hot = i;
    if (d == 0) {
      CloseFrom(1);
      const IPopupMenu::Item* item = levels[0].menu->GetItem(i);
      // Disabled openers and empty submenus get no sub-list, so `Key` never meets an empty list.
      if (item->submenu && item->enabled && item->submenu->GetNItems() > 0) {
        IPopupMenu* sub = item->submenu;
        const IRECT row = MenuItemRow(i, levels[0].rect.W(), metrics);
        const IRECT rootRow(levels[0].rect.L + row.L, levels[0].rect.T + row.T - metrics.border,
                            levels[0].rect.L + row.R, levels[0].rect.T + row.B);
        Open(sub, PlaceSubList(levels[0].rect, rootRow, Width(*sub, 40), MenuListHeight(*sub, metrics), screen,
                               2 * metrics.border));
      }
    }
    Draw(levels[d]);
    return;
  }
}

// Only the deepest list under the point is tried. A false return keeps the pop-up open in `Run`.
bool PopupSession::Choose(int rx, int ry) {
  for (size_t d = levels.size(); d-- > 0;) {
    const int i = ItemAt(levels[d], rx, ry);
    if (i < 0) continue;
    const IPopupMenu::Item* item = levels[d].menu->GetItem(i);
    if (!item->enabled || item->submenu) return false;  // a sub-list opener is not a choice
    result = levels[d].menu;
    resultIdx = i;
    return true;
  }
  return false;
}

// Keyboard navigation; false when the list is done.
bool PopupSession::Key(KeySym key) {
  // Escape ends the loop with `result` still null, which counts as a dismissal.
  if (key == XK_Escape) return false;
  MenuLevel& l = levels.back();
  const int n = l.menu->GetNItems();
  if (key == XK_Down || key == XK_Up) {
    // Wraps around. With n = 5, Down from 4 gives 0, and Up from 0 or from -1 (nothing hot) gives
    // 4. `n` is never zero here, because empty lists are never opened.
    l.hot = key == XK_Down ? (l.hot + 1) % n : (l.hot <= 0 ? n - 1 : l.hot - 1);
    // Moving within the main list closes any open sub-list; moving within the sub-list leaves it
    // open.
    if (levels.size() == 1) CloseFrom(1);
    Draw(l);
  } else if ((key == XK_Right || key == XK_Return || key == XK_KP_Enter) && l.hot >= 0) {
    const IPopupMenu::Item* item = l.menu->GetItem(l.hot);
    // Clearing `hot` makes `Hover` see a change. `Hover` is then given a point one pixel inside
    // the row, so it opens the sub-list as the pointer would, and the sub-list's first item is
    // then highlighted.
    if (item->submenu && levels.size() == 1) {
      const int keep = l.hot;
      l.hot = -1;
      const IRECT row = MenuItemRow(keep, l.rect.W(), metrics);
      Hover(l.rect.L + row.L + 1, l.rect.T + row.T + 1);
      if (levels.size() > 1) {
        levels[1].hot = 0;
        Draw(levels[1]);
      }
    } else if (key != XK_Right && item->enabled && !item->submenu) {
      result = l.menu;
      resultIdx = l.hot;
      return false;
    }
  } else if (key == XK_Left && levels.size() > 1) {
    CloseFrom(1);
  }
  return true;
}

IPopupMenu* PopupSession::Run() {
  const int scr = DefaultScreen(display);
  const ::Window rootWindow = RootWindow(display, scr);
  screen = IRECT(0, 0, DisplayWidth(display, scr), DisplayHeight(display, scr));
  int rootX = 0, rootY = 0;
  ::Window child = 0;
  // The anchor arrives in main-window pixels. It is moved to root coordinates because list
  // rectangles and event positions here all use root coordinates.
  XTranslateCoordinates(display, nest.MainWindow(), rootWindow, anchor.L, anchor.T, &rootX, &rootY, &child);
  anchor = IRECT(rootX, rootY, rootX + anchor.W(), rootY + anchor.H());

  const int w = Width(menu, 60), h = MenuListHeight(menu, metrics);
  Open(&menu, PlaceMenuList(anchor, w, h, screen));
  // Waits until the server has mapped the list, since a pointer grab needs a viewable window.
  XSync(display, False);

  // The item under the pointer now: being there is not yet a choice.
  ::Window rootReturn = 0, childReturn = 0;
  int px = -1, py = -1, wx = 0, wy = 0;
  unsigned int buttons = 0;
  XQueryPointer(display, rootWindow, &rootReturn, &childReturn, &px, &py, &wx, &wy, &buttons);
  // The guard starts from the key under the pointer, or -1 when the pointer is outside every list.
  MenuChoiceGuard guard(ItemKeyAt(px, py));

  const unsigned int grabMask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
  // Both grabs are on the main list's window, so sub-list events arrive there too. The handlers
  // read only root positions, which do not depend on the receiving window.
  XGrabPointer(display, levels[0].win, False, grabMask, GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
  XGrabKeyboard(display, levels[0].win, False, GrabModeAsync, GrabModeAsync, CurrentTime);

  // Returning false from the handler ends the nested loop, and true keeps it running.
  nest.PumpNested([&](XEvent& ev) {
    switch (ev.type) {
      case Expose:
        for (MenuLevel& l : levels) {
          if (l.win == ev.xany.window) nest.PutCanvas(l.win, l.canvas);
        }
        return true;
      case MotionNotify:
        Hover(ev.xmotion.x_root, ev.xmotion.y_root);
        guard.Moved(ItemKeyAt(ev.xmotion.x_root, ev.xmotion.y_root));
        return true;
      case ButtonPress:
        // Buttons 4 and 5 are wheel steps; they neither dismiss the pop-up nor choose an item.
        if (ev.xbutton.button == Button4 || ev.xbutton.button == Button5) return true;
        // A press outside every list ends the loop with no choice.
        if (!InsideAny(ev.xbutton.x_root, ev.xbutton.y_root)) return false;  // dismissed
        guard.Pressed();
        Hover(ev.xbutton.x_root, ev.xbutton.y_root);
        return true;
      case ButtonRelease:
        if (ev.xbutton.button == Button4 || ev.xbutton.button == Button5) return true;
        if (!guard.ReleaseChooses()) return true;
        // A successful choice returns false, ending the loop with `result` set.
        return !Choose(ev.xbutton.x_root, ev.xbutton.y_root);
      case KeyPress:
        // Keysym index 0 ignores modifiers, so keypad Enter and the arrow keys map as listed in
        // `Key`.
        return Key(XLookupKeysym(&ev.xkey, 0));
      default:
        return true;
    }
  });

  // Input is released and every window closed before the choice is recorded, on whichever list,
  // main or sub-list, the item came from.
  XUngrabPointer(display, CurrentTime);
  XUngrabKeyboard(display, CurrentTime);
  CloseFrom(0);
  XFlush(display);
  if (result) result->SetChosenItemIdx(resultIdx);
  return result;
}

}  // namespace

// The chosen index is reset first, so a dismissed or empty menu reads -1. An empty menu opens no
// window at all.
IPopupMenu* RunX11PopupMenu(X11Nest& nest, IPopupMenu& menu, const IRECT& anchor) {
  menu.SetChosenItemIdx(-1);
  if (menu.GetNItems() == 0) return nullptr;
  return PopupSession(nest, menu, anchor).Run();
}

}  // namespace ovra
