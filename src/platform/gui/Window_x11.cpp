// The editor's native window on X11: a child of the host's parent window (or
// a top-level window), run by a thread of its own with its own display
// connection. The thread handles the events, ticks the 25 fps redraw and runs
// the pop-up menus, the value-entry box and the message box as further X11
// windows, so nothing depends on the host calling the idle opcode.
//
// Xlib is used without XInitThreads: the display connection is opened and the
// window created on the caller's thread in Open(), then used only by the
// window thread, and released again in Close() after that thread has ended.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "platform/gui/IPopupMenu.h"
#include "platform/gui/PlatformBackends.h"

namespace ovra {

namespace {

using Clock = std::chrono::steady_clock;
// Period of the redraw tick that Run and PumpNested drive with client.OnWindowFrame; 40 ms gives
// 25 calls per second.
constexpr auto kFramePeriod = std::chrono::milliseconds(40);  // 25 frames per second
// Compared with the difference of two X server event timestamps, which count milliseconds.
constexpr unsigned long kDoubleClickMs = 400;
// Pixels the second left press may lie from the first on each axis, checked separately for x and
// y, and still count as a double click.
constexpr int kDoubleClickSlop = 4;

// Look of the pop-up lists, value entry and message box.
constexpr IColor kMenuBack(255, 38, 38, 44);
// Drawn as the one-pixel frame round each pop-up list after its rows.
constexpr IColor kMenuBorder(255, 96, 96, 108);
constexpr IColor kMenuText(255, 232, 232, 236);
// Background of the highlighted row; a disabled row is never filled with it.
constexpr IColor kMenuHot(255, 214, 104, 36);
constexpr IColor kMenuHotText(255, 255, 255, 255);
// Height of one list row; the list height is item count times this plus two border pixels.
constexpr int kMenuItemHeight = 18;
constexpr int kMenuTextSize = 12;
// Text inset from a row's left edge; it is also counted on the right side when the list width is
// measured.
constexpr int kMenuPadX = 10;
// Width kept free at a row's right end for the submenu triangle, counted in the list width only
// when some item has a submenu.
constexpr int kMenuArrowSpace = 16;

// Converts canvas pixels to the visual's layout. Most X servers use
// 0x00RRGGBB in 32-bit pixels, which is the canvas layout.
struct PixelFormat {
  // Defaults match the canvas layout, so Convert only masks off alpha until From is called with a
  // visual.
  unsigned long rMask = 0xFF0000, gMask = 0xFF00, bMask = 0xFF;
  int rShift = 16, gShift = 8, bShift = 0;
  bool native = true;

  // Counts the trailing zero bits of a channel mask, i.e. the bit where the channel starts; a zero
  // mask gives 0.
  static int ShiftOf(unsigned long mask) {
    int s = 0;
    while (mask && !(mask & 1)) {
      mask >>= 1;
      ++s;
    }
    return s;
  }
  // Each shift places an 8-bit channel so its top bits fill the mask: shift = first bit minus (8
  // minus mask width). For red 0xFF0000: 16 - (8 - 8) = 16. For a 2-bit mask 0x3: 0 - 6 = -6, so
  // the value is moved right by 6 and only its top two bits remain.
  void From(const Visual* v) {
    rMask = v->red_mask;
    gMask = v->green_mask;
    bMask = v->blue_mask;
    rShift = ShiftOf(rMask) - (8 - __builtin_popcountl(rMask));
    gShift = ShiftOf(gMask) - (8 - __builtin_popcountl(gMask));
    bShift = ShiftOf(bMask) - (8 - __builtin_popcountl(bMask));
    // Only the exact 0x00RRGGBB layout takes the fast path; a BGR visual with red mask 0xFF gets
    // rShift 0 and goes through place.
    native = rMask == 0xFF0000 && gMask == 0xFF00 && bMask == 0xFF;
  }
  // Alpha is dropped in both paths; X windows of these visuals take no alpha channel.
  uint32_t Convert(uint32_t p) const {
    if (native) return p & 0x00FFFFFF;
    auto place = [](uint32_t v, int shift, unsigned long mask) {
      // A negative shift means the mask is wider than 8 bits' top, so the value moves right; the
      // mask then cuts off bits that spill into other channels.
      return uint32_t((shift >= 0 ? (v << shift) : (v >> -shift)) & mask);
    };
    return place((p >> 16) & 255, rShift, rMask) | place((p >> 8) & 255, gShift, gMask) | place(p & 255, bShift, bMask);
  }
};

// X errors on our own connections (a host that destroyed its parent window,
// and with it ours, before closing the editor; a focus request refused) must
// not reach Xlib's default handler, which ends the process. A handler chained
// in front of the host's takes the errors of our displays and passes all
// others on. It is installed while any editor window is open.
class XErrorTrap {
 public:
  // The handler is swapped in only when the first display is registered, so the host's handler is
  // saved once, however many editors open.
  static void Add(Display* d) {
    std::lock_guard lock(Mutex());
    Displays().insert(d);
    if (Displays().size() == 1) previous = XSetErrorHandler(&Handler);
  }
  // erase returns 0 for a display that was never added, so an unmatched Remove leaves the handler
  // alone.
  static void Remove(Display* d) {
    std::lock_guard lock(Mutex());
    if (Displays().erase(d) && Displays().empty()) {
      // Put the host's handler back only if nobody replaced ours meanwhile.
      XErrorHandler current = XSetErrorHandler(previous);
      if (current != &Handler) XSetErrorHandler(current);
      previous = nullptr;
    }
  }

