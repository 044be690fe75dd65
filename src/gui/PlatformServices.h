#pragma once
// The operating-system services the editor kit uses, each behind a small
// interface. The Linux implementations sit in *_x11.cpp / *_linux.cpp; the
// one file choosing them per system is PlatformServices.cpp.
#include <atomic>
#include <memory>
#include <string>

#include "gui/Canvas.h"
#include "gui/EmbeddedData.h"
#include "gui/GraphicsTypes.h"

namespace ovra {

class ImageCodec;
class TextRasterizer;
class IPopupMenu;

// Resources stored in the plug-in module (Linux: compiled into the library;
// Windows: the module's resource section, found through its module handle).
class ModuleResources {
 public:
  virtual ~ModuleResources() = default;
  virtual EmbeddedBlob FindImage(int id, const char* name) = 0;
  // File path of the loaded plug-in module, empty when unknown.
  virtual std::string ModulePath() = 0;
};

// Opens an address in the system's default browser (Linux: xdg-open).
class LinkOpener {
 public:
  virtual ~LinkOpener() = default;
  // False when the browser could not be started or reported a failure.
  virtual bool OpenURL(const std::string& url) = 0;
};

// What the native window reports to the kit, on the window's own thread.
class WindowClient {
 public:
  enum class MouseEvent { Down, Up, Move, DoubleClick, Wheel, Leave };
  virtual ~WindowClient() = default;
  // Timer tick, 25 times a second: redraw what is dirty and Present it.
  virtual void OnWindowFrame() = 0;
  // x, y in window pixels; `wheel` in steps (up positive) for Wheel events.
  virtual void OnWindowMouse(MouseEvent type, int x, int y, const IMouseMod& mod, int wheel) = 0;
};

// A native child window inside the host's parent (or a top-level window when
// the parent is null), with its own event handling and 25 fps timer, so it
// does not depend on the host's idle calls. The pop-up menu, value entry and
// message box run while the window is open, from the window's thread.
class PlatformWindow {
 public:
  virtual ~PlatformWindow() = default;
  // Any thread: create and show; false when no window could be made.
  virtual bool Open(void* parent, int width, int height) = 0;
  // Any thread: destroy; waits until the window's thread has finished. Safe when not open.
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  // True once the user closed a top-level window through the window manager.
  virtual bool CloseRequested() const = 0;
  // Native handle (X11 Window id / HWND), 0 when not open.
  virtual unsigned long NativeHandle() const = 0;

  // Window thread only: makes the open window w x h pixels (a new display
  // scale); frames presented afterwards have the new size.
  virtual bool Resize(int width, int height) = 0;
  // The display scale the pop-up lists, value entry and message boxes are
  // drawn at (1 = 100 %). Any thread; read by the window thread.
  void SetScale(double s) { scale.store(s > 0.0 ? s : 1.0, std::memory_order_relaxed); }
  double Scale() const { return scale.load(std::memory_order_relaxed); }

  // Optional, for hosts that run the editor on their own main thread: the
  // window without a thread of its own. OpenPumped makes it as Open does; the
  // caller then calls Pump() whenever PumpFd() is readable and on a timer of
  // about 40 ms, and Close() from the same thread. The window's thread in the
  // notes below is then the caller's. False (and -1) where not supported.
  virtual bool OpenPumped(void* parent, int width, int height) {
    (void)parent, (void)width, (void)height;
    return false;
  }
  virtual int PumpFd() const { return -1; }
  virtual void Pump() {}

  // Window thread only: show the given area of the frame buffer.
  virtual void Present(const Canvas& frame, const IRECT& area) = 0;
  // Window thread only: a pop-up list for the control at `anchor` (window
  // pixels): below it with the left edges aligned, or above it when it does
  // not fit below; it never covers the control when the screen has room.
  // Returns the list the user chose in (its chosen index set) or null when
  // dismissed.
  virtual IPopupMenu* ShowPopupMenu(IPopupMenu& menu, const IRECT& anchor) = 0;
  // Window thread only: a one-line edit box over `area` holding `text`;
  // returns true and the typed text when confirmed with Enter.
  virtual bool PromptText(const IRECT& area, const IText& style, int maxChars, std::string& text) = 0;
  // Window thread only: a message box with an OK button; returns when
  // dismissed. Lines of the message are separated by '\n'.
  virtual void ShowMessage(const std::string& message, const std::string& caption) = 0;

 private:
  std::atomic<double> scale{1.0};
};

ImageCodec& GetImageCodec();
TextRasterizer& GetTextRasterizer();
ModuleResources& GetModuleResources();
LinkOpener& GetLinkOpener();
std::unique_ptr<PlatformWindow> CreatePlatformWindow(WindowClient& client);

}  // namespace ovra
