// The Windows services of the editor kit under a real window system: image
// decoding and encoding through WIC, text through the Windows font engine,
// and the native window with its timer, drawing, mouse input, pop-up menu and
// value entry, driven by synthetic input (SendInput) as a user would.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "gui/ImageCodec.h"
#include "gui/IPopupMenu.h"
#include "gui/PlatformServices.h"
#include "gui/TextRasterizer.h"

namespace ovra {
namespace {

using namespace std::chrono_literals;

// Only the window fixture checks this; the codec and text tests run without a display.
bool HaveDisplay() { return std::getenv("DISPLAY") != nullptr; }

// Polls a condition for up to `limit`, serving this thread's messages.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms) {
  // The condition is tested before the deadline, so one that holds when the time is up still
  // counts. Pumping this thread's queue while waiting lets windows it owns receive their timer and
  // input messages.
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

// Most significant byte first: bytes 00 00 01 90 give 400.
uint32_t BigEndian32(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

TEST(WicImageCodec, DecodesTheEditorImagesAtTheirHeaderSize) {
  for (int id : {101, 102, 103}) {
    SCOPED_TRACE(id);
    const EmbeddedBlob blob = GetModuleResources().FindImage(id, nullptr);
    ASSERT_TRUE(blob);
    // More than 24 bytes keeps both reads inside the blob: 8 signature bytes, then the chunk's
    // 4-byte length and 4-byte type put the width at offset 16 and the height at 20.
    ASSERT_GT(blob.size, 24u);
    Image image;
    ASSERT_TRUE(GetImageCodec().Decode(blob.data, blob.size, image));
    // The IHDR chunk follows the 8-byte signature: width and height big-endian.
    EXPECT_EQ(uint32_t(image.width), BigEndian32(blob.data + 16));
    EXPECT_EQ(uint32_t(image.height), BigEndian32(blob.data + 20));
    // One packed pixel per position, with no row padding.
    EXPECT_EQ(image.pixels.size(), size_t(image.width) * image.height);
  }
}

TEST(WicImageCodec, PngRoundTripKeepsEveryPixelAndStraightAlpha) {
  Image image;
  image.width = 37;
  image.height = 11;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      // Alpha runs 0, 7, …, 252 across a row, independently of the colour channels, so any
      // premultiplication on the way would change pixels with alpha below 255, most plainly those
      // at alpha 0. Pixels are packed as alpha, red, green, blue from the top byte down.
      const uint32_t a = uint32_t(x * 7) & 255, r = uint32_t(y * 23) & 255, g = uint32_t(x * y) & 255, b = 200;
      image.pixels.push_back((a << 24) | (r << 16) | (g << 8) | b);
    }
  }
  std::vector<uint8_t> png;
  ASSERT_TRUE(GetImageCodec().EncodePng(image, png));
  ASSERT_GT(png.size(), 8u);
  // The second byte of the PNG signature, which shows the encoder wrote PNG without decoding it.
  EXPECT_EQ(png[1], 'P');
  Image back;
  ASSERT_TRUE(GetImageCodec().Decode(png.data(), png.size(), back));
  EXPECT_EQ(back.width, image.width);
  EXPECT_EQ(back.height, image.height);
  EXPECT_EQ(back.pixels, image.pixels);
  // Twenty bytes end inside the header; decoding must fail instead of returning an image.
  EXPECT_FALSE(GetImageCodec().Decode(png.data(), 20, back));  // truncated
}

// Total coverage of a mask, so heavier strokes and more glyphs give a larger sum.
long InkOf(const TextMask& m) {
  long sum = 0;
  for (uint8_t a : m.alpha) sum += a;
  return sum;
}

TEST(GdiTextRasterizer, LinesHaveTheCellHeightAndInkFollowsTheText) {
  TextRasterizer& raster = GetTextRasterizer();
  TextMask normal, bold, wide, narrow, empty;
  ASSERT_TRUE(raster.Render("Verdana", 12, IText::kStyleNormal, "Ovra 0.5 dB", normal));
  ASSERT_TRUE(raster.Render("Verdana", 12, IText::kStyleBold, "Ovra 0.5 dB", bold));
  ASSERT_TRUE(raster.Render("Verdana", 20, IText::kStyleNormal, "WWWW", wide));
  ASSERT_TRUE(raster.Render("Verdana", 20, IText::kStyleNormal, "iiii", narrow));
  ASSERT_TRUE(raster.Render("Verdana", 20, IText::kStyleNormal, "", empty));
  // The mask's height is the requested size (12 here, 20 below), whatever the text.
  EXPECT_EQ(normal.height, 12);
  // For the 20 px cell the expected baseline is 20 × 1901 / 2384 ≈ 15.9, and one pixel of slack is
  // allowed.
  EXPECT_EQ(wide.height, 20);
  // DejaVu Sans: ascender 1901, descender 483 of 2048 units per em.
  EXPECT_NEAR(wide.baseline, 20.0 * 1901 / (1901 + 483), 1.0);
  EXPECT_GT(InkOf(normal), 0);
  EXPECT_GT(InkOf(bold), InkOf(normal));
  // The same count of wide and narrow glyphs differs by more than a factor of two in width.
  EXPECT_GT(wide.width, 2 * narrow.width);
  // An empty string still renders successfully, with zero width.
  EXPECT_EQ(empty.width, 0);
  // Anti-aliased: partial coverage values occur.
  bool partial = false;
  for (uint8_t a : wide.alpha) partial = partial || (a > 0 && a < 255);
  EXPECT_TRUE(partial);
}

// Records what the window reports and runs one task on the window's thread.
class Client final : public WindowClient {
 public:
  // The pending task is swapped out under the lock and run after it is released, so callbacks that
  // arrive during a long job, such as the modal menu or prompt below, can still take the lock.
  void OnWindowFrame() override {
    ++frames;
    std::function<void()> job;
    {
      std::lock_guard<std::mutex> lock(mutex);
      job.swap(task);
    }
    if (job) job();
    // A fill of 0 means draw nothing; any other packed colour is painted over the whole 400 × 600
    // canvas and presented on every frame.
    if (window && fill.load() != 0) {
      Canvas canvas(kWidth, kHeight);
      canvas.Clear(IColor::FromPacked(fill.load()));
      window->Present(canvas, canvas.Bounds());
      ++presented;
    }
  }
  void OnWindowMouse(MouseEvent type, int x, int y, const IMouseMod& mod, int wheel) override {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back({type, x, y, mod, wheel});
  }
  // Only one task is held: a second call before the next frame replaces the first.
  void RunOnWindowThread(std::function<void()> job) {
    std::lock_guard<std::mutex> lock(mutex);
    task = std::move(job);
  }
  struct Event {
    MouseEvent type;
    int x, y;
    IMouseMod mod;
    int wheel;
  };
  // Returns a copy, so callers can scan it without holding the lock.
  std::vector<Event> Events() {
    std::lock_guard<std::mutex> lock(mutex);
    return events;
  }
  void ClearEvents() {
    std::lock_guard<std::mutex> lock(mutex);
    events.clear();
  }

