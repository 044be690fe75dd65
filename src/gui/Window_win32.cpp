// The editor's native window on Windows: a child of the host's HWND (or a
// top-level window), run by a thread of its own with its own message loop, so
// the 25 fps redraw timer, the mouse, the pop-up menus (TrackPopupMenu), the
// value-entry box (an EDIT control) and the message box never depend on the
// host pumping messages or calling the idle opcode.
//
// Open() starts the thread and waits until it has created the window; Close()
// asks the thread to destroy the window and waits for it to end, serving
// messages sent to the calling thread meanwhile (a child window of another
// thread's parent may send to it while it is destroyed).
#include <windows.h>
#include <windowsx.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "gui/IPopupMenu.h"
#include "gui/PlatformBackends.h"

namespace ovra {

namespace {

constexpr UINT kFrameMs = 40;  // 25 frames per second
constexpr UINT_PTR kFrameTimer = 1;
constexpr UINT kCloseMessage = WM_APP + 1;
constexpr const wchar_t* kWindowClass = L"OvraEditorWindow";

std::wstring Widen(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring w(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
  return w;
}

std::string Narrow(const std::wstring& w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

HINSTANCE ThisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&Widen), &module);
  return module;
}

class Win32Window final : public PlatformWindow {
 public:
  explicit Win32Window(WindowClient& c) : client(c) {}
  ~Win32Window() override { Close(); }

  bool Open(void* parent, int w, int h) override;
  void Close() override;
  bool IsOpen() const override { return hwnd.load() != nullptr; }
  bool CloseRequested() const override { return closeRequested; }
  unsigned long NativeHandle() const override {
    return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(hwnd.load()));
  }

  bool Resize(int w, int h) override;
  void Present(const Canvas& frame, const IRECT& area) override;
  IPopupMenu* ShowPopupMenu(IPopupMenu& menu, const IRECT& anchor) override;
  bool PromptText(const IRECT& area, const IText& style, int maxChars, std::string& text) override;
  void ShowMessage(const std::string& message, const std::string& caption) override;

 private:
  static LRESULT CALLBACK WindowProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK EditProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp);
  void Run(HWND parent);
  void Blit(HDC dc, const IRECT& r);
  void Mouse(WindowClient::MouseEvent type, int x, int y, WPARAM keys, int wheel, bool left, bool right);
  IMouseMod ModFromKeys(WPARAM keys) const;
  void EndEdit(bool confirm);

  WindowClient& client;
  std::thread thread;
  std::atomic<HWND> hwnd{nullptr};
  std::atomic<bool> closeRequested{false};
  bool topLevel = false;
  int width = 0, height = 0;
  std::vector<uint32_t> frontBuffer;  // what the window shows, for WM_PAINT
  std::vector<uint32_t> blitBuffer;
  bool tracking = false;  // WM_MOUSELEAVE requested

  // Value entry in progress.
  HWND edit = nullptr;
  WNDPROC editDefault = nullptr;  // the EDIT class's own procedure
  bool editDone = false;
  bool editConfirmed = false;

  // Open() waits for the thread to report the window (or failure).
  HANDLE startEvent = nullptr;
  HANDLE endEvent = nullptr;  // set when the thread leaves its message loop
};

bool RegisterWindowClass() {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = CS_DBLCLKS;  // double clicks arrive as WM_LBUTTONDBLCLK
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = ThisModule();
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.lpszClassName = kWindowClass;
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  return registered;
}

// Waits for a handle while serving messages other threads send to this one:
// the host's parent window belongs to the calling thread, and creating or
// destroying a child of it may send to it.
void WaitServingSentMessages(HANDLE handle) {
  while (MsgWaitForMultipleObjects(1, &handle, FALSE, INFINITE, QS_SENDMESSAGE) == WAIT_OBJECT_0 + 1) {
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
}

bool Win32Window::Open(void* parent, int w, int h) {
  Close();
  if (w <= 0 || h <= 0 || !RegisterWindowClass()) return false;
  width = w;
  height = h;
  topLevel = parent == nullptr;
  closeRequested = false;
  frontBuffer.assign(size_t(w) * size_t(h), 0);
  startEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  endEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!startEvent || !endEvent) {
    if (startEvent) CloseHandle(startEvent);
    if (endEvent) CloseHandle(endEvent);
    startEvent = endEvent = nullptr;
    return false;
  }
  thread = std::thread([this, parent] { Run(static_cast<HWND>(parent)); });
  WaitServingSentMessages(startEvent);
  CloseHandle(startEvent);
  startEvent = nullptr;
  if (hwnd.load() == nullptr) {
    thread.join();
    CloseHandle(endEvent);
    endEvent = nullptr;
    return false;
  }
  return true;
}

