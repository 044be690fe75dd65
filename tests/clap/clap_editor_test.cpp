// The CLAP editor under an X server: the gui extension embeds the editor in
// a host window, reports its size, and closes cleanly, again and again, while
// the instance processes. Skips itself without $DISPLAY (CI runs it under Xvfb).

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <X11/Xutil.h>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "ClapHost.h"

namespace ovra {
namespace {


// Polls done every 5 ms until it returns true or ms milliseconds pass; done is evaluated at least
// once, so a condition already met returns true at once.
bool WaitFor(const std::function<bool()>& done, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Number of direct children of parent, or −1 if XQueryTree fails; the child list Xlib allocates is
// freed here.
int Children(Display* display, ::Window parent) {
  ::Window root = 0;
  ::Window up = 0;
  ::Window* kids = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(display, parent, &root, &up, &kids, &n)) return -1;
  if (kids) XFree(kids);
  return static_cast<int>(n);
}

// Threads of this process.
int ThreadCount() {
  int n = 0;
  // Each entry under /proc/self/task is one thread of this process on Linux.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Pixels of the window that are not black.
int LitPixels(Display* display, ::Window window, int w, int h) {
  // Only every 7th pixel in each direction is sampled, so the count is of samples: 400×600 gives
  // 58×86 = 4988, and the threshold of 1000 used below is about a fifth of them. The mask keeps
  // the 24 colour bits.
  XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap);
  if (!image) return -1;
  int lit = 0;
  for (int y = 0; y < h; y += 7) {
    for (int x = 0; x < w; x += 7) lit += (XGetPixel(image, x, y) & 0xFFFFFF) != 0 ? 1 : 0;
  }
  XDestroyImage(image);
  return lit;
}

::Window OnlyChild(Display* display, ::Window parent) {
  ::Window root = 0;
  ::Window up = 0;
  ::Window* kids = nullptr;
  unsigned int n = 0;
  ::Window child = 0;
  // The child is returned only when there is exactly one, otherwise 0.
  if (XQueryTree(display, parent, &root, &up, &kids, &n) && n == 1) child = kids[0];
  if (kids) XFree(kids);
  return child;
}

class ClapEditor : public testing::Test {
 protected:
  void SetUp() override { Start(true); }
  void Start(bool hostTimers) {
    // Skipping here leaves display null, which TearDown checks before touching X.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const int screen = DefaultScreen(display);
    // The 400×600 host window matches the only size the editor accepts.
    parent = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 400, 600, 0, 0, 0);
    XMapWindow(display, parent);
    // XSync makes sure the parent exists on the server before the plugin embeds into it.
    XSync(display, False);
    host = std::make_unique<ClapHost>(OVRA_CLAP_PATH);
    // Timers and descriptor watches are both offered, or both withheld, by the same flag.
    host->offerTimers = hostTimers;
    host->offerFds = hostTimers;
    host->Create();
    gui = host->Extension<clap::PluginGui>(clap::kExtGui);
    ASSERT_NE(gui, nullptr);
  }
  void TearDown() override {
    // The host, and with it the editor, goes away before the parent window and the display
    // connection are closed.
    host.reset();
    if (display) {
      XDestroyWindow(display, parent);
      XCloseDisplay(display);
    }
  }