  static constexpr int kWidth = 400, kHeight = 600;
  PlatformWindow* window = nullptr;
  // Atomic because the test thread reads these counters while frames are counted in the callbacks.
  std::atomic<int> frames{0};
  std::atomic<int> presented{0};
  std::atomic<uint32_t> fill{0};

 private:
  std::mutex mutex;
  std::function<void()> task;
  std::vector<Event> events;
};

// Injects the button or wheel event at the cursor's current position.
void SendMouse(DWORD flags, DWORD data = 0) {
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dwFlags = flags;
  in.mi.mouseData = data;
  SendInput(1, &in, sizeof(in));
}

// A real pointer movement to a screen position (SetCursorPos only warps).
void MoveMouseTo(int x, int y) {
  const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  INPUT in{};
  in.type = INPUT_MOUSE;
  // Absolute input maps pixels 0…w−1 onto 0…65535, rounded to nearest: with w = 1024, x = 512
  // gives (33553920 + 511) / 1023 = 32800.
  in.mi.dx = LONG((x * 65535 + (w - 1) / 2) / (w - 1));
  in.mi.dy = LONG((y * 65535 + (h - 1) / 2) / (h - 1));
  in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  SendInput(1, &in, sizeof(in));
}

void SendKey(WORD vk, bool up) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  SendInput(1, &in, sizeof(in));
}