 private:
  // Errors on a registered display are swallowed by returning 0; the lock is released before
  // calling the saved handler so that handler may itself call into the trap.
  static int Handler(Display* d, XErrorEvent* e) {
    XErrorHandler next = nullptr;
    {
      std::lock_guard lock(Mutex());
      if (Displays().count(d)) return 0;
      next = previous;
    }
    return next ? next(d, e) : 0;
  }
  static std::mutex& Mutex() {
    static std::mutex m;
    return m;
  }
  static std::set<Display*>& Displays() {
    static std::set<Display*> displays;
    return displays;
  }
  // The handler that was active when the first display was added; null while no display is
  // registered.
  static inline XErrorHandler previous = nullptr;
};

// Owns one display connection and one editor window; everything X-related after Open runs on the
// window thread started there, and Close joins that thread before releasing the connection.
class X11Window final : public PlatformWindow {
 public:
  // The client is held by reference and must outlive this window, since the window thread calls it
  // until Close returns.
  explicit X11Window(WindowClient& c) : client(c) {}
  ~X11Window() override { Close(); }

  // Calling Close first makes a second Open replace the earlier window and thread instead of
  // leaking them.
  bool Open(void* parent, int w, int h) override {
    Close();
    if (w <= 0 || h <= 0) return false;
    display = XOpenDisplay(nullptr);
    if (!display) return false;
    XErrorTrap::Add(display);
    const int screen = DefaultScreen(display);
    visual = DefaultVisual(display, screen);
    depth = DefaultDepth(display, screen);
    // PutBuffer builds images with 32-bit pixels and rows of w*4 bytes, so only TrueColor visuals
    // of depth 24 or 32 are accepted.
    if (visual->c_class != TrueColor || (depth != 24 && depth != 32)) {
      XErrorTrap::Remove(display);
      XCloseDisplay(display);
      display = nullptr;
      return false;
    }
    format.From(visual);
    // A colormap matching the visual is needed because the window is created with an explicit
    // visual and depth.
    colormap = XCreateColormap(display, RootWindow(display, screen), visual, AllocNone);
    width = w;
    height = h;
    // A non-null parent is the host's X window id carried in the pointer value; null makes a
    // top-level window on the root.
    const ::Window parentWindow =
        parent ? static_cast<::Window>(reinterpret_cast<uintptr_t>(parent)) : RootWindow(display, screen);
    topLevel = parent == nullptr;

    XSetWindowAttributes attrs{};
    attrs.colormap = colormap;
    attrs.border_pixel = 0;
    attrs.background_pixel = 0;
    // The window is created with its event mask already set, so the events it must react to are
    // selected from the start.
    attrs.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | LeaveWindowMask |
                       EnterWindowMask | StructureNotifyMask | KeyPressMask;
    window = XCreateWindow(display, parentWindow, 0, 0, unsigned(w), unsigned(h), 0, depth, InputOutput, visual,
                           CWColormap | CWBorderPixel | CWBackPixel | CWEventMask, &attrs);
    if (!window) {
      XFreeColormap(display, colormap);
      XErrorTrap::Remove(display);
      XCloseDisplay(display);
      display = nullptr;
      return false;
    }
    wmProtocols = XInternAtom(display, "WM_PROTOCOLS", False);
    wmDelete = XInternAtom(display, "WM_DELETE_WINDOW", False);
    // Only the top-level window gets a title, the close protocol and min equal to max size hints,
    // which keep window managers from resizing it.
    if (topLevel) {
      XStoreName(display, window, "Ovra");
      XSetWMProtocols(display, window, &wmDelete, 1);
      XSizeHints* hints = XAllocSizeHints();
      hints->flags = PMinSize | PMaxSize;
      hints->min_width = hints->max_width = w;
      hints->min_height = hints->max_height = h;
      XSetWMNormalHints(display, window, hints);
      XFree(hints);
    } else {
      // Hosts that embed through XEmbed look for this: version 0, mapped.
      const long info[2] = {0, 1};
      // The property type is the atom itself and the format 32 bits, as the XEmbed info property
      // expects.
      const Atom xembed = XInternAtom(display, "_XEMBED_INFO", False);
      XChangeProperty(display, window, xembed, xembed, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(info), 2);
    }
    gc = XCreateGC(display, window, 0, nullptr);
    // The back buffer mirrors what is on screen in the visual's pixel layout, so Expose can be
    // repainted without asking the client.
    backBuffer.assign(size_t(w) * size_t(h), 0);
    XMapWindow(display, window);
    XFlush(display);

    // The pipe lets Close wake the window thread out of poll; if it cannot be made, everything
    // built so far is released here.
    if (pipe(wakePipe) != 0) {
      DestroyWindowResources();
      return false;
    }
    // Both ends are non-blocking so Close's write never stalls and the drain loop in WaitForEvents
    // stops once the pipe is empty.
    fcntl(wakePipe[0], F_SETFL, O_NONBLOCK);
    fcntl(wakePipe[1], F_SETFL, O_NONBLOCK);
    // The flags are reset before the thread starts, since the thread reads stop from its first
    // loop.
    stop = false;
    closeRequested = false;
    running = true;
    thread = std::thread([this] { Run(); });
    return true;
  }

