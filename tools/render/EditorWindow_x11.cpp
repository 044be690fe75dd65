// The render host's editor window on X11: a top-level window the plug-in's
// editor opens into, as a DAW provides one.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <thread>

#include "Editor.h"

namespace ovra::render {

namespace {

// The window's size, fixed for the window manager: the editor sets it.
void FixSize(Display* display, Window window, int width, int height) {
  XSizeHints* hints = XAllocSizeHints();
  hints->flags = PMinSize | PMaxSize;
  hints->min_width = hints->max_width = width;
  hints->min_height = hints->max_height = height;
  XSetWMNormalHints(display, window, hints);
  XFree(hints);
}

// A size the editor asks for, any thread, taken by the window's loop.
uint64_t PackSize(int width, int height) { return uint64_t(uint32_t(width)) << 32 | uint32_t(height); }

}  // namespace

void RunEditorWindow(RenderPlugin& plugin, const std::function<void(const std::atomic<bool>& stop)>& audio) {
  if (!plugin.HasEditor()) throw std::runtime_error("the plug-in has no editor");
  int width = 0, height = 0;
  if (!plugin.EditorSize(width, height)) throw std::runtime_error("the plug-in reports no editor size");
  Display* display = XOpenDisplay(nullptr);
  if (!display) throw std::runtime_error("no X display (is DISPLAY set?)");
  const int screen = DefaultScreen(display);
  const Window window =
      XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, unsigned(width), unsigned(height), 0,
                          BlackPixel(display, screen), BlackPixel(display, screen));
  XStoreName(display, window, plugin.Name().c_str());
  Atom wmDelete = XInternAtom(display, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(display, window, &wmDelete, 1);
  FixSize(display, window, width, height);
  XMapWindow(display, window);
  XSync(display, False);

  // The editor's resize requests (a new scale): the window follows.
  std::atomic<uint64_t> requestedSize{0};
  plugin.SetEditorResizeHandler([&requestedSize](int w, int h) {
    if (w <= 0 || h <= 0 || w > 16384 || h > 16384) return false;
    requestedSize.store(PackSize(w, h));
    return true;
  });
  plugin.OpenEditor(reinterpret_cast<void*>(window));
  std::atomic<bool> stop{false};
  std::thread audioThread([&] { audio(stop); });

  for (bool open = true; open;) {
    while (XPending(display) > 0) {
      XEvent ev;
      XNextEvent(display, &ev);
      if (ev.type == ClientMessage && static_cast<Atom>(ev.xclient.data.l[0]) == wmDelete) open = false;
    }
    // Idle the editor as DAWs do, about 30 times a second.
    plugin.IdleEditor();
    if (const uint64_t size = requestedSize.exchange(0)) {
      const int w = int(size >> 32), h = int(size & 0xFFFFFFFFu);
      FixSize(display, window, w, h);
      XResizeWindow(display, window, unsigned(w), unsigned(h));
      XFlush(display);
    }
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    poll(&fd, 1, 33);
  }

  plugin.CloseEditor();
  plugin.SetEditorResizeHandler(nullptr);
  stop = true;
  audioThread.join();
  XDestroyWindow(display, window);
  XCloseDisplay(display);
}

}  // namespace ovra::render
