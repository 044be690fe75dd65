// The readout in a real Win32 window (wine + Xvfb in CI): a control under a
// pointer that rests for half a second gets its label, drawn into the
// window's pixels below it; moving the pointer away takes the label away.
// Driven by synthetic input (SendInput) as a user would.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "gui/IGraphics.h"
#include "gui/IReadout.h"

namespace ovra {
namespace {

using namespace std::chrono_literals;

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

void MoveMouseTo(int x, int y) {
  const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dx = LONG((x * 65535 + (w - 1) / 2) / (w - 1));
  in.mi.dy = LONG((y * 65535 + (h - 1) / 2) / (h - 1));
  in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  SendInput(1, &in, sizeof(in));
}

// A grey box that names itself in its readout.
class Box final : public IControl {
 public:
  explicit Box(const IRECT& r) : IControl(nullptr, r) {}
  bool Draw(IGraphics& g) override { return g.FillIRect(IColor(255, 90, 90, 90), mRECT); }
  bool Readout(int, int, std::string& text, IRECT& subject) override {
    text = "Box Level: 42 %";
    subject = mRECT;
    return true;
  }
};

TEST(Win32Readout, ShowsWhereThePointerRestsAndGoesOnMove) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
  IGraphics g(nullptr, 300, 200);
  g.HandleMouseOver(true);
  g.EnableReadouts(true);
  const IRECT box(40, 40, 100, 100);
  g.AttachControl(new Box(box));
  ASSERT_TRUE(g.OpenWindow(nullptr));
  HWND h = reinterpret_cast<HWND>(uintptr_t(g.WindowHandle()));
  ASSERT_NE(h, nullptr);
  SetWindowPos(h, HWND_TOP, 100, 60, 0, 0, SWP_NOSIZE);
  SetForegroundWindow(h);
  auto screen = [&](int x, int y) {
    POINT p{x, y};
    ClientToScreen(h, &p);
    return p;
  };
  // The label's top edge, 3 pixels below the box, centred on it.
  auto edgeShown = [&] {
    const POINT p = screen(box.MW(), box.B + IReadout::kGap);
    HDC dc = GetDC(nullptr);
    const COLORREF c = GetPixel(dc, p.x, p.y);
    ReleaseDC(nullptr, dc);
    return c == RGB(150, 146, 160);
  };
  // The box drawn first: the window shows the frame.
  ASSERT_TRUE(WaitFor([&] {
    const POINT p = screen(box.MW(), box.MH());
    HDC dc = GetDC(nullptr);
    const COLORREF c = GetPixel(dc, p.x, p.y);
    ReleaseDC(nullptr, dc);
    return c == RGB(90, 90, 90);
  }));
  EXPECT_FALSE(edgeShown());
  const POINT on = screen(box.MW(), box.MH());
  MoveMouseTo(on.x, on.y);
  EXPECT_TRUE(WaitFor(edgeShown));
  const POINT off = screen(250, 150);
  MoveMouseTo(off.x, off.y);
  EXPECT_TRUE(WaitFor([&] { return !edgeShown(); }));
  g.CloseWindow();
}

}  // namespace
}  // namespace ovra
