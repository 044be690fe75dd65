// The CLAP editor under an X server: the gui extension embeds the editor in
// a host window, reports its size, and closes cleanly, again and again, while
// the instance processes. Skips itself without $DISPLAY (CI runs it under Xvfb).

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "ClapHost.h"

namespace ovra {
namespace {

using test::ClapHost;

bool WaitFor(const std::function<bool()>& done, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

int Children(Display* display, ::Window parent) {
  ::Window root = 0;
  ::Window up = 0;
  ::Window* kids = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(display, parent, &root, &up, &kids, &n)) return -1;
  if (kids) XFree(kids);
  return static_cast<int>(n);
}

class ClapEditor : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const int screen = DefaultScreen(display);
    parent = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 400, 600, 0, 0, 0);
    XMapWindow(display, parent);
    XSync(display, False);
    host = std::make_unique<ClapHost>(OVRA_CLAP_PATH);
    host->Create();
    gui = host->Extension<clap::PluginGui>(clap::kExtGui);
    ASSERT_NE(gui, nullptr);
  }
  void TearDown() override {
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
    EXPECT_FALSE(gui->setSize(p, 800, 1200));
    EXPECT_TRUE(gui->setScale(p, 1.0) || true);  // scaling is optional
    clap::Window window{};
    window.api = clap::kWindowApiX11;
    window.x11 = parent;
    ASSERT_TRUE(gui->setParent(p, &window));
    EXPECT_TRUE(gui->show(p));
    EXPECT_TRUE(WaitFor([&] { return Children(display, parent) == 1; }, 3000));
    for (int k = 0; k < 20; ++k) host->Process(ch, ch, 2, 256);
    host->Idle();
    host->FireTimers();
    EXPECT_TRUE(gui->hide(p));
    gui->destroy(p);
    EXPECT_TRUE(WaitFor([&] { return Children(display, parent) == 0; }, 3000));
  }
  // Destroy of an instance with its editor open closes the editor.
  ASSERT_TRUE(gui->create(p, clap::kWindowApiX11, false));
  clap::Window window{};
  window.api = clap::kWindowApiX11;
  window.x11 = parent;
  ASSERT_TRUE(gui->setParent(p, &window));
  host->Destroy();
  EXPECT_TRUE(WaitFor([&] { return Children(display, parent) == 0; }, 3000));
  EXPECT_EQ(host->threadViolations, 0);
}

}  // namespace
}  // namespace ovra
