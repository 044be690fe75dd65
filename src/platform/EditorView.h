#pragma once
// The seam between the plug-in and its editor window. The GUI kit implements
// it; the plug-in base only creates, opens, idles and closes it on the host's
// user-interface thread.
#include <functional>

namespace ovra {

class EditorView {
 public:
  virtual ~EditorView() = default;
  virtual int Width() const = 0;              // 400 at 100 %, more at larger editor scales
  virtual int Height() const = 0;             // 600 at 100 %
  virtual bool Open(void* parentWindow) = 0;  // host's parent (X11 Window id / HWND)
  virtual void Close() = 0;
  virtual void Idle() = 0;  // host idle opcode; must not be relied on
  // The editor's own window while it is open (an X11 Window id / HWND as an
  // integer), for hosts that embed a widget; 0 while closed.
  virtual unsigned long WindowHandle() const { return 0; }
  // The editor's scale in percent (100: the layout size, 400 x 600), and
  // setting it to one the editor offers (others are ignored). A scale set
  // here is not stored as the user's choice. Any thread while the window is
  // closed.
  virtual int ScalePercent() const { return 100; }
  virtual void SetScale(int percent) { (void)percent; }
  // Set by the format layer: asks the host to resize its editor window to
  // w x h (after the editor's size changed); true when the host agreed. The
  // editor may call it from its own window thread.
  virtual void SetHostResize(std::function<bool(int, int)>) {}
  // The format layer, when the host refused a resize that function had
  // passed on without an answer yet (true was returned): the editor goes
  // back to the size it had.
  virtual void HostRefusedResize() {}
  // The host's display scale factor (2 = 200 %), for hosts that give one: it
  // replaces the editor's own guess from the screen, not a scale the user
  // chose. True when the editor takes it (Width/Height follow, at once or,
  // with the window open, once the editor has resized and asked the host
  // through SetHostResize's function).
  virtual bool SetHostScale(double factor) {
    (void)factor;
    return false;
  }
  // Optional, for hosts that keep the editor on their main thread: open
  // without a thread of the editor's own, then call Pump() when PumpFd()
  // (-1: none) is readable and on a timer of about 40 ms. False when the
  // editor cannot be pumped; Open is used then.
  virtual bool OpenPumped(void* parentWindow) {
    (void)parentWindow;
    return false;
  }
  virtual int PumpFd() const { return -1; }
  virtual void Pump() {}
};

}  // namespace ovra
