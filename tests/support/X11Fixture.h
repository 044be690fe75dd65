#pragma once
// A test fixture for editors in real X11 windows: a display connection, a
// parent window as a host gives one, and synthetic mouse and key events sent
// to the editor's windows; read-back of the screen. Skips itself when there
// is no X display (CI runs these tests under Xvfb).
#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "gui/GraphicsTypes.h"

// Xlib last: its macros (Bool, None, Status) clash with names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace ovra::test {

inline int CountEntries(const char* dir) {
  int n = 0;
  if (DIR* d = opendir(dir)) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

// Polls until the condition holds (the window runs on its own thread).
inline bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

class X11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    // Windows of other clients (an earlier test's, a closing list) may vanish
    // between listing and querying them: such errors are not failures.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    // An X server may be resetting after its last client left; give it a moment.
    WaitFor([&] { return (display = XOpenDisplay(nullptr)) != nullptr; }, 3000);
    ASSERT_NE(display, nullptr);
    root = DefaultRootWindow(display);
    // The host's window the editor opens into.
    parent = XCreateSimpleWindow(display, root, 0, 0, 400, 600, 0, 0, 0);
    XMapWindow(display, parent);
    XSync(display, False);
  }
  void TearDown() override {
    if (!display) return;
    XDestroyWindow(display, parent);
    XCloseDisplay(display);
  }

  std::vector<Window> Children(Window w) {
    Window r = 0, p = 0, *kids = nullptr;
    unsigned int n = 0;
    std::vector<Window> out;
    XSync(display, False);
    if (XQueryTree(display, w, &r, &p, &kids, &n)) {
      out.assign(kids, kids + n);
      if (kids) XFree(kids);
    }
    return out;
  }
  bool Viewable(Window w) {
    XWindowAttributes a{};
    return XGetWindowAttributes(display, w, &a) && a.map_state == IsViewable;
  }
  // The one viewable child of the parent: the editor's window, 0 until it is there.
  Window EditorChild() {
    const auto kids = Children(parent);
    return kids.size() == 1 && Viewable(kids[0]) ? kids[0] : 0;
  }
  // Mapped override-redirect windows on the root: open pop-up lists.
  std::vector<Window> PopupWindows() {
    std::vector<Window> out;
    for (Window w : Children(root)) {
      XWindowAttributes a{};
      if (XGetWindowAttributes(display, w, &a) && a.override_redirect && a.map_state == IsViewable) out.push_back(w);
    }
    return out;
  }
  // A window's rectangle in root coordinates.
  IRECT RootRect(Window w) {
    XWindowAttributes a{};
    XGetWindowAttributes(display, w, &a);
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display, w, root, 0, 0, &x, &y, &child);
    return IRECT(x, y, x + a.width, y + a.height);
  }
  IColor PixelOf(Window w, int x, int y) {
    XImage* img = XGetImage(display, w, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return IColor(0, 0, 0, 0);
    const unsigned long p = XGetPixel(img, 0, 0);
    XDestroyImage(img);
    return IColor(255, int((p >> 16) & 255), int((p >> 8) & 255), int(p & 255));
  }
  void SendButton(Window w, int x, int y, unsigned int button, bool press, unsigned int state = 0) {
    XEvent ev{};
    ev.xbutton.type = press ? ButtonPress : ButtonRelease;
    ev.xbutton.display = display;
    ev.xbutton.window = w;
    ev.xbutton.root = root;
    ev.xbutton.x = x;
    ev.xbutton.y = y;
    Window child = 0;
    XTranslateCoordinates(display, w, root, x, y, &ev.xbutton.x_root, &ev.xbutton.y_root, &child);
    ev.xbutton.button = button;
    ev.xbutton.state = state;
    ev.xbutton.same_screen = True;
    ev.xbutton.time = (eventTime += 1000);
    XSendEvent(display, w, True, press ? ButtonPressMask : ButtonReleaseMask, &ev);
    XFlush(display);
  }
  void Click(Window w, int x, int y, unsigned int button = Button1) {
    SendButton(w, x, y, button, true);
    SendButton(w, x, y, button, false, button == Button1 ? Button1Mask : Button3Mask);
  }
  void SendMotion(Window w, int x, int y, unsigned int state = 0) {
    XEvent ev{};
    ev.xmotion.type = MotionNotify;
    ev.xmotion.display = display;
    ev.xmotion.window = w;
    ev.xmotion.root = root;
    ev.xmotion.x = x;
    ev.xmotion.y = y;
    Window child = 0;
    XTranslateCoordinates(display, w, root, x, y, &ev.xmotion.x_root, &ev.xmotion.y_root, &child);
    ev.xmotion.state = state;
    ev.xmotion.same_screen = True;
    ev.xmotion.time = (eventTime += 10);
    XSendEvent(display, w, True, PointerMotionMask, &ev);
    XFlush(display);
  }
  void SendKey(Window w, KeySym sym, unsigned int state = 0) {
    XEvent ev{};
    ev.xkey.type = KeyPress;
    ev.xkey.display = display;
    ev.xkey.window = w;
    ev.xkey.root = root;
    ev.xkey.keycode = XKeysymToKeycode(display, sym);
    ev.xkey.state = state;
    ev.xkey.same_screen = True;
    ev.xkey.time = (eventTime += 10);
    XSendEvent(display, w, True, KeyPressMask, &ev);
    XFlush(display);
  }

  Display* display = nullptr;
  Window root = 0;
  Window parent = 0;
  Time eventTime = 1;
};

}  // namespace ovra::test