// A press immediately followed by its release.
void TapKey(WORD vk) {
  SendKey(vk, false);
  SendKey(vk, true);
}

// Converts client pixels of the window to screen pixels for GetPixel and input injection.
POINT ScreenPoint(const PlatformWindow& window, int x, int y) {
  POINT p{x, y};
  ClientToScreen(reinterpret_cast<HWND>(uintptr_t(window.NativeHandle())), &p);
  return p;
}

// A skipped SetUp leaves no window, which is why TearDown checks before closing. Each test chooses
// whether to open the window top-level or as a child.
class Win32WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveDisplay()) GTEST_SKIP() << "needs a display";
    window = CreatePlatformWindow(client);
    // OnWindowFrame needs this pointer to present its filled canvas.
    client.window = window.get();
  }
  void TearDown() override {
    if (window) window->Close();
  }
  // Opens a top-level window and waits for it to be shown and ticking.
  void OpenTopLevel() {
    ASSERT_TRUE(window->Open(nullptr, Client::kWidth, Client::kHeight));
    HWND h = reinterpret_cast<HWND>(uintptr_t(window->NativeHandle()));
    // At 100, 60 there is screen room to the left of and above the window, which the drag test
    // moves into.
    SetWindowPos(h, HWND_TOP, 100, 60, 0, 0, SWP_NOSIZE);  // room around it on the screen
    SetForegroundWindow(h);
    // Three frames show that the window's timer is running.
    ASSERT_TRUE(WaitFor([&] { return client.frames >= 3; }));
  }
  // Matches any recorded event of the type, including ones from before, so tests clear the events
  // before waiting for a fresh one.
  bool WaitForEvent(WindowClient::MouseEvent type, Client::Event* found = nullptr) {
    return WaitFor([&] {
      for (const Client::Event& e : client.Events()) {
        if (e.type == type) {
          if (found) *found = e;
          return true;
        }
      }
      return false;
    });
  }

  Client client;
  std::unique_ptr<PlatformWindow> window;
};

TEST_F(Win32WindowTest, TicksAt25FramesPerSecondAndShowsThePresentedFrame) {
  OpenTopLevel();
  EXPECT_TRUE(window->IsOpen());
  const int before = client.frames;
  std::this_thread::sleep_for(1000ms);
  const int perSecond = client.frames - before;
  // 25 nominal. Never faster (one frame of slack for where the second
  // starts); slower only on a loaded machine, where timer ticks coalesce.
  EXPECT_GE(perSecond, 5);
  // An upper bound of 26 allows one frame of slack for where the measured second begins.
  EXPECT_LE(perSecond, 26);

  client.fill = IColor(255, 30, 160, 90).Packed();
  ASSERT_TRUE(WaitFor([&] { return client.presented >= 2; }));
  // Read the pixels back from the screen.
  const POINT p = ScreenPoint(*window, 200, 300);
  HDC screen = GetDC(nullptr);
  const COLORREF c = GetPixel(screen, p.x, p.y);
  ReleaseDC(nullptr, screen);
  EXPECT_EQ(GetRValue(c), 30);
  EXPECT_EQ(GetGValue(c), 160);
  EXPECT_EQ(GetBValue(c), 90);
}

