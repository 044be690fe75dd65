// The editor's native window on X11: a child of the host's parent window (or
// a top-level window), run by a thread of its own with its own display
// connection. The thread handles the events, ticks the 25 fps redraw and runs
// the pop-up menus, the value-entry box and the message box (PopupMenu_x11.cpp,
// Dialogs_x11.cpp) as further X11 windows, so nothing depends on the host
// calling the idle opcode.
//
// Xlib is used without XInitThreads: the display connection is opened and the
// window created on the caller's thread in Open(), then used only by the
// window thread, and released again in Close() after that thread has ended.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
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

#include "gui/IPopupMenu.h"
#include "gui/PlatformBackends.h"
#include "gui/Window_x11.h"

namespace ovra {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kFramePeriod = std::chrono::milliseconds(40);  // 25 frames per second
constexpr unsigned long kDoubleClickMs = 400;
constexpr int kDoubleClickSlop = 4;

// Converts canvas pixels to the visual's layout. Most X servers use
// 0x00RRGGBB in 32-bit pixels, which is the canvas layout.
struct PixelFormat {
  unsigned long rMask = 0xFF0000, gMask = 0xFF00, bMask = 0xFF;
  int rShift = 16, gShift = 8, bShift = 0;
  bool native = true;

  static int ShiftOf(unsigned long mask) {
    int s = 0;
    while (mask && !(mask & 1)) {
      mask >>= 1;
      ++s;
    }
    return s;
  }
  void From(const Visual* v) {
    rMask = v->red_mask;
    gMask = v->green_mask;
    bMask = v->blue_mask;
    rShift = ShiftOf(rMask) - (8 - __builtin_popcountl(rMask));
    gShift = ShiftOf(gMask) - (8 - __builtin_popcountl(gMask));
    bShift = ShiftOf(bMask) - (8 - __builtin_popcountl(bMask));
    native = rMask == 0xFF0000 && gMask == 0xFF00 && bMask == 0xFF;
  }
  uint32_t Convert(uint32_t p) const {
    if (native) return p & 0x00FFFFFF;
    auto place = [](uint32_t v, int shift, unsigned long mask) {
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
  static void Add(Display* d) {
    std::lock_guard lock(Mutex());
    Displays().insert(d);
    if (Displays().size() == 1) previous = XSetErrorHandler(&Handler);
  }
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
  static inline XErrorHandler previous = nullptr;
};

class X11Window final : public PlatformWindow, private X11Nest {
 public:
  explicit X11Window(WindowClient& c) : client(c) {}
  ~X11Window() override { Close(); }

  bool Open(void* parent, int w, int h) override {
    Close();
    if (w <= 0 || h <= 0) return false;
    display = XOpenDisplay(nullptr);
    if (!display) return false;
    XErrorTrap::Add(display);
    const int screen = DefaultScreen(display);
    visual = DefaultVisual(display, screen);
    depth = DefaultDepth(display, screen);
    if (visual->c_class != TrueColor || (depth != 24 && depth != 32)) {
      XErrorTrap::Remove(display);
      XCloseDisplay(display);
      display = nullptr;
      return false;
    }
    format.From(visual);
    colormap = XCreateColormap(display, RootWindow(display, screen), visual, AllocNone);
    width = w;
    height = h;
    const ::Window parentWindow =
        parent ? static_cast<::Window>(reinterpret_cast<uintptr_t>(parent)) : RootWindow(display, screen);
    topLevel = parent == nullptr;

    XSetWindowAttributes attrs{};
    attrs.colormap = colormap;
    attrs.border_pixel = 0;
    attrs.background_pixel = 0;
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
    if (topLevel) {
      XStoreName(display, window, "Ovra");
      XSetWMProtocols(display, window, &wmDelete, 1);
      FixSize(w, h);
    } else {
      // Hosts that embed through XEmbed look for this: version 0, mapped.
      const long info[2] = {0, 1};
      const Atom xembed = XInternAtom(display, "_XEMBED_INFO", False);
      XChangeProperty(display, window, xembed, xembed, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(info), 2);
    }
    gc = XCreateGC(display, window, 0, nullptr);
    backBuffer.assign(size_t(w) * size_t(h), 0);
    XMapWindow(display, window);
    XFlush(display);

    if (pipe(wakePipe) != 0) {
      DestroyWindowResources();
      return false;
    }
    fcntl(wakePipe[0], F_SETFL, O_NONBLOCK);
    fcntl(wakePipe[1], F_SETFL, O_NONBLOCK);
    stop = false;
    closeRequested = false;
    running = true;
    if (!external) thread = std::thread([this] { Run(); });
    return true;
  }

  void Close() override {
    if (external) return ClosePumped();
    if (!thread.joinable()) return;
    stop = true;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(wakePipe[1], &byte, 1);
    thread.join();
    running = false;
    close(wakePipe[0]);
    close(wakePipe[1]);
    wakePipe[0] = wakePipe[1] = -1;
    DestroyWindowResources();
  }

  bool IsOpen() const override { return running; }
  bool CloseRequested() const override { return closeRequested; }
  unsigned long NativeHandle() const override { return running ? window : 0; }
  bool OpenPumped(void* parent, int w, int h) override;
  int PumpFd() const override { return external && display ? ConnectionNumber(display) : -1; }
  void Pump() override;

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

  bool Resize(int w, int h) override;

  IPopupMenu* ShowPopupMenu(IPopupMenu& menu, const IRECT& anchor) override {
    return display ? RunX11PopupMenu(*this, menu, anchor) : nullptr;
  }
  bool PromptText(const IRECT& area, const IText& style, int maxChars, std::string& text) override {
    return display && RunX11TextEntry(*this, area, style, maxChars, text);
  }
  void ShowMessage(const std::string& message, const std::string& caption) override {
    if (display) RunX11MessageBox(*this, message, caption);
  }

 private:
  // X11Nest
  Display* XDisplay() const override { return display; }
  ::Window MainWindow() const override { return window; }
  Atom WmProtocols() const override { return wmProtocols; }
  Atom WmDelete() const override { return wmDelete; }
  double Scale() const override { return PlatformWindow::Scale(); }
  ::Window CreatePopupWindow(int x, int y, int w, int h, bool overrideRedirect, ::Window parent = 0) override;
  void PutCanvas(::Window target, const Canvas& canvas) override;
  // Keeps the editor alive while a nested loop (menu, entry, message) runs:
  // repaints exposed parts of the main window and ticks the redraw timer.
  bool PumpNested(const std::function<bool(XEvent&)>& handler) override;

  void Run();
  void HandleMainEvent(XEvent& ev);
  void WaitForEvents(Clock::time_point until);
  void PutBuffer(::Window target, const uint32_t* pixels, int w, int h, const IRECT& r);
  // Size limits for the window manager of a top-level window: exactly w x h.
  void FixSize(int w, int h);
  IMouseMod ModFromState(unsigned int state) const;
  void DestroyWindowResources();

  WindowClient& client;
  std::thread thread;
  std::atomic<bool> stop{false};
  std::atomic<bool> running{false};
  std::atomic<bool> closeRequested{false};
  // Pumped by the host (OpenPumped): no thread; the next frame tick's time.
  bool external = false;
  Clock::time_point pumpNextFrame{};
  void ClosePumped();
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
  std::vector<uint32_t> scratch;
  Clock::time_point nextFrame;

  // Double-click detection on the left button.
  Time lastPressTime = 0;
  int lastPressX = -1000, lastPressY = -1000;
  bool hadPress = false;
};

void X11Window::DestroyWindowResources() {
  if (!display) return;
  if (gc) XFreeGC(display, gc);
  if (window) XDestroyWindow(display, window);
  if (colormap) XFreeColormap(display, colormap);
  XSync(display, False);  // collect errors while the trap still holds
  XErrorTrap::Remove(display);
  XCloseDisplay(display);
  display = nullptr;
  gc = nullptr;
  window = 0;
  colormap = 0;
}

void X11Window::FixSize(int w, int h) {
  XSizeHints* hints = XAllocSizeHints();
  hints->flags = PMinSize | PMaxSize;
  hints->min_width = hints->max_width = w;
  hints->min_height = hints->max_height = h;
  XSetWMNormalHints(display, window, hints);
  XFree(hints);
}

bool X11Window::Resize(int w, int h) {
  if (!display || w <= 0 || h <= 0) return false;
  if (w == width && h == height) return true;
  width = w;
  height = h;
  backBuffer.assign(size_t(w) * size_t(h), 0);
  if (topLevel) FixSize(w, h);
  XResizeWindow(display, window, unsigned(w), unsigned(h));
  XFlush(display);
  return true;
}

void X11Window::PutBuffer(::Window target, const uint32_t* pixels, int w, int h, const IRECT& r) {
  XImage* image =
      XCreateImage(display, visual, unsigned(depth), ZPixmap, 0, reinterpret_cast<char*>(const_cast<uint32_t*>(pixels)),
                   unsigned(w), unsigned(h), 32, w * 4);
  if (!image) return;
  XPutImage(display, target, gc, image, r.L, r.T, r.L, r.T, unsigned(r.W()), unsigned(r.H()));
  image->data = nullptr;  // the pixels are ours
  XDestroyImage(image);
  XFlush(display);
}

void X11Window::PutCanvas(::Window target, const Canvas& canvas) {
  scratch.resize(size_t(canvas.Width()) * canvas.Height());
  for (size_t i = 0; i < scratch.size(); ++i) scratch[i] = format.Convert(canvas.Data()[i]);
  PutBuffer(target, scratch.data(), canvas.Width(), canvas.Height(), canvas.Bounds());
}

IMouseMod X11Window::ModFromState(unsigned int state) const {
  IMouseMod m;
  m.L = (state & Button1Mask) != 0;
  m.R = (state & Button3Mask) != 0;
  m.S = (state & ShiftMask) != 0;
  m.C = (state & ControlMask) != 0;
  m.A = (state & Mod1Mask) != 0;
  return m;
}

void X11Window::WaitForEvents(Clock::time_point until) {
  if (XPending(display) > 0) return;
  const auto now = Clock::now();
  int timeoutMs = 0;
  if (until > now) {
    timeoutMs = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count()) + 1;
  }
  pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
  poll(fds, 2, timeoutMs);
  if (fds[1].revents & POLLIN) {
    char buf[16];
    while (read(wakePipe[0], buf, sizeof buf) > 0) {
    }
  }
}

void X11Window::Run() {
  nextFrame = Clock::now();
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
      nextFrame += kFramePeriod;
      if (nextFrame < now) nextFrame = now + kFramePeriod;
      XFlush(display);
    }
    WaitForEvents(nextFrame);
  }
}

