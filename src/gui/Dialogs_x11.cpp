// The X11 backend's value-entry box and message box, drawn with the kit's
// renderer in windows of their own while the editor keeps drawing.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "gui/MenuLayout.h"
#include "gui/Window_x11.h"

namespace ovra {

namespace {

// Draws a b-pixel border as four opaque strips along the edges. The canvases here keep scale 1, so
// the sizes are buffer pixels.
void Frame(Canvas& c, const IColor& edge, int w, int h, int b) {
  c.FillIRect(edge, IRECT(0, 0, w, b));
  c.FillIRect(edge, IRECT(0, h - b, w, h));
  c.FillIRect(edge, IRECT(0, 0, b, h));
  c.FillIRect(edge, IRECT(w - b, 0, w, h));
}

// Empty pieces are kept: "a\n" gives "a" and "", and "" gives one empty line. There is always one
// more line than newlines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

}  // namespace

// A modal single-line editor. Only a confirm (Return, keypad Enter, or a click outside the box)
// writes back text and returns true. Escape returns false and leaves text untouched, and so does
// an empty area, before any window is made.
bool RunX11TextEntry(X11Nest& nest, const IRECT& area, const IText& style, int maxChars, std::string& text) {
  Display* display = nest.XDisplay();
  if (area.Empty()) return false;
  const ::Window entry = nest.CreatePopupWindow(area.L, area.T, area.W(), area.H(), false, nest.MainWindow());
  XMapRaised(display, entry);
  // The sync makes sure the window is viewable before focus is set, as X requires for
  // XSetInputFocus.
  XSync(display, False);
  XSetInputFocus(display, entry, RevertToParent, CurrentTime);
  // Both grabs use owner_events False, so every key and every button press anywhere is reported
  // against the entry window.
  XGrabKeyboard(display, entry, False, GrabModeAsync, GrabModeAsync, CurrentTime);
  XGrabPointer(display, entry, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None, None, CurrentTime);

  EntryLine line(text, maxChars);
  bool confirmed = false;
  const int w = area.W(), h = area.H();
  // Scales with the display but is never below 2. At scale 1.5 it is lround(3) = 3.
  const int inset = std::max(2, static_cast<int>(std::lround(2 * nest.Scale())));
  Canvas c(w, h);
  IText s = style;
  s.color = COLOR_BLACK;
  s.align = IText::kAlignNear;
  // Text is never taller than the box.
  s.size = std::min(style.size, h);
  const int visible = w - 2 * inset;
  int scroll = 0;
  auto measure = [&](const std::string& str) { return c.MeasureText(s, str); };
  auto draw = [&] {
    // The offset carries over between draws and is handed back to ScrollFor with the visible width
    // and the measuring function.
    scroll = line.ScrollFor(scroll, visible, measure);
    c.ResetClip();
    c.Clear(COLOR_WHITE);
    // The text moved left by the scroll, shown in the box inside the frame.
    const IRECT inner(inset, 0, w - inset, h);
    const int x0 = inset - scroll;
    const int tw = measure(line.Text());
    c.SetClip(inner);
    // When everything is selected, a highlight fills the text's width, and the text turns white
    // and the caret is hidden.
    if (line.AllSelected()) c.FillIRect(IColor(255, 51, 153, 255), IRECT(x0, 1, x0 + tw, h - 1));
    IText t = s;
    if (line.AllSelected()) t.color = COLOR_WHITE;
    // Vertically centred by hand, because DrawIText draws at the rectangle's top. The width of at
    // least 1 keeps the rectangle non-empty.
    c.DrawIText(t, line.Text(), IRECT(x0, (h - s.size) / 2, x0 + std::max(tw, 1), h));
    if (!line.AllSelected()) {
      // The caret's x is the measured width of the text before it. The caret is max(1, inset / 2)
      // wide, so an inset of 3 gives 1.
      const int cx = x0 + (line.Caret() > 0 ? measure(line.Text().substr(0, size_t(line.Caret()))) : 0);
      c.FillIRect(COLOR_BLACK, IRECT(cx, inset, cx + std::max(1, inset / 2), h - inset));
    }
    // The clip is reset so the frame can cover the full canvas, including the inset strip.
    c.ResetClip();
    Frame(c, IColor(255, 90, 90, 90), w, h, std::max(1, inset / 2));
    nest.PutCanvas(entry, c);
  };
  draw();

  // Returning true keeps pumping events; returning false ends the loop.
  nest.PumpNested([&](XEvent& ev) {
    switch (ev.type) {
      case Expose:
        if (ev.xany.window == entry) draw();
        return true;
      case ButtonPress:
        // A click outside the box confirms it, as leaving a Windows edit box does.
        if (ev.xany.window != entry || ev.xbutton.x < 0 || ev.xbutton.y < 0 || ev.xbutton.x >= w || ev.xbutton.y >= h) {
          confirmed = true;
          return false;
        }
        // A click inside only drops the select-all state.
        line.Deselect();
        draw();
        return true;
      case KeyPress: {
        char buf[16] = {};
        KeySym key = 0;
        // One byte is held back so the buffer stays terminated. Only single-byte results are
        // typed, so multi-byte input is ignored.
        const int n = XLookupString(&ev.xkey, buf, sizeof buf - 1, &key, nullptr);
        // confirmed stays false, so the text is discarded.
        if (key == XK_Escape) return false;
        if (key == XK_Return || key == XK_KP_Enter) {
          confirmed = true;
          return false;
        }
        using K = EntryLine::Key;
        if (key == XK_BackSpace) {
          line.Press(K::Backspace);
        } else if (key == XK_Delete || key == XK_KP_Delete) {
          line.Press(K::Delete);
        } else if (key == XK_Left || key == XK_KP_Left) {
          line.Press(K::Left);
        } else if (key == XK_Right || key == XK_KP_Right) {
          line.Press(K::Right);
        } else if (key == XK_Home || key == XK_KP_Home) {
          line.Press(K::Home);
        } else if (key == XK_End || key == XK_KP_End) {
          line.Press(K::End);
        } else if (n == 1) {
          line.Type(buf[0]);
        }
        draw();
        return true;
      }
      default:
        return true;
    }
  });
  // Grabs are released before the window is destroyed. The flush sends all of it at once, since no
  // more events are read here.
  XUngrabKeyboard(display, CurrentTime);
  XUngrabPointer(display, CurrentTime);
  XDestroyWindow(display, entry);
  XFlush(display);
  if (confirmed) text = line.Text();
  return confirmed;
}

// Sizes come from the display scale through px, because the canvas itself stays at scale 1.
void RunX11MessageBox(X11Nest& nest, const std::string& message, const std::string& caption) {
  Display* display = nest.XDisplay();
  const double scale = nest.Scale();
  auto px = [scale](int v) { return static_cast<int>(std::lround(v * scale)); };
  const IText textStyle(px(12), IColor(255, 20, 20, 24), "Verdana", IText::kStyleNormal, IText::kAlignCenter);
  const std::vector<std::string> lines = Lines(message);
  // A 1 × 1 canvas is enough, since MeasureText only renders the text mask and never touches the
  // buffer.
  Canvas measure(1, 1);
  int widest = 0;
  for (const std::string& l : lines) widest = std::max(widest, measure.MeasureText(textStyle, l));
  const int lineH = px(17);
  // Width is at least 220 scaled, or the widest line plus 40. Height is 76 plus 17 per line: at
  // scale 1, two lines give 110.
  const int w = std::max(px(220), widest + px(40));
  const int h = px(76) + lineH * static_cast<int>(lines.size());
  XWindowAttributes main{};
  XGetWindowAttributes(display, nest.MainWindow(), &main);
  const int screen = DefaultScreen(display);
  int rootX = 0, rootY = 0;
  ::Window child = 0;
  // Centres the box on the main window and converts that point to root coordinates.
  XTranslateCoordinates(display, nest.MainWindow(), RootWindow(display, screen), (main.width - w) / 2,
                        (main.height - h) / 2, &rootX, &rootY, &child);
  // Keeps the box on screen. A box larger than the screen is pinned to 0.
  rootX = std::clamp(rootX, 0, std::max(0, DisplayWidth(display, screen) - w));
  rootY = std::clamp(rootY, 0, std::max(0, DisplayHeight(display, screen) - h));
  const ::Window box = nest.CreatePopupWindow(rootX, rootY, w, h, false);
  XStoreName(display, box, caption.c_str());
  // With WM_DELETE_WINDOW registered, the window manager's close button arrives as a ClientMessage
  // handled below.
  Atom wmDelete = nest.WmDelete();
  XSetWMProtocols(display, box, &wmDelete, 1);
  XSetTransientForHint(display, box, nest.MainWindow());
  XMapRaised(display, box);
  XSync(display, False);

  // A 70 × 24 button (scaled), centred, 12 above the bottom.
  const IRECT button((w - px(70)) / 2, h - px(36), (w + px(70)) / 2, h - px(12));
  Canvas c(w, h);
  auto draw = [&] {
    c.ResetClip();
    c.Clear(IColor(255, 236, 236, 240));
    for (size_t i = 0; i < lines.size(); ++i) {
      const int top = px(20) + lineH * static_cast<int>(i);
      c.DrawIText(textStyle, lines[i], IRECT(px(10), top, w - px(10), top + lineH));
    }
    c.FillIRect(IColor(255, 120, 120, 130), button);
    // A one-pixel outline, made by filling the button and then a lighter rectangle one pixel
    // inside it.
    c.FillIRect(IColor(255, 250, 250, 252), IRECT(button.L + 1, button.T + 1, button.R - 1, button.B - 1));
    // The label is pushed down 5, because DrawIText places text at the rectangle's top.
    c.DrawIText(textStyle, "OK", IRECT(button.L, button.T + px(5), button.R, button.B));
    nest.PutCanvas(box, c);
  };
  draw();
  nest.PumpNested([&](XEvent& ev) {
    // Events for other windows are passed over and the loop continues.
    if (ev.xany.window != box) return true;
    switch (ev.type) {
      case Expose:
        draw();
        return true;
      case ButtonRelease:
        // A release, not a press, inside the button closes the box.
        return !button.Contains(ev.xbutton.x, ev.xbutton.y);
      case KeyPress: {
        // Index 0 gives the unshifted keysym, so modifiers don't change which keys close the box.
        const KeySym key = XLookupKeysym(&ev.xkey, 0);
        return !(key == XK_Return || key == XK_KP_Enter || key == XK_Escape || key == XK_space);
      }
      case ClientMessage:
        // Closing the window through the window manager also ends the box.
        return !(ev.xclient.message_type == nest.WmProtocols() &&
                 static_cast<Atom>(ev.xclient.data.l[0]) == nest.WmDelete());
      default:
        return true;
    }
  });
  XDestroyWindow(display, box);
  XFlush(display);
}

}  // namespace ovra