TEST_F(Win32WindowTest, MouseClicksDoubleClicksWheelAndModifiersArrive) {
  OpenTopLevel();
  const POINT p = ScreenPoint(*window, 120, 80);
  // Warping is enough here, since the button events land at the cursor; the drag test needs real
  // movement.
  SetCursorPos(p.x, p.y);
  SendMouse(MOUSEEVENTF_LEFTDOWN);
  SendMouse(MOUSEEVENTF_LEFTUP);
  Client::Event e{};
  ASSERT_TRUE(WaitForEvent(WindowClient::MouseEvent::Up, &e));
  const std::vector<Client::Event> clicks = client.Events();
  bool down = false;
  for (const Client::Event& d : clicks) {
    if (d.type == WindowClient::MouseEvent::Down) {
      down = true;
      // Positions arrive in client pixels, the same ones passed to ScreenPoint.
      EXPECT_EQ(d.x, 120);
      EXPECT_EQ(d.y, 80);
      EXPECT_TRUE(d.mod.L);
      EXPECT_FALSE(d.mod.C);
    }
  }
  EXPECT_TRUE(down);

  // A second click at once is a double click.
  SendMouse(MOUSEEVENTF_LEFTDOWN);
  // Sent straight after the first click, within the double-click interval.
  SendMouse(MOUSEEVENTF_LEFTUP);
  EXPECT_TRUE(WaitForEvent(WindowClient::MouseEvent::DoubleClick));

  client.ClearEvents();
  // One WHEEL_DELTA notch is reported as a wheel value of 1.
  SendMouse(MOUSEEVENTF_WHEEL, DWORD(WHEEL_DELTA));
  ASSERT_TRUE(WaitForEvent(WindowClient::MouseEvent::Wheel, &e));
  EXPECT_EQ(e.wheel, 1);
  EXPECT_EQ(e.x, 120);

  // Ctrl and Shift held during a right click; a sleep keeps it from pairing
  // with the clicks above.
  std::this_thread::sleep_for(600ms);
  client.ClearEvents();
  // Both keys go down before the button and come up after it, so they are held when the click
  // arrives.
  SendKey(VK_CONTROL, false);
  SendKey(VK_SHIFT, false);
  SendMouse(MOUSEEVENTF_RIGHTDOWN);
  SendMouse(MOUSEEVENTF_RIGHTUP);
  SendKey(VK_SHIFT, true);
  SendKey(VK_CONTROL, true);
  ASSERT_TRUE(WaitForEvent(WindowClient::MouseEvent::Down, &e));
  EXPECT_TRUE(e.mod.R);
  EXPECT_TRUE(e.mod.C);
  EXPECT_TRUE(e.mod.S);
}

TEST_F(Win32WindowTest, DragKeepsReportingOutsideTheWindow) {
  OpenTopLevel();
  const POINT p = ScreenPoint(*window, 50, 50);
  MoveMouseTo(p.x, p.y);
  SendMouse(MOUSEEVENTF_LEFTDOWN);
  ASSERT_TRUE(WaitForEvent(WindowClient::MouseEvent::Down));
  client.ClearEvents();
  // From client (50, 50), moving by (−70, −60) gives (−20, −10); negative positions arrive only
  // because the window keeps the pointer during the drag.
  MoveMouseTo(p.x - 70, p.y - 60);  // left of and above the window's client area
  Client::Event e{};
  ASSERT_TRUE(WaitFor([&] {
    for (const Client::Event& m : client.Events()) {
      if (m.type == WindowClient::MouseEvent::Move && m.x < 0) {
        e = m;
        return true;
      }
    }
    return false;
  }));
  EXPECT_EQ(e.x, -20);
  EXPECT_EQ(e.y, -10);
  // Releasing the button ends the drag; the Up must still be reported.
  SendMouse(MOUSEEVENTF_LEFTUP);
  EXPECT_TRUE(WaitForEvent(WindowClient::MouseEvent::Up));
}