void X11Window::HandleMainEvent(XEvent& ev) {
  using ME = WindowClient::MouseEvent;
  switch (ev.type) {
    case Expose: {
      const IRECT r(ev.xexpose.x, ev.xexpose.y, ev.xexpose.x + ev.xexpose.width, ev.xexpose.y + ev.xexpose.height);
      PutBuffer(window, backBuffer.data(), width, height, r.Intersect(IRECT(0, 0, width, height)));
      break;
    }
    case ButtonPress: {
      const XButtonEvent& b = ev.xbutton;
      IMouseMod mod = ModFromState(b.state);
      if (b.button == Button4 || b.button == Button5) {
        client.OnWindowMouse(ME::Wheel, b.x, b.y, mod, b.button == Button4 ? 1 : -1);
        break;
      }
      if (b.button != Button1 && b.button != Button3) break;
      mod.L = b.button == Button1;
      mod.R = b.button == Button3;
      bool dbl = false;
      if (b.button == Button1) {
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
      // Only the latest position matters; motions queued right behind this
      // one are skipped, but never past another event (a press or release
      // must see the pointer where it was then).
      while (XPending(display) > 0) {
        XEvent next;
        XPeekEvent(display, &next);
        if (next.type != MotionNotify || next.xany.window != window) break;
        XNextEvent(display, &ev);
      }
      client.OnWindowMouse(ME::Move, ev.xmotion.x, ev.xmotion.y, ModFromState(ev.xmotion.state), 0);
      break;
    }
    case LeaveNotify:
      if (ev.xcrossing.mode == NotifyNormal) {
        client.OnWindowMouse(ME::Leave, ev.xcrossing.x, ev.xcrossing.y, ModFromState(ev.xcrossing.state), 0);
      }
      break;
    case ClientMessage:
      if (ev.xclient.message_type == wmProtocols && static_cast<Atom>(ev.xclient.data.l[0]) == wmDelete) {
        closeRequested = true;
      }
      break;
    default:
      break;
  }
}

bool X11Window::PumpNested(const std::function<bool(XEvent&)>& handler) {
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
  attrs.event_mask =
      ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask | StructureNotifyMask;
  const ::Window p = parent ? parent : RootWindow(display, DefaultScreen(display));
  return XCreateWindow(
      display, p, x, y, unsigned(std::max(w, 1)), unsigned(std::max(h, 1)), 0, depth, InputOutput, visual,
      CWColormap | CWBorderPixel | CWBackPixel | CWOverrideRedirect | CWSaveUnder | CWEventMask, &attrs);
}

// ---- Pumped by the host -------------------------------------------------------

bool X11Window::OpenPumped(void* parent, int w, int h) {
  Close();
  external = true;
  if (!Open(parent, w, h)) {
    external = false;
    return false;
  }
  pumpNextFrame = Clock::now();
  return true;
}

void X11Window::Pump() {
  if (!external || !running || !display) return;
  while (XPending(display) > 0) {
    XEvent ev;
    XNextEvent(display, &ev);
    HandleMainEvent(ev);
  }
  const auto now = Clock::now();
  if (now >= pumpNextFrame) {
    client.OnWindowFrame();
    pumpNextFrame += kFramePeriod;
    if (pumpNextFrame < now) pumpNextFrame = now + kFramePeriod;
  }
  XFlush(display);
}

void X11Window::ClosePumped() {
  if (!running) return;  // nothing open: stays set for the Open to come
  running = false;
  close(wakePipe[0]);
  close(wakePipe[1]);
  wakePipe[0] = wakePipe[1] = -1;
  DestroyWindowResources();
  external = false;
}

}  // namespace

std::unique_ptr<PlatformWindow> MakeX11Window(WindowClient& client) { return std::make_unique<X11Window>(client); }

}  // namespace ovra