  // Does nothing when no thread was started, which includes a failed Open; those paths already
  // released their resources.
  void Close() override {
    if (!thread.joinable()) return;
    stop = true;
    const char byte = 1;
    // One byte makes the thread's poll return at once instead of waiting out the frame timeout.
    [[maybe_unused]] const ssize_t n = write(wakePipe[1], &byte, 1);
    thread.join();
    running = false;
    close(wakePipe[0]);
    close(wakePipe[1]);
    wakePipe[0] = wakePipe[1] = -1;
    // Runs after join, on the caller's thread, so the display is never used by two threads at
    // once.
    DestroyWindowResources();
  }

  bool IsOpen() const override { return running; }
  bool CloseRequested() const override { return closeRequested; }
  // Returns 0 while closed so callers do not hold a stale window id.
  unsigned long NativeHandle() const override { return running ? window : 0; }

  // A frame whose size differs from the window is ignored. Only the rows and columns of the
  // clipped area are converted into the back buffer and sent; the rest of the buffer keeps its
  // earlier content.
  void Present(const Canvas& frame, const IRECT& area) override {
    if (!display || frame.Width() != width || frame.Height() != height) return;
    const IRECT r = area.Intersect(IRECT(0, 0, width, height));
    if (r.Empty()) return;
    for (int y = r.T; y < r.B; ++y) {
      const uint32_t* src = frame.Data() + size_t(y) * width;
      uint32_t* dst = backBuffer.data() + size_t(y) * width;
      for (int x = r.L; x < r.R; ++x) dst[x] = format.Convert(src[x]);
    }
    PutBuffer(window, backBuffer.data(), width, height, r);
  }

  IPopupMenu* ShowPopupMenu(IPopupMenu& menu, int x, int y) override;
  bool PromptText(const IRECT& area, const IText& style, int maxChars, std::string& text) override;
  void ShowMessage(const std::string& message, const std::string& caption) override;

 private:
  // One open pop-up list window.
  struct MenuLevel {
    // The list whose items this level shows; for level 1 it is the submenu of the hot item of
    // level 0.
    IPopupMenu* menu = nullptr;
    ::Window win = 0;
    int x = 0, y = 0, w = 0, h = 0;  // root coordinates
    // Index of the highlighted row, or -1 when none is.
    int hot = -1;
    // Holds the drawn list so an Expose can resend it without redrawing.
    Canvas canvas;
  };

  void Run();
  void HandleMainEvent(XEvent& ev);
  // Keeps the editor alive while a nested loop (menu, entry, message) runs:
  // repaints exposed parts of the main window and ticks the redraw timer.
  bool PumpNested(Clock::time_point& nextFrame, const std::function<bool(XEvent&)>& handler);
  // Blocks until the X connection or the wake pipe is readable or the next frame is due.
  void WaitForEvents(Clock::time_point nextFrame);
  void PutBuffer(::Window target, const uint32_t* pixels, int w, int h, const IRECT& r);
  void PutCanvas(::Window target, const Canvas& canvas);
  ::Window CreatePopupWindow(int x, int y, int w, int h, bool overrideRedirect, ::Window parent = 0);
  void DrawMenu(MenuLevel& level);
  IMouseMod ModFromState(unsigned int state) const;
  void DestroyWindowResources();

  // Receives mouse events and frame ticks, all on the window thread.
  WindowClient& client;
  std::thread thread;
  std::atomic<bool> stop{false};
  std::atomic<bool> running{false};
  std::atomic<bool> closeRequested{false};
  // [0] is read by the window thread's poll, [1] is written by Close; -1 when no pipe is open.
  int wakePipe[2] = {-1, -1};

  Display* display = nullptr;
  Visual* visual = nullptr;
  int depth = 24;
  Colormap colormap = 0;
  ::Window window = 0;
  GC gc = nullptr;
  bool topLevel = false;
  Atom wmProtocols = 0, wmDelete = 0;
  PixelFormat format;
  int width = 0, height = 0;
  std::vector<uint32_t> backBuffer;
  // Conversion buffer reused by PutCanvas, so pop-ups do not allocate a new buffer for each
  // redraw.
  std::vector<uint32_t> scratch;