TEST_F(Win32WindowTest, PopupMenuChoosesAnItemOfASubMenu) {
  OpenTopLevel();
  IPopupMenu sub;
  sub.AddItem("Near");
  sub.AddItem("Far");
  IPopupMenu menu;
  menu.AddItem("Off");
  menu.AddItem("Distance", &sub);
  std::atomic<bool> done{false};
  IPopupMenu* chosen = nullptr;
  // ShowPopupMenu blocks until a choice is made, so it runs as a task on the window's thread while
  // this thread types the keys.
  client.RunOnWindowThread([&] {
    chosen = window->ShowPopupMenu(menu, IRECT(40, 20, 80, 40));
    done = true;
  });
  // Let the menu open, then: down to "Off", down to "Distance", into the
  // sub-menu, down to "Far", Enter.
  std::this_thread::sleep_for(500ms);
  for (WORD vk : {VK_DOWN, VK_DOWN, VK_RIGHT, VK_DOWN, VK_RETURN}) {
    TapKey(vk);
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(WaitFor([&] { return done.load(); }));
  // The returned menu is the one that owns the chosen item, and index 1 in it is "Far".
  ASSERT_EQ(chosen, &sub);
  EXPECT_EQ(sub.GetChosenItemIdx(), 1);
  // Frames go on being counted while the menu is open.
  EXPECT_GE(client.frames, 3);
}

TEST_F(Win32WindowTest, ValueEntryReturnsTheTypedText) {
  OpenTopLevel();
  std::atomic<bool> done{false};
  bool confirmed = false;
  std::string text = "0.50";
  client.RunOnWindowThread([&] {
    confirmed = window->PromptText(IRECT(100, 100, 130, 116), IText(), 7, text);
    done = true;
  });
  std::this_thread::sleep_for(500ms);
  // VK_OEM_PERIOD types the decimal point, so the keys spell "2.5".
  for (WORD vk : {WORD('2'), WORD(VK_OEM_PERIOD), WORD('5'), WORD(VK_RETURN)}) {
    TapKey(vk);
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(WaitFor([&] { return done.load(); }));
  EXPECT_TRUE(confirmed);
  EXPECT_EQ(text, "2.5");  // the proposed text was selected and replaced

  // Reset before the second prompt, so the wait observes only the new one.
  done = false;
  client.RunOnWindowThread([&] {
    confirmed = window->PromptText(IRECT(100, 100, 130, 116), IText(), 7, text);
    done = true;
  });
  std::this_thread::sleep_for(500ms);
  TapKey('9');
  // Escape cancels: the typed '9' is dropped and the text stays as it was.
  TapKey(VK_ESCAPE);
  ASSERT_TRUE(WaitFor([&] { return done.load(); }));
  EXPECT_FALSE(confirmed);
  EXPECT_EQ(text, "2.5");
}

// This test skips OpenTopLevel and opens the window as a child of a host window, 20 times.
TEST_F(Win32WindowTest, ChildOfAHostWindowOpensAndClosesManyTimes) {
  // The host's parent window belongs to this thread, which pumps messages
  // as a host's user-interface thread does.
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"OvraTestHost";
  RegisterClassW(&wc);
  HWND host = CreateWindowExW(0, L"OvraTestHost", L"host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 500, 700, nullptr,
                              nullptr, wc.hInstance, nullptr);
  ASSERT_NE(host, nullptr);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const int before = client.frames;
    ASSERT_TRUE(window->Open(host, Client::kWidth, Client::kHeight));
    HWND child = reinterpret_cast<HWND>(uintptr_t(window->NativeHandle()));
    // The native window is created as a child of the host's window.
    EXPECT_EQ(GetParent(child), host);
    EXPECT_TRUE(WaitFor([&] { return client.frames >= before + 2; }));
    window->Close();
    EXPECT_FALSE(window->IsOpen());
    // Close destroys the native window instead of only hiding it.
    EXPECT_FALSE(IsWindow(child));
  }
  DestroyWindow(host);
}

}  // namespace
}  // namespace ovra
