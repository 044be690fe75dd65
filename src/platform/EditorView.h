#pragma once
// The seam between the plug-in and its editor window. The GUI kit implements
// it; the plug-in base only creates, opens, idles and closes it on the host's
// user-interface thread.

namespace ovra {

class EditorView {
 public:
  virtual ~EditorView() = default;
  virtual int Width() const = 0;               // 400
  virtual int Height() const = 0;              // 600
  virtual bool Open(void* parentWindow) = 0;   // host's parent (X11 Window id / HWND)
  virtual void Close() = 0;
  virtual void Idle() = 0;                     // host idle opcode; must not be relied on
};

}  // namespace ovra
