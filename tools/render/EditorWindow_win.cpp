// The render host's editor window on Windows: a top-level window the
// plug-in's editor opens into, as a DAW provides one, with the host's message
// loop and idle calls.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>

#include "Editor.h"

namespace ovra::render {

namespace {

// Set by the window procedure and reset by RunEditorWindow before its loop starts; only one such
// window can be tracked at a time.
bool closeAsked = false;

LRESULT CALLBACK HostWindowProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  // WM_CLOSE is not passed on, so the window is not destroyed at once. The loop sees the flag and
  // closes the editor before the window goes.
  if (msg == WM_CLOSE) {
    closeAsked = true;
    return 0;
  }
  return DefWindowProcW(h, msg, wp, lp);
}

}  // namespace

void RunEditorWindow(RenderPlugin& plugin, const std::function<void(const std::atomic<bool>& stop)>& audio) {
  if (!plugin.HasEditor()) throw std::runtime_error("the plug-in has no editor");
  int width = 0, height = 0;
  if (!plugin.EditorSize(width, height)) throw std::runtime_error("the plug-in reports no editor size");
  WNDCLASSW wc{};
  wc.lpfnWndProc = HostWindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  wc.lpszClassName = L"OvraRenderHost";
  RegisterClassW(&wc);
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
  RECT frame{0, 0, width, height};
  // The outer rectangle grows so that the client area is exactly the editor's size.
  AdjustWindowRect(&frame, style, FALSE);
  const std::string name = plugin.Name();
  const std::wstring title(name.begin(), name.end());
  HWND window =
      CreateWindowW(L"OvraRenderHost", title.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT, frame.right - frame.left,
                    frame.bottom - frame.top, nullptr, nullptr, wc.hInstance, nullptr);
  if (!window) throw std::runtime_error("cannot create a window");
  ShowWindow(window, SW_SHOWNORMAL);

  // The editor's resize requests (a new scale): the window follows.
  std::atomic<uint64_t> requestedSize{0};
  plugin.SetEditorResizeHandler([&requestedSize](int w, int h) {
    // Sizes outside 1...16384 are refused by returning false. Width goes in the high 32 bits and
    // height in the low 32 bits, so 0 can only mean "no request"; a newer request replaces an
    // older one.
    if (w <= 0 || h <= 0 || w > 16384 || h > 16384) return false;
    requestedSize.store(uint64_t(uint32_t(w)) << 32 | uint32_t(h));
    return true;
  });
  // The resize handler is installed before the editor opens, so no early request is lost.
  plugin.OpenEditor(window);
  std::atomic<bool> stop{false};
  std::thread audioThread([&] { audio(stop); });

  closeAsked = false;
  while (!closeAsked) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    // Idle the editor as DAWs do, about 30 times a second.
    plugin.IdleEditor();
    if (const uint64_t size = requestedSize.exchange(0)) {
      RECT r{0, 0, int(size >> 32), int(size & 0xFFFFFFFFu)};
      AdjustWindowRect(&r, style, FALSE);
      SetWindowPos(window, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // Waits up to 33 ms, or less when input arrives, which gives about 30 idle calls a second.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 33, QS_ALLINPUT);
  }

  // Teardown runs in this order: the editor closes, the audio thread is stopped and joined, and
  // only then is the window destroyed.
  plugin.CloseEditor();
  plugin.SetEditorResizeHandler(nullptr);
  stop = true;
  audioThread.join();
  DestroyWindow(window);
}

}  // namespace ovra::render