  // Double-click detection on the left button.
  Time lastPressTime = 0;
  // Starts far off-screen so no earlier press can match before the first real one.
  int lastPressX = -1000, lastPressY = -1000;
  // True when the last left press can start a double click; cleared after a double click so a
  // third click is a plain press.
  bool hadPress = false;
};

// Releases in reverse order of creation; safe to call on a partly built window because each handle
// is checked.
void X11Window::DestroyWindowResources() {
  if (!display) return;
  if (gc) XFreeGC(display, gc);
  if (window) XDestroyWindow(display, window);
  if (colormap) XFreeColormap(display, colormap);
  // Forces pending requests to the server now, so their errors still reach the trap before this
  // display is removed from it.
  XSync(display, False);  // collect errors while the trap still holds
  XErrorTrap::Remove(display);
  XCloseDisplay(display);
  display = nullptr;
  gc = nullptr;
  window = 0;
  colormap = 0;
}

// Wraps the caller's pixels in an XImage without copying them and sends only the rectangle r, at
// the same position in source and target.
void X11Window::PutBuffer(::Window target, const uint32_t* pixels, int w, int h, const IRECT& r) {
  XImage* image = XCreateImage(display, visual, unsigned(depth), ZPixmap, 0,
                               reinterpret_cast<char*>(const_cast<uint32_t*>(pixels)), unsigned(w), unsigned(h), 32,
                               w * 4);
  if (!image) return;
  XPutImage(display, target, gc, image, r.L, r.T, r.L, r.T, unsigned(r.W()), unsigned(r.H()));
  // Clearing data keeps XDestroyImage from freeing memory the vector owns.
  image->data = nullptr;  // the pixels are ours
  XDestroyImage(image);
  XFlush(display);
}

// Converts the whole canvas and sends all of it.
void X11Window::PutCanvas(::Window target, const Canvas& canvas) {
  scratch.resize(size_t(canvas.Width()) * canvas.Height());
  for (size_t i = 0; i < scratch.size(); ++i) scratch[i] = format.Convert(canvas.Data()[i]);
  PutBuffer(target, scratch.data(), canvas.Width(), canvas.Height(), canvas.Bounds());
}

// Maps X modifier state: Button1 to left, Button3 to right, Shift, Control, and Mod1 as Alt. The
// state is that before the event, so press and release handlers override L and R.
IMouseMod X11Window::ModFromState(unsigned int state) const {
  IMouseMod m;
  m.L = (state & Button1Mask) != 0;
  m.R = (state & Button3Mask) != 0;
  m.S = (state & ShiftMask) != 0;
  m.C = (state & ControlMask) != 0;
  m.A = (state & Mod1Mask) != 0;
  return m;
}

void X11Window::WaitForEvents(Clock::time_point nextFrame) {
  // Events Xlib has already read into its queue would not make the socket readable, so poll is
  // skipped while any are pending.
  if (XPending(display) > 0) return;
  const auto now = Clock::now();
  int timeoutMs = 0;
  if (nextFrame > now) {
    // One millisecond is added because the cast truncates: 12.7 ms left gives 12 + 1 = 13, so poll
    // does not wake just before the tick. A tick already due gives 0, a poll that does not wait.
    timeoutMs = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(nextFrame - now).count()) + 1;
  }
  pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
  poll(fds, 2, timeoutMs);
  // Empties the pipe so a wake byte does not make every later poll return at once.
  if (fds[1].revents & POLLIN) {
    char buf[16];
    while (read(wakePipe[0], buf, sizeof buf) > 0) {
    }
  }
}

// Each pass handles every queued event, then ticks the frame if due, then sleeps until the next
// event, wake byte or tick.
void X11Window::Run() {
  auto nextFrame = Clock::now();
  while (!stop) {
    while (!stop && XPending(display) > 0) {
      XEvent ev;
      XNextEvent(display, &ev);
      HandleMainEvent(ev);
    }
    if (stop) break;
    const auto now = Clock::now();
    if (now >= nextFrame) {
      client.OnWindowFrame();
      // Adding the period keeps a steady cadence; after a stall longer than one period, e.g. 200
      // ms, the schedule restarts from now instead of firing catch-up ticks.
      nextFrame += kFramePeriod;
      if (nextFrame < now) nextFrame = now + kFramePeriod;
      // Sends whatever drawing the frame tick queued.
      XFlush(display);
    }
    WaitForEvents(nextFrame);
  }
}

void X11Window::HandleMainEvent(XEvent& ev) {
  using ME = WindowClient::MouseEvent;
  switch (ev.type) {
    case Expose: {
      // Exposed parts are refilled from the back buffer, clipped to the window.
      const IRECT r(ev.xexpose.x, ev.xexpose.y, ev.xexpose.x + ev.xexpose.width, ev.xexpose.y + ev.xexpose.height);
      PutBuffer(window, backBuffer.data(), width, height, r.Intersect(IRECT(0, 0, width, height)));
      break;
    }
    case ButtonPress: {
      const XButtonEvent& b = ev.xbutton;
      IMouseMod mod = ModFromState(b.state);
      // Buttons 4 and 5 are wheel steps: 4 gives +1, 5 gives -1; they never enter double-click
      // detection.
      if (b.button == Button4 || b.button == Button5) {
        client.OnWindowMouse(ME::Wheel, b.x, b.y, mod, b.button == Button4 ? 1 : -1);
        break;
      }
      // Middle and other buttons are ignored.
      if (b.button != Button1 && b.button != Button3) break;
      mod.L = b.button == Button1;
      mod.R = b.button == Button3;
      bool dbl = false;
      if (b.button == Button1) {
        // Example: left presses at times 1000, 1300 and 1500 at one spot; the second is a double
        // click (300 ≤ 400), which clears hadPress, so the third is reported as Down.
        dbl = hadPress && b.time - lastPressTime <= kDoubleClickMs && std::abs(b.x - lastPressX) <= kDoubleClickSlop &&
              std::abs(b.y - lastPressY) <= kDoubleClickSlop;
        hadPress = !dbl;
        lastPressTime = b.time;
        lastPressX = b.x;
        lastPressY = b.y;
      }
      client.OnWindowMouse(dbl ? ME::DoubleClick : ME::Down, b.x, b.y, mod, 0);
      break;
    }
    case ButtonRelease: {
      const XButtonEvent& b = ev.xbutton;
      if (b.button != Button1 && b.button != Button3) break;
      IMouseMod mod = ModFromState(b.state);
      mod.L = b.button == Button1;
      mod.R = b.button == Button3;
      client.OnWindowMouse(ME::Up, b.x, b.y, mod, 0);
      break;
    }
    case MotionNotify: {
      // Only the latest position matters.
      while (XCheckTypedWindowEvent(display, window, MotionNotify, &ev)) {
      }
      client.OnWindowMouse(ME::Move, ev.xmotion.x, ev.xmotion.y, ModFromState(ev.xmotion.state), 0);
      break;
    }
    case LeaveNotify:
      // Crossings caused by grabs, such as a pop-up taking the pointer, are not reported as a
      // leave.
      if (ev.xcrossing.mode == NotifyNormal) {
        client.OnWindowMouse(ME::Leave, ev.xcrossing.x, ev.xcrossing.y, ModFromState(ev.xcrossing.state), 0);
      }
      break;
    case ClientMessage:
      // Only the top-level window registers WM_DELETE_WINDOW; the flag is left for the client to
      // read through CloseRequested.
      if (ev.xclient.message_type == wmProtocols && static_cast<Atom>(ev.xclient.data.l[0]) == wmDelete) {
        closeRequested = true;
      }
      break;
    default:
      break;
  }
}

// Runs a modal loop on the window thread. Expose and client messages of the editor window are
// handled as in Run; every other event goes to handler, and a false from it ends the loop with
// true. Returns false when Close stopped the thread.
bool X11Window::PumpNested(Clock::time_point& nextFrame, const std::function<bool(XEvent&)>& handler) {
  while (!stop) {
    while (!stop && XPending(display) > 0) {
      XEvent ev;
      XNextEvent(display, &ev);
      if (ev.xany.window == window && ev.type == Expose) {
        HandleMainEvent(ev);
        continue;
      }
      if (ev.type == ClientMessage && ev.xany.window == window) {
        HandleMainEvent(ev);
        continue;
      }
      if (!handler(ev)) return true;
    }
    if (stop) break;
    const auto now = Clock::now();
    if (now >= nextFrame) {
      client.OnWindowFrame();
      // Restarts from now rather than keeping cadence, so a slow nested handler never causes
      // back-to-back ticks.
      nextFrame = now + kFramePeriod;
    }
    WaitForEvents(nextFrame);
  }
  return false;  // the window is closing
}

::Window X11Window::CreatePopupWindow(int x, int y, int w, int h, bool overrideRedirect, ::Window parent) {
  XSetWindowAttributes attrs{};
  attrs.colormap = colormap;
  attrs.border_pixel = 0;
  attrs.background_pixel = 0;
  attrs.override_redirect = overrideRedirect ? True : False;
  attrs.save_under = True;
  attrs.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                     StructureNotifyMask;
  // Without a parent the window goes on the root, so x and y are root coordinates.
  const ::Window p = parent ? parent : RootWindow(display, DefaultScreen(display));
  return XCreateWindow(display, p, x, y, unsigned(std::max(w, 1)), unsigned(std::max(h, 1)), 0, depth, InputOutput,
                       visual, CWColormap | CWBorderPixel | CWBackPixel | CWOverrideRedirect | CWSaveUnder | CWEventMask,
                       &attrs);
}

// Redraws the whole list into its canvas and sends it. Row i spans y from 1 + 18i to 1 + 18(i +
// 1), inside the one-pixel border.
void X11Window::DrawMenu(MenuLevel& level) {
  Canvas& c = level.canvas;
  c.ResetClip();
  c.Clear(kMenuBack);
  const IText style(kMenuTextSize, kMenuText, "Verdana", IText::kStyleNormal, IText::kAlignNear);
  for (int i = 0; i < level.menu->GetNItems(); ++i) {
    const IPopupMenu::Item* item = level.menu->GetItem(i);
    const IRECT row(1, 1 + i * kMenuItemHeight, level.w - 1, 1 + (i + 1) * kMenuItemHeight);
    IText s = style;
    if (i == level.hot && item->enabled) {
      c.FillIRect(kMenuHot, row);
      s.color = kMenuHotText;
    } else if (!item->enabled) {
      s.color = Darken(kMenuText, 0.45f);
    }
    // Text is lowered by (18 - 12) / 2 = 3 pixels to centre it in the row.
    const IRECT textRect(row.L + kMenuPadX, row.T + (kMenuItemHeight - kMenuTextSize) / 2, row.R - kMenuArrowSpace,
                         row.B);
    c.DrawIText(s, item->text, textRect);
    if (item->submenu) {
      // A small right-pointing triangle.
      const int ax = row.R - 11, ay = row.T + kMenuItemHeight / 2;
      // Four columns of heights 7, 5, 3 and 1 pixels, each centred on ay, form the triangle.
      for (int k = 0; k < 4; ++k) c.FillIRect(s.color, IRECT(ax + k, ay - 3 + k, ax + k + 1, ay + 4 - k));
    }
  }
  // One-pixel border.
  c.FillIRect(kMenuBorder, IRECT(0, 0, level.w, 1));
  // The border is drawn after the rows so a highlight fill never covers it.
  c.FillIRect(kMenuBorder, IRECT(0, level.h - 1, level.w, level.h));
  c.FillIRect(kMenuBorder, IRECT(0, 0, 1, level.h));
  c.FillIRect(kMenuBorder, IRECT(level.w - 1, 0, level.w, level.h));
  PutCanvas(level.win, c);
}

// Runs the menu modally and returns the list whose item was chosen, possibly a submenu, with that
// item's index set on it; returns null when dismissed.
IPopupMenu* X11Window::ShowPopupMenu(IPopupMenu& menu, int x, int y) {
  // Cleared first so a dismissed or failed menu leaves no earlier choice behind.
  menu.SetChosenItemIdx(-1);
  if (!display || menu.GetNItems() == 0) return nullptr;
  const int screen = DefaultScreen(display);
  const int screenW = DisplayWidth(display, screen), screenH = DisplayHeight(display, screen);
  int rootX = 0, rootY = 0;
  ::Window child = 0;
  // The lists are children of the root, so the click position in the editor is turned into root
  // coordinates.
  XTranslateCoordinates(display, window, RootWindow(display, screen), x, y, &rootX, &rootY, &child);

  Canvas measure(1, 1);
  const IText style(kMenuTextSize, kMenuText, "Verdana", IText::kStyleNormal, IText::kAlignNear);
  // Reserving two slots keeps element addresses stable, since at most the main list and one
  // sub-list exist at once and references into levels are held across pushes.
  std::vector<MenuLevel> levels;  // [0] main list, [1] open sub-list
  levels.reserve(2);

  auto openLevel = [&](IPopupMenu* m, int lx, int ly, int minWidth) {
    MenuLevel level;
    level.menu = m;
    int textW = 0;
    bool hasSub = false;
    for (int i = 0; i < m->GetNItems(); ++i) {
      textW = std::max(textW, measure.MeasureText(style, m->GetItem(i)->text));
      hasSub = hasSub || m->GetItem(i)->submenu != nullptr;
    }
    // Example: widest text 80 with a submenu present gives 80 + 2*10 + 16 + 2 = 118, unless
    // minWidth is larger.
    level.w = std::max(minWidth, textW + 2 * kMenuPadX + (hasSub ? kMenuArrowSpace : 0) + 2);
    level.h = m->GetNItems() * kMenuItemHeight + 2;
    level.x = std::clamp(lx, 0, std::max(0, screenW - level.w));
    // Clamping keeps the list on screen; a list larger than the screen is pinned at 0.
    level.y = std::clamp(ly, 0, std::max(0, screenH - level.h));
    level.win = CreatePopupWindow(level.x, level.y, level.w, level.h, true);
    level.canvas.Resize(level.w, level.h);
    XMapRaised(display, level.win);
    levels.push_back(std::move(level));
    // Drawn after the push so it draws into the stored element, whose canvas was moved in.
    DrawMenu(levels.back());
  };
  auto closeFrom = [&](size_t depthIndex) {
    while (levels.size() > depthIndex) {
      XDestroyWindow(display, levels.back().win);
      levels.pop_back();
    }
  };
  auto itemAt = [&](const MenuLevel& l, int rx, int ry) {
    // The border rows count as outside. Example: a point 41 pixels below the list top gives (41 -
    // 1) / 18 = 2, the third row.
    if (rx < l.x || rx >= l.x + l.w || ry < l.y + 1 || ry >= l.y + l.h - 1) return -1;
    const int i = (ry - l.y - 1) / kMenuItemHeight;
    return i < l.menu->GetNItems() ? i : -1;
  };

  openLevel(&menu, rootX, rootY, 60);
  // The list must be viewable before the grab, which X refuses for unmapped windows.
  XSync(display, False);
  const unsigned int grabMask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
  // With owner_events False all pointer events report relative to the grab window, so the handlers
  // use root coordinates throughout.
  XGrabPointer(display, levels[0].win, False, grabMask, GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
  XGrabKeyboard(display, levels[0].win, False, GrabModeAsync, GrabModeAsync, CurrentTime);

  IPopupMenu* result = nullptr;
  int resultIdx = -1;
  auto nextFrame = Clock::now() + kFramePeriod;
  auto hover = [&](int rx, int ry) {
    // The deepest list under the pointer takes the highlight.
    for (size_t d = levels.size(); d-- > 0;) {
      const int i = itemAt(levels[d], rx, ry);
      if (i < 0) continue;
      if (levels[d].hot != i) {
        levels[d].hot = i;
        if (d == 0) {
          closeFrom(1);
          const IPopupMenu::Item* item = levels[0].menu->GetItem(i);
          if (item->submenu && item->enabled && item->submenu->GetNItems() > 0) {
            // A sub-list opens at the main list's right edge, overlapping it by 2 pixels, aligned
            // with the hot row.
            openLevel(item->submenu, levels[0].x + levels[0].w - 2, levels[0].y + i * kMenuItemHeight, 40);
            // If clamping pushed it back over the main list, it is flipped to end 2 pixels inside
            // the main list's left edge.
            if (levels.back().x < levels[0].x + levels[0].w - 2) {
              // No room on the right: open to the left instead.
              MenuLevel& sub = levels.back();
              sub.x = std::max(0, levels[0].x - sub.w + 2);
              XMoveWindow(display, sub.win, sub.x, sub.y);
            }
          }
        }
        DrawMenu(levels[d]);
      }
      return;
    }
  };
  auto choose = [&](int rx, int ry) {
    for (size_t d = levels.size(); d-- > 0;) {
      const int i = itemAt(levels[d], rx, ry);
      if (i < 0) continue;
      const IPopupMenu::Item* item = levels[d].menu->GetItem(i);
      // Release over a disabled row or a sub-list opener keeps the menu open.
      if (!item->enabled || item->submenu) return false;  // a sub-list opener is not a choice
      result = levels[d].menu;
      resultIdx = i;
      return true;
    }
    return false;
  };
  auto insideAny = [&](int rx, int ry) {
    for (const MenuLevel& l : levels) {
      if (rx >= l.x && rx < l.x + l.w && ry >= l.y && ry < l.y + l.h) return true;
    }
    return false;
  };

  PumpNested(nextFrame, [&](XEvent& ev) {
    switch (ev.type) {
      case Expose:
        for (MenuLevel& l : levels) {
          if (l.win == ev.xany.window) PutCanvas(l.win, l.canvas);
        }
        return true;
      case MotionNotify:
        hover(ev.xmotion.x_root, ev.xmotion.y_root);
        return true;
      case ButtonPress:
        if (ev.xbutton.button == Button4 || ev.xbutton.button == Button5) return true;
        // A press outside every list dismisses the menu; wheel buttons are ignored.
        if (!insideAny(ev.xbutton.x_root, ev.xbutton.y_root)) return false;  // dismissed
        hover(ev.xbutton.x_root, ev.xbutton.y_root);
        return true;
      case ButtonRelease:
        if (ev.xbutton.button == Button4 || ev.xbutton.button == Button5) return true;
        // The release of the click that opened the list lands outside it and is ignored.
        return !choose(ev.xbutton.x_root, ev.xbutton.y_root);
      case KeyPress: {
        const KeySym key = XLookupKeysym(&ev.xkey, 0);
        if (key == XK_Escape) return false;
        MenuLevel& l = levels.back();
        const int n = l.menu->GetNItems();
        if (key == XK_Down || key == XK_Up) {
          // Keys act on the deepest open list and wrap: Down from the last row gives 0, Up from
          // row 0 or from no highlight gives n - 1.
          l.hot = key == XK_Down ? (l.hot + 1) % n : (l.hot <= 0 ? n - 1 : l.hot - 1);
          if (levels.size() == 1) closeFrom(1);
          DrawMenu(l);
        } else if ((key == XK_Right || key == XK_Return || key == XK_KP_Enter) && l.hot >= 0) {
          const IPopupMenu::Item* item = l.menu->GetItem(l.hot);
          if (item->submenu && levels.size() == 1) {
            const int keep = l.hot;
            l.hot = -1;
            hover(-1, -1);
            // Clearing the main highlight makes the following hover see a change, which opens the
            // sub-list for row keep; its first row is then highlighted.
            levels[0].hot = -1;
            const int rx = levels[0].x + 2, ry = levels[0].y + 1 + keep * kMenuItemHeight;
            hover(rx, ry);
            if (levels.size() > 1) {
              levels[1].hot = 0;
              DrawMenu(levels[1]);
            }
          } else if (key != XK_Right && item->enabled && !item->submenu) {
            result = l.menu;
            resultIdx = l.hot;
            return false;
          }
        } else if (key == XK_Left && levels.size() > 1) {
          closeFrom(1);
        }
        return true;
      }
      default:
        return true;
    }
  });

  // Both grabs end before the lists are destroyed, whether the menu was chosen, dismissed or
  // stopped by Close.
  XUngrabPointer(display, CurrentTime);
  XUngrabKeyboard(display, CurrentTime);
  closeFrom(0);
  XFlush(display);
  if (result) result->SetChosenItemIdx(resultIdx);
  return result;
}

bool X11Window::PromptText(const IRECT& area, const IText& style, int maxChars, std::string& text) {
  if (!display || area.Empty()) return false;
  // The entry box is a child of the editor window, so area is in editor coordinates.
  const ::Window entry = CreatePopupWindow(area.L, area.T, area.W(), area.H(), false, window);
  XMapRaised(display, entry);
  XSync(display, False);
  XSetInputFocus(display, entry, RevertToParent, CurrentTime);
  XGrabKeyboard(display, entry, False, GrabModeAsync, GrabModeAsync, CurrentTime);
  // The pointer grab delivers presses anywhere to the entry with coordinates relative to it;
  // values outside 0..W and 0..H mean a click outside.
  XGrabPointer(display, entry, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None, None, CurrentTime);

  // A negative maxChars counts as 0, which empties the proposed text.
  std::string value = text.substr(0, size_t(std::max(maxChars, 0)));
  bool allSelected = true;  // typing replaces the proposed text
  bool confirmed = false;
  Canvas c(area.W(), area.H());
  IText s = style;
  s.color = COLOR_BLACK;
  s.align = IText::kAlignNear;
  // The font size is capped to the box height.
  s.size = std::min(style.size, area.H());
  auto draw = [&] {
    c.ResetClip();
    c.Clear(COLOR_WHITE);
    const IRECT inner(2, (area.H() - s.size) / 2, area.W() - 2, area.H());
    const int tw = c.MeasureText(s, value);
    if (allSelected && !value.empty()) c.FillIRect(IColor(255, 51, 153, 255), IRECT(2, 1, 2 + tw, area.H() - 1));
    IText t = s;
    if (allSelected) t.color = COLOR_WHITE;
    c.DrawIText(t, value, inner);
    // The caret is a one-pixel line after the text, since editing only happens at the end.
    if (!allSelected) c.FillIRect(COLOR_BLACK, IRECT(2 + tw, 2, 3 + tw, area.H() - 2));
    const IColor edge(255, 90, 90, 90);
    c.FillIRect(edge, IRECT(0, 0, area.W(), 1));
    c.FillIRect(edge, IRECT(0, area.H() - 1, area.W(), area.H()));
    c.FillIRect(edge, IRECT(0, 0, 1, area.H()));
    c.FillIRect(edge, IRECT(area.W() - 1, 0, area.W(), area.H()));
    PutCanvas(entry, c);
  };
  draw();

  auto nextFrame = Clock::now() + kFramePeriod;
  PumpNested(nextFrame, [&](XEvent& ev) {
    switch (ev.type) {
      case Expose:
        if (ev.xany.window == entry) draw();
        return true;
      case ButtonPress:
        // A click outside the box confirms it, as leaving a Windows edit box does.
        if (ev.xany.window != entry || ev.xbutton.x < 0 || ev.xbutton.y < 0 || ev.xbutton.x >= area.W() ||
            ev.xbutton.y >= area.H()) {
          confirmed = true;
          return false;
        }
        allSelected = false;
        draw();
        return true;
      case KeyPress: {
        char buf[16] = {};
        KeySym key = 0;
        const int n = XLookupString(&ev.xkey, buf, sizeof buf - 1, &key, nullptr);
        if (key == XK_Escape) return false;
        if (key == XK_Return || key == XK_KP_Enter) {
          confirmed = true;
          return false;
        }
        // Backspace and Delete both remove the last character, or everything while all is
        // selected.
        if (key == XK_BackSpace || key == XK_Delete) {
          if (allSelected) {
            value.clear();
          } else if (!value.empty()) {
            value.pop_back();
          }
          allSelected = false;
        } else if (key == XK_Left || key == XK_Right || key == XK_End || key == XK_Home) {
          allSelected = false;
        } else if (n == 1 && buf[0] >= 0x20 && buf[0] < 0x7F) {
          if (allSelected) value.clear();
          allSelected = false;
          if (static_cast<int>(value.size()) < maxChars) value.push_back(buf[0]);
        }
        draw();
        return true;
      }
      default:
        return true;
    }
  });
  XUngrabKeyboard(display, CurrentTime);
  XUngrabPointer(display, CurrentTime);
  XDestroyWindow(display, entry);
  XFlush(display);
  // On cancel text is left as the caller passed it.
  if (confirmed) text = value;
  return confirmed;
}

void X11Window::ShowMessage(const std::string& message, const std::string& caption) {
  if (!display) return;
  const IText textStyle(12, IColor(255, 20, 20, 24), "Verdana", IText::kStyleNormal, IText::kAlignCenter);
  Canvas measure(1, 1);
  // Width is the message width plus 40, at least 220 pixels.
  const int w = std::max(220, measure.MeasureText(textStyle, message) + 40);
  const int h = 96;
  const int screen = DefaultScreen(display);
  int rootX = 0, rootY = 0;
  ::Window child = 0;
  // Centres the box over the editor window in root coordinates.
  XTranslateCoordinates(display, window, RootWindow(display, screen), (width - w) / 2, (height - h) / 2, &rootX,
                        &rootY, &child);
  // Not override-redirect, so the window manager decorates it and shows the caption; transient-for
  // ties it to the editor.
  const ::Window box = CreatePopupWindow(rootX, rootY, w, h, false);
  XStoreName(display, box, caption.c_str());
  XSetWMProtocols(display, box, &wmDelete, 1);
  XSetTransientForHint(display, box, window);
  XMapRaised(display, box);
  XSync(display, False);

  const IRECT button((w - 70) / 2, h - 36, (w + 70) / 2, h - 12);
  Canvas c(w, h);
  auto draw = [&] {
    c.ResetClip();
    c.Clear(IColor(255, 236, 236, 240));
    c.DrawIText(textStyle, message, IRECT(10, 20, w - 10, 40));
    c.FillIRect(IColor(255, 120, 120, 130), button);
    c.FillIRect(IColor(255, 250, 250, 252), IRECT(button.L + 1, button.T + 1, button.R - 1, button.B - 1));
    c.DrawIText(textStyle, "OK", IRECT(button.L, button.T + 5, button.R, button.B));
    PutCanvas(box, c);
  };
  draw();
  auto nextFrame = Clock::now() + kFramePeriod;
  PumpNested(nextFrame, [&](XEvent& ev) {
    // Events of every other window, including presses on the editor, are swallowed, which makes
    // the box modal.
    if (ev.xany.window != box) return true;
    switch (ev.type) {
      case Expose:
        draw();
        return true;
      case ButtonRelease:
        // The box closes on a release inside the OK button, on Return, Enter, Escape or Space, or
        // on the window manager's close request.
        return !button.Contains(ev.xbutton.x, ev.xbutton.y);
      case KeyPress: {
        const KeySym key = XLookupKeysym(&ev.xkey, 0);
        return !(key == XK_Return || key == XK_KP_Enter || key == XK_Escape || key == XK_space);
      }
      case ClientMessage:
        return !(ev.xclient.message_type == wmProtocols && static_cast<Atom>(ev.xclient.data.l[0]) == wmDelete);
      default:
        return true;
    }
  });
  XDestroyWindow(display, box);
  XFlush(display);
}

}  // namespace

// The window starts closed; Open creates it and its thread.
std::unique_ptr<PlatformWindow> MakeX11Window(WindowClient& client) { return std::make_unique<X11Window>(client); }

}  // namespace ovra