void Win32Window::Close() {
  if (!thread.joinable()) return;
  if (HWND h = hwnd.load()) PostMessageW(h, kCloseMessage, 0, 0);
  WaitServingSentMessages(endEvent);
  thread.join();
  CloseHandle(endEvent);
  endEvent = nullptr;
}

void Win32Window::Run(HWND parent) {
  const DWORD style = topLevel ? (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN)
                               : (WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS);
  RECT frame{0, 0, width, height};
  AdjustWindowRectEx(&frame, style, FALSE, 0);
  // No WM_PARENTNOTIFY: the parent belongs to another thread that may be
  // waiting for this one.
  HWND h = CreateWindowExW(topLevel ? 0 : WS_EX_NOPARENTNOTIFY, kWindowClass, L"Ovra", style,
                           topLevel ? CW_USEDEFAULT : 0, topLevel ? CW_USEDEFAULT : 0, frame.right - frame.left,
                           frame.bottom - frame.top, parent, nullptr, ThisModule(), nullptr);
  if (h) {
    SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WindowProc));
    if (topLevel) ShowWindow(h, SW_SHOWNORMAL);
    SetTimer(h, kFrameTimer, kFrameMs, nullptr);
  }
  hwnd = h;
  SetEvent(startEvent);
  if (!h) return;
  struct SignalEnd {
    HANDLE event;
    ~SignalEnd() { SetEvent(event); }
  } signalEnd{endEvent};

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  hwnd = nullptr;
}

LRESULT CALLBACK Win32Window::WindowProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(h, GWLP_USERDATA));
  if (!self) return DefWindowProcW(h, msg, wp, lp);
  return self->Handle(msg, wp, lp);
}

IMouseMod Win32Window::ModFromKeys(WPARAM keys) const {
  IMouseMod m;
  m.L = (keys & MK_LBUTTON) != 0;
  m.R = (keys & MK_RBUTTON) != 0;
  m.S = (keys & MK_SHIFT) != 0;
  m.C = (keys & MK_CONTROL) != 0;
  m.A = (GetKeyState(VK_MENU) & 0x8000) != 0;
  return m;
}

void Win32Window::Mouse(WindowClient::MouseEvent type, int x, int y, WPARAM keys, int wheel, bool left, bool right) {
  IMouseMod mod = ModFromKeys(keys);
  if (left || right) {  // the button of this press or release
    mod.L = left;
    mod.R = right;
  }
  client.OnWindowMouse(type, x, y, mod, wheel);
}