  Display* display = nullptr;
  ::Window parent = 0;
  std::unique_ptr<ClapHost> host;
  const clap::PluginGui* gui = nullptr;
};

TEST_F(ClapEditor, OffersEmbeddedX11Only) {
  const clap::Plugin* p = host->Plugin();
  EXPECT_TRUE(gui->isApiSupported(p, clap::kWindowApiX11, false));
  // Only embedded (non-floating) X11 is supported; other APIs and floating mode are refused, and
  // so is resizing.
  EXPECT_FALSE(gui->isApiSupported(p, clap::kWindowApiX11, true));
  EXPECT_FALSE(gui->isApiSupported(p, clap::kWindowApiWin32, false));
  EXPECT_FALSE(gui->isApiSupported(p, clap::kWindowApiWayland, false));
  const char* api = nullptr;
  bool floating = true;
  ASSERT_TRUE(gui->getPreferredApi(p, &api, &floating));
  EXPECT_STREQ(api, clap::kWindowApiX11);
  EXPECT_FALSE(floating);
  EXPECT_FALSE(gui->create(p, clap::kWindowApiWayland, false));
  EXPECT_FALSE(gui->canResize(p));
}

TEST_F(ClapEditor, OpensInTheHostWindowAndClosesWhileProcessing) {
  const clap::Plugin* p = host->Plugin();
  ASSERT_TRUE(host->Activate(48000.0, 1, 256));
  ASSERT_TRUE(host->StartProcessing());
  std::vector<float> buffer(256, 0.1f);
  float* ch[2] = {buffer.data(), buffer.data()};
  // Four open/close rounds while the instance keeps processing.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(gui->create(p, clap::kWindowApiX11, false));
    EXPECT_FALSE(gui->create(p, clap::kWindowApiX11, false));  // one editor at a time
    uint32_t w = 0;
    uint32_t h = 0;
    ASSERT_TRUE(gui->getSize(p, &w, &h));
    EXPECT_EQ(w, 400u);
    EXPECT_EQ(h, 600u);
    EXPECT_TRUE(gui->setSize(p, 400, 600));
    // The size is fixed: only 400×600 is accepted.
    EXPECT_FALSE(gui->setSize(p, 800, 1200));
    // The `|| true` makes this line pass whatever setScale returns.
    EXPECT_TRUE(gui->setScale(p, 1.0) || true);  // scaling is optional
    clap::Window window{};
    window.api = clap::kWindowApiX11;
    window.x11 = parent;
    ASSERT_TRUE(gui->setParent(p, &window));
    EXPECT_TRUE(gui->show(p));
    // After show, the editor's window appears as the single child of the host window.
    EXPECT_TRUE(WaitFor([&] { return Children(display, parent) == 1; }, 3000));
    // The host runs the window: a timer and a watch on the display connection.
    EXPECT_EQ(host->TimerCount(), 1);
    EXPECT_EQ(host->FdCount(), 1);
    for (int k = 0; k < 20; ++k) host->Process(ch, ch, 2, 256);
    host->Idle();
    host->FireTimers();
    EXPECT_TRUE(gui->hide(p));
    gui->destroy(p);
    EXPECT_TRUE(WaitFor([&] { return Children(display, parent) == 0; }, 3000));
    // Destroying the editor must remove its timer and descriptor watch.
    EXPECT_EQ(host->TimerCount(), 0);
    EXPECT_EQ(host->FdCount(), 0);
  }
  // Destroy of an instance with its editor open closes the editor.
  ASSERT_TRUE(gui->create(p, clap::kWindowApiX11, false));
  clap::Window window{};
  window.api = clap::kWindowApiX11;
  window.x11 = parent;
  ASSERT_TRUE(gui->setParent(p, &window));
  // Destroying the instance with the editor still embedded must remove its window too.
  host->Destroy();
  EXPECT_TRUE(WaitFor([&] { return Children(display, parent) == 0; }, 3000));
  // The host counts plugin calls made on the wrong thread; there must be none.
  EXPECT_EQ(host->threadViolations, 0);
}

// With the host's timer and descriptor watch the editor has no thread of its
// own, and draws when the host pumps it; without them it runs its own thread.
TEST_F(ClapEditor, RunsOnTheHostsMainThreadWhenTheHostOffersTimers) {
  const clap::Plugin* p = host->Plugin();
  ASSERT_TRUE(gui->create(p, clap::kWindowApiX11, false));
  // Counted after create and before setParent, so the equality below shows that embedding started
  // no thread.
  const int threads = ThreadCount();
  clap::Window window{};
  window.api = clap::kWindowApiX11;
  window.x11 = parent;
  ASSERT_TRUE(gui->setParent(p, &window));
  EXPECT_EQ(ThreadCount(), threads);
  ASSERT_TRUE(WaitFor([&] { return OnlyChild(display, parent) != 0; }, 3000));
  const ::Window editor = OnlyChild(display, parent);
  // Pumped from here, as a host's event loop would: the panel appears.
  const bool drawn = WaitFor(
      [&] {
        // Pumping descriptors and timers from the test thread must be enough to get the editor
        // painted.
        host->FireFds();
        host->FireTimers();
        return LitPixels(display, editor, 400, 600) > 1000;
      },
      5000);
  EXPECT_TRUE(drawn);
  gui->destroy(p);
  EXPECT_EQ(host->threadViolations, 0);
}

class ClapEditorWithoutHostTimers : public ClapEditor {
 protected:
  // Withholds timers and descriptor watches from the host.
  void SetUp() override { Start(false); }
};

TEST_F(ClapEditorWithoutHostTimers, RunsItsOwnThread) {
  const clap::Plugin* p = host->Plugin();
  ASSERT_TRUE(gui->create(p, clap::kWindowApiX11, false));
  const int threads = ThreadCount();
  clap::Window window{};
  window.api = clap::kWindowApiX11;
  window.x11 = parent;
  ASSERT_TRUE(gui->setParent(p, &window));
  // Without host timers, embedding starts exactly one thread and registers no timer; destroy must
  // stop that thread.
  EXPECT_EQ(ThreadCount(), threads + 1);
  EXPECT_EQ(host->TimerCount(), 0);
  ASSERT_TRUE(WaitFor([&] { return OnlyChild(display, parent) != 0; }, 3000));
  const ::Window editor = OnlyChild(display, parent);
  EXPECT_TRUE(WaitFor([&] { return LitPixels(display, editor, 400, 600) > 1000; }, 5000));
  gui->destroy(p);
  EXPECT_EQ(ThreadCount(), threads);
}

}  // namespace
}  // namespace ovra
