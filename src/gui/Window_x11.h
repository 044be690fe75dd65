#pragma once
// What the X11 window's nested windows (the pop-up list, the value entry, the
// message box: PopupMenu_x11.cpp, Dialogs_x11.cpp) need from the window: its
// display connection, the helpers to create and paint further windows, and a
// nested event loop that keeps the editor drawing while they are open. All of
// it runs on the window's own thread.
#include <X11/Xlib.h>

#include <functional>
#include <string>

#include "gui/Canvas.h"
#include "gui/GraphicsTypes.h"
#include "gui/IPopupMenu.h"

namespace ovra {

// Look of the pop-up lists, value entry and message boxes.
inline constexpr IColor kMenuBack(255, 38, 38, 44);
inline constexpr IColor kMenuBorder(255, 96, 96, 108);
inline constexpr IColor kMenuText(255, 232, 232, 236);
inline constexpr IColor kMenuHot(255, 214, 104, 36);
inline constexpr IColor kMenuHotText(255, 255, 255, 255);

class X11Nest {
 public:
  virtual ~X11Nest() = default;
  virtual Display* XDisplay() const = 0;
  // The editor's own window.
  virtual ::Window MainWindow() const = 0;
  virtual Atom WmProtocols() const = 0;
  virtual Atom WmDelete() const = 0;
  // Display scale of the editor: the nested windows are drawn at it.
  virtual double Scale() const = 0;
  // A window on the root (or inside `parent`), not mapped yet.
  virtual ::Window CreatePopupWindow(int x, int y, int w, int h, bool overrideRedirect, ::Window parent = 0) = 0;
  virtual void PutCanvas(::Window target, const Canvas& canvas) = 0;
  // Runs events until `handler` returns false (true then) or the window is
  // closing (false). Exposure and close requests of the main window and the
  // redraw timer are served meanwhile; every other event goes to `handler`.
  virtual bool PumpNested(const std::function<bool(XEvent&)>& handler) = 0;
};

// The pop-up list for the control at `anchor` (window pixels); returns the
// list the user chose in (its chosen index set) or null when dismissed.
IPopupMenu* RunX11PopupMenu(X11Nest& nest, IPopupMenu& menu, const IRECT& anchor);
// The one-line value-entry box over `area` (window pixels).
bool RunX11TextEntry(X11Nest& nest, const IRECT& area, const IText& style, int maxChars, std::string& text);
// A message box with an OK button, centred on the editor; lines are separated by '\n'.
void RunX11MessageBox(X11Nest& nest, const std::string& message, const std::string& caption);

}  // namespace ovra