LRESULT Win32Window::Handle(UINT msg, WPARAM wp, LPARAM lp) {
  using ME = WindowClient::MouseEvent;
  HWND h = hwnd.load();
  const int x = GET_X_LPARAM(lp), y = GET_Y_LPARAM(lp);
  switch (msg) {
    case WM_TIMER:
      if (wp == kFrameTimer) client.OnWindowFrame();
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      Blit(dc, IRECT(ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right, ps.rcPaint.bottom));
      EndPaint(h, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;  // the whole client area is painted from the frame buffer
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
      if (edit) {  // a click beside the value-entry box confirms it
        EndEdit(true);
        return 0;
      }
      SetCapture(h);  // drags keep reporting outside the window
      Mouse(ME::Down, x, y, wp, 0, msg == WM_LBUTTONDOWN, msg == WM_RBUTTONDOWN);
      return 0;
    case WM_LBUTTONDBLCLK:
      if (edit) {
        EndEdit(true);
        return 0;
      }
      SetCapture(h);
      Mouse(ME::DoubleClick, x, y, wp, 0, true, false);
      return 0;
    case WM_RBUTTONDBLCLK:  // a second right click is a plain press
      SetCapture(h);
      Mouse(ME::Down, x, y, wp, 0, false, true);
      return 0;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
      if (!(wp & (MK_LBUTTON | MK_RBUTTON)) && GetCapture() == h) ReleaseCapture();
      Mouse(ME::Up, x, y, wp, 0, msg == WM_LBUTTONUP, msg == WM_RBUTTONUP);
      return 0;
    case WM_MOUSEMOVE:
      if (!tracking) {
        TRACKMOUSEEVENT tme{sizeof(tme), TME_LEAVE, h, 0};
        tracking = TrackMouseEvent(&tme) != 0;
      }
      Mouse(ME::Move, x, y, wp, 0, false, false);
      return 0;
    case WM_MOUSELEAVE:
      tracking = false;
      Mouse(ME::Leave, -1, -1, 0, 0, false, false);
      return 0;
    case WM_MOUSEWHEEL: {
      POINT p{x, y};  // screen coordinates for wheel messages
      ScreenToClient(h, &p);
      const int steps = GET_WHEEL_DELTA_WPARAM(wp) / WHEEL_DELTA;
      if (steps != 0) Mouse(ME::Wheel, p.x, p.y, GET_KEYSTATE_WPARAM(wp), steps, false, false);
      return 0;
    }
    case WM_CAPTURECHANGED:
      return 0;
    case WM_CLOSE:
      closeRequested = true;  // the kit's owner decides when to close
      return 0;
    case kCloseMessage:
      if (edit) EndEdit(false);
      KillTimer(h, kFrameTimer);
      DestroyWindow(h);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(h, msg, wp, lp);
  }
}

void Win32Window::Blit(HDC dc, const IRECT& area) {
  const IRECT r = area.Intersect(IRECT(0, 0, width, height));
  if (r.Empty()) return;
  // The canvas's 0xAARRGGBB words are the bytes B, G, R, A: a 32-bit DIB,
  // here the rectangle alone, rows top to bottom.
  blitBuffer.resize(size_t(r.W()) * size_t(r.H()));
  for (int y = r.T; y < r.B; ++y) {
    const uint32_t* src = frontBuffer.data() + size_t(y) * width;
    std::copy(src + r.L, src + r.R, blitBuffer.begin() + ptrdiff_t(size_t(y - r.T) * r.W()));
  }
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = r.W();
  bi.bmiHeader.biHeight = -r.H();
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  SetDIBitsToDevice(dc, r.L, r.T, DWORD(r.W()), DWORD(r.H()), 0, 0, 0, UINT(r.H()), blitBuffer.data(), &bi,
                    DIB_RGB_COLORS);
}

void Win32Window::Present(const Canvas& frame, const IRECT& area) {
  HWND h = hwnd.load();
  if (!h || frame.Width() != width || frame.Height() != height) return;
  const IRECT r = area.Intersect(IRECT(0, 0, width, height));
  if (r.Empty()) return;
  for (int y = r.T; y < r.B; ++y) {
    const uint32_t* src = frame.Data() + size_t(y) * width;
    std::copy(src + r.L, src + r.R, frontBuffer.begin() + ptrdiff_t(size_t(y) * width + r.L));
  }
  HDC dc = GetDC(h);
  Blit(dc, r);
  ReleaseDC(h, dc);
}

bool Win32Window::Resize(int w, int h) {
  HWND h0 = hwnd.load();
  if (!h0 || w <= 0 || h <= 0) return false;
  if (w == width && h == height) return true;
  width = w;
  height = h;
  frontBuffer.assign(size_t(w) * size_t(h), 0);
  const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(h0, GWL_STYLE));
  RECT frame{0, 0, w, h};
  AdjustWindowRectEx(&frame, style, FALSE, 0);
  SetWindowPos(h0, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  InvalidateRect(h0, nullptr, FALSE);
  return true;
}

IPopupMenu* Win32Window::ShowPopupMenu(IPopupMenu& menu, const IRECT& anchor) {
  menu.SetChosenItemIdx(-1);
  HWND h = hwnd.load();
  if (!h || menu.GetNItems() == 0) return nullptr;
  // Command identifiers index this table of (list, item) pairs.
  std::vector<std::pair<IPopupMenu*, int>> commands;
  std::vector<HMENU> created;
  auto build = [&](auto&& self, IPopupMenu& list) -> HMENU {
    HMENU hm = CreatePopupMenu();
    created.push_back(hm);
    for (int i = 0; i < list.GetNItems(); ++i) {
      const IPopupMenu::Item* item = list.GetItem(i);
      const std::wstring text = Widen(item->text);
      const UINT enabled = (item->enabled ? MF_ENABLED : MF_GRAYED) | (item->checked ? MF_CHECKED : MF_UNCHECKED);
      if (item->submenu && item->submenu->GetNItems() > 0) {
        HMENU sub = self(self, *item->submenu);
        AppendMenuW(hm, MF_STRING | MF_POPUP | enabled, reinterpret_cast<UINT_PTR>(sub), text.c_str());
      } else {
        commands.emplace_back(&list, i);
        AppendMenuW(hm, MF_STRING | enabled, UINT_PTR(commands.size()), text.c_str());
      }
    }
    return hm;
  };
  HMENU root = build(build, menu);
  POINT p{anchor.L, anchor.B};
  ClientToScreen(h, &p);
  POINT topLeft{anchor.L, anchor.T};
  ClientToScreen(h, &topLeft);
  // The menu keeps clear of the control: below it, or above it when there
  // is no room below, so the release of the opening click lands on no item.
  TPMPARAMS params{};
  params.cbSize = sizeof(params);
  params.rcExclude = RECT{topLeft.x, topLeft.y, topLeft.x + anchor.W(), topLeft.y + anchor.H()};
  // The owner must be in the foreground for the menu to close on a click elsewhere.
  if (topLevel) SetForegroundWindow(h);
  const UINT chosen = UINT(TrackPopupMenuEx(
      root,
      TPM_LEFTALIGN | TPM_TOPALIGN | TPM_VERTICAL | TPM_RETURNCMD | TPM_NONOTIFY | TPM_LEFTBUTTON | TPM_RIGHTBUTTON,
      p.x, p.y, h, &params));
  DestroyMenu(root);  // destroys the sub-menus with it
  if (chosen == 0 || chosen > commands.size()) return nullptr;
  auto [list, index] = commands[chosen - 1];
  list->SetChosenItemIdx(index);
  return list;
}

// The value-entry box's procedure in front of the EDIT class's own.
LRESULT CALLBACK Win32Window::EditProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(h, GWLP_USERDATA));
  switch (msg) {
    case WM_GETDLGCODE:
      return DLGC_WANTALLKEYS | CallWindowProcW(self->editDefault, h, msg, wp, lp);
    case WM_KEYDOWN:
      if (wp == VK_RETURN || wp == VK_ESCAPE) {
        self->EndEdit(wp == VK_RETURN);
        return 0;
      }
      break;
    case WM_CHAR:
      if (wp == '\r' || wp == '\n' || wp == 27) return 0;  // no beep for the keys handled above
      break;
    case WM_KILLFOCUS:
      self->EndEdit(true);  // leaving the box confirms it
      break;
    default:
      break;
  }
  return CallWindowProcW(self->editDefault, h, msg, wp, lp);
}

void Win32Window::EndEdit(bool confirm) {
  if (!edit || editDone) return;
  editDone = true;
  editConfirmed = confirm;
}

bool Win32Window::PromptText(const IRECT& area, const IText& style, int maxChars, std::string& text) {
  HWND h = hwnd.load();
  if (!h || area.Empty() || edit) return false;
  HWND box = CreateWindowExW(0, L"EDIT", Widen(text.substr(0, size_t(std::max(maxChars, 0)))).c_str(),
                             WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL | ES_LEFT, area.L, area.T, area.W(),
                             area.H(), h, nullptr, ThisModule(), nullptr);
  if (!box) return false;
  HFONT font =
      CreateFontW(std::min(style.size, area.H()), 0, 0, 0,
                  (style.style == IText::kStyleBold || style.style == IText::kStyleBoldItalic) ? FW_BOLD : FW_NORMAL,
                  FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY,
                  DEFAULT_PITCH | FF_SWISS, Widen(style.font).c_str());
  if (font) SendMessageW(box, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  SendMessageW(box, EM_SETLIMITTEXT, WPARAM(std::max(maxChars, 0)), 0);
  SendMessageW(box, EM_SETSEL, 0, -1);  // typing replaces the proposed text
  edit = box;
  editDone = false;
  editConfirmed = false;
  SetWindowLongPtrW(box, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  editDefault = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(box, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&EditProc)));
  SetFocus(box);

  // A nested message loop until Enter, Escape, a click beside the box or the
  // box losing the focus; the redraw timer keeps running.
  MSG msg;
  while (!editDone) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got <= 0) {
      PostQuitMessage(int(msg.wParam));  // leave the quit for the outer loop
      break;
    }
    if (msg.message == kCloseMessage) {  // the window is closing: abandon the entry
      PostMessageW(h, kCloseMessage, 0, 0);
      editDone = true;
      editConfirmed = false;
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  std::wstring typed(size_t(GetWindowTextLengthW(box)) + 1, L'\0');
  typed.resize(size_t(GetWindowTextW(box, typed.data(), int(typed.size()))));
  SetWindowLongPtrW(box, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(editDefault));
  edit = nullptr;
  DestroyWindow(box);
  if (font) DeleteObject(font);
  if (editConfirmed) text = Narrow(typed).substr(0, size_t(std::max(maxChars, 0)));
  return editConfirmed;
}

void Win32Window::ShowMessage(const std::string& message, const std::string& caption) {
  HWND h = hwnd.load();
  if (!h) return;
  MessageBoxW(h, Widen(message).c_str(), Widen(caption).c_str(), MB_OK | MB_ICONWARNING);
}

}  // namespace

std::unique_ptr<PlatformWindow> MakeWin32Window(WindowClient& client) { return std::make_unique<Win32Window>(client); }

}  // namespace ovra
