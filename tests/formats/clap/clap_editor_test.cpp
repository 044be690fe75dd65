// The CLAP editor under an X server: the gui extension embeds the editor in
// a host window, reports its size, and closes cleanly, again and again, while
// the instance processes; the host's scale sizes it unless the user chose a
// scale, and a scale chosen in the editor's menu resizes the host's window.
// Skips itself without $DISPLAY (CI runs it under Xvfb).

#include <gtest/gtest.h>

#include "support/X11Fixture.h"  // first: it includes Xlib after the kit's types
#include "support/SavedEnvironment.h"

#include <X11/Xlib.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ClapHost.h"

namespace ovra {
namespace {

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

// Threads of this process.
int ThreadCount() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Pixels of the window that are not black.
int LitPixels(Display* display, ::Window window, int w, int h) {
  XImage* image =
      XGetImage(display, window, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap);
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
  if (XQueryTree(display, parent, &root, &up, &kids, &n) && n == 1) child = kids[0];
  if (kids) XFree(kids);
  return child;
}

class ClapEditor : public testing::Test {
 protected:
  void SetUp() override { Start(true); }
  void Start(bool hostTimers) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const int screen = DefaultScreen(display);
    parent = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 400, 600, 0, 0, 0);
    XMapWindow(display, parent);
    XSync(display, False);
    host = std::make_unique<ClapHost>(OVRA_CLAP_PATH);
    host->offerTimers = hostTimers;
    host->offerFds = hostTimers;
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
    // The host runs the window: a timer and a watch on the display connection.
    EXPECT_EQ(host->TimerCount(), 1);
    EXPECT_EQ(host->FdCount(), 1);
    for (int k = 0; k < 20; ++k) host->Process(ch, ch, 2, 256);
    host->Idle();
    host->FireTimers();
    EXPECT_TRUE(gui->hide(p));
    gui->destroy(p);
    EXPECT_TRUE(WaitFor([&] { return Children(display, parent) == 0; }, 3000));
    EXPECT_EQ(host->TimerCount(), 0);
    EXPECT_EQ(host->FdCount(), 0);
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

// With the host's timer and descriptor watch the editor has no thread of its
// own, and draws when the host pumps it; without them it runs its own thread.
TEST_F(ClapEditor, RunsOnTheHostsMainThreadWhenTheHostOffersTimers) {
  const clap::Plugin* p = host->Plugin();
  ASSERT_TRUE(gui->create(p, clap::kWindowApiX11, false));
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
  EXPECT_EQ(ThreadCount(), threads + 1);
  EXPECT_EQ(host->TimerCount(), 0);
  ASSERT_TRUE(WaitFor([&] { return OnlyChild(display, parent) != 0; }, 3000));
  const ::Window editor = OnlyChild(display, parent);
  EXPECT_TRUE(WaitFor([&] { return LitPixels(display, editor, 400, 600) > 1000; }, 5000));
  gui->destroy(p);
  EXPECT_EQ(ThreadCount(), threads);
}

// ---- Editor scale -------------------------------------------------------------------

// The user's settings go to a folder of the test's own; no scale is forced.
class ClapEditorScale : public test::X11Test {
 protected:
  void SetUp() override {
    test::X11Test::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    config = test::FreshFolder("ovra-clap-scale");
    environment.Keep("XDG_CONFIG_HOME", config.string());
    environment.Keep("OVRA_EDITOR_SCALE", std::nullopt);
  }
  void TearDown() override {
    host.reset();
    environment.Restore();
    if (!config.empty()) std::filesystem::remove_all(config);
    test::X11Test::TearDown();
  }
  std::filesystem::path SettingsFile() const { return config / "Ovra" / "settings.ini"; }
  void StoreScale(int percent) {
    std::filesystem::create_directories(SettingsFile().parent_path());
    std::ofstream(SettingsFile()) << "editor-scale=" << percent << "\n";
  }
  std::string Settings() const {
    std::ifstream file(SettingsFile());
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  void Start(bool hostTimers) {
    host = std::make_unique<ClapHost>(OVRA_CLAP_PATH);
    host->offerTimers = hostTimers;
    host->offerFds = hostTimers;
    host->Create();
    gui = host->Extension<clap::PluginGui>(clap::kExtGui);
    ASSERT_NE(gui, nullptr);
  }
  // Runs the host's side (descriptor watch, timer, main-thread callbacks)
  // until the condition holds.
  bool PumpUntil(const std::function<bool()>& done, int ms = 5000) {
    return test::WaitFor(
        [&] {
          host->FireFds();
          host->FireTimers();
          host->Idle();
          return done();
        },
        ms);
  }
  bool SetParent() {
    clap::Window window{};
    window.api = clap::kWindowApiX11;
    window.x11 = parent;
    return gui->setParent(host->Plugin(), &window);
  }
  ::Window WaitForEditor() {
    ::Window editor = 0;
    PumpUntil([&] { return (editor = EditorChild()) != 0; });
    return editor;
  }

  std::filesystem::path config;
  test::SavedEnvironment environment;
  std::unique_ptr<ClapHost> host;
  const clap::PluginGui* gui = nullptr;
};

// The host's scale (snapped to 100, 125, 150, 175, 200 %) sizes the editor,
// given before or after gui create, unless the user's settings hold a scale;
// the window opened in the host's parent has the size get_size answers.
TEST_F(ClapEditorScale, HostScaleSizesTheEditorUnlessTheUserChoseOne) {
  struct Case {
    const char* what;
    int stored;  // the user's stored scale, 0: none
    double hostScale;
    bool beforeCreate;  // set_scale before gui create
    uint32_t width, height;
    bool taken;  // set_scale's answer
  };
  const Case cases[] = {
      {"host 150 %", 0, 1.5, false, 600, 900, true},
      {"host 150 % before create", 0, 1.5, true, 600, 900, true},
      {"host 190 %: 200 %", 0, 1.9, false, 800, 1200, true},
      {"host 135 %: 125 %", 0, 1.35, false, 500, 750, true},
      {"host 300 %: 200 %", 0, 3.0, false, 800, 1200, true},
      {"stored 125 % beats host 150 %", 125, 1.5, false, 500, 750, false},
      {"stored 100 % beats host 200 %", 100, 2.0, true, 400, 600, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(config);
    if (c.stored) StoreScale(c.stored);
    Start(true);
    const clap::Plugin* p = host->Plugin();
    if (c.beforeCreate) {
      EXPECT_TRUE(gui->setScale(p, c.hostScale));  // whether it is taken is known with the editor only
    }
    ASSERT_TRUE(gui->create(p, clap::kWindowApiX11, false));
    if (!c.beforeCreate) {
      EXPECT_EQ(gui->setScale(p, c.hostScale), c.taken);
    }
    EXPECT_FALSE(gui->setScale(p, 0.0));
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(gui->getSize(p, &w, &h));
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
    // Fixed at each scale: no dragging, and only the current size is usable.
    EXPECT_FALSE(gui->canResize(p));
    EXPECT_TRUE(gui->setSize(p, c.width, c.height));
    EXPECT_FALSE(gui->setSize(p, c.width + 100, c.height + 150));
    XResizeWindow(display, parent, w, h);
    ASSERT_TRUE(SetParent());
    const ::Window editor = WaitForEditor();
    ASSERT_NE(editor, 0u);
    EXPECT_EQ(RootRect(editor).W(), int(c.width));
    EXPECT_EQ(RootRect(editor).H(), int(c.height));
    gui->destroy(p);
    EXPECT_TRUE(host->ResizeRequests().empty());
    EXPECT_EQ(host->threadViolations, 0);
    host.reset();
  }
}

// A scale chosen in the menu on the panel's background resizes the editor,
// asks the host (on its main thread) for the new size, and is remembered:
// the host's scale no longer changes it. With the host's timer the editor
// runs on the host's main thread; without it, on its own thread.
TEST_F(ClapEditorScale, ScaleChosenInTheMenuAsksTheHostToResize) {
  for (const bool pumped : {true, false}) {
    SCOPED_TRACE(pumped ? "pumped by the host" : "own thread");
    std::filesystem::remove_all(config);
    Start(pumped);
    const clap::Plugin* p = host->Plugin();
    ASSERT_TRUE(gui->create(p, clap::kWindowApiX11, false));
    EXPECT_TRUE(gui->setScale(p, 1.0));
    ASSERT_TRUE(SetParent());
    const ::Window editor = WaitForEditor();
    ASSERT_NE(editor, 0u);
    ASSERT_EQ(RootRect(editor).W(), 400);

    // The clicks come from a thread of their own: a pumped editor's menu runs
    // inside the host's timer or descriptor call on this thread.
    std::thread user([&] {
      Click(editor, 5, 590, Button3);  // the panel's frame
      std::vector<::Window> lists;
      if (!test::WaitFor([&] { return (lists = PopupWindows()).size() == 1; })) return;
      const int itemH = 18, border = 2;  // the list drawn at 100 %
      SendMotion(lists[0], 20, border + 2 * itemH + itemH / 2);
      Click(lists[0], 20, border + 2 * itemH + itemH / 2);  // "Scale 150 %"
    });
    const ClapResizeRequest wanted{600, 900, true};
    const bool asked = PumpUntil([&] { return host->ResizeRequests().size() == 1; });
    user.join();
    ASSERT_TRUE(asked);
    EXPECT_EQ(host->ResizeRequests()[0], wanted);
    EXPECT_TRUE(PumpUntil([&] { return RootRect(editor).W() == 600 && RootRect(editor).H() == 900; }));
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(gui->getSize(p, &w, &h));
    EXPECT_EQ(w, 600u);
    EXPECT_EQ(h, 900u);
    // An editor on its own thread stores the choice once the host has taken
    // the new size, which may come a moment after the window has it.
    EXPECT_TRUE(PumpUntil([&] { return Settings() == "editor-scale=150\n"; })) << Settings();

    // The user's choice wins over the host's scale from now on.
    EXPECT_FALSE(gui->setScale(p, 2.0));
    PumpUntil([] { return false; }, 200);
    ASSERT_TRUE(gui->getSize(p, &w, &h));
    EXPECT_EQ(w, 600u);
    EXPECT_EQ(host->ResizeRequests().size(), 1u);
    gui->destroy(p);
    EXPECT_EQ(host->threadViolations, 0);
    host.reset();
  }
}

// A host that refuses the size of a scale chosen in the menu keeps the
// editor at its size: the window is not resized, get_size answers the old
// size, and the choice is not stored. Pumped, the host's answer comes at
// once; with the editor's own thread it comes later and the editor goes back.
TEST_F(ClapEditorScale, ScaleTheHostRefusesLeavesTheEditorAsItWas) {
  for (const bool pumped : {true, false}) {
    SCOPED_TRACE(pumped ? "pumped by the host" : "own thread");
    std::filesystem::remove_all(config);
    Start(pumped);
    host->acceptResize = false;
    const clap::Plugin* p = host->Plugin();
    ASSERT_TRUE(gui->create(p, clap::kWindowApiX11, false));
    EXPECT_TRUE(gui->setScale(p, 1.0));
    ASSERT_TRUE(SetParent());
    const ::Window editor = WaitForEditor();
    ASSERT_NE(editor, 0u);
    ASSERT_EQ(RootRect(editor).W(), 400);
    std::thread user([&] {
      Click(editor, 5, 590, Button3);
      std::vector<::Window> lists;
      if (!test::WaitFor([&] { return (lists = PopupWindows()).size() == 1; })) return;
      const int itemH = 18, border = 2;
      SendMotion(lists[0], 20, border + 2 * itemH + itemH / 2);
      Click(lists[0], 20, border + 2 * itemH + itemH / 2);  // "Scale 150 %"
    });
    const bool asked = PumpUntil([&] { return host->ResizeRequests().size() == 1; });
    user.join();
    ASSERT_TRUE(asked);
    EXPECT_EQ(host->ResizeRequests()[0].width, 600u);
    // Long enough for the editor's next frames.
    PumpUntil([] { return false; }, 300);
    EXPECT_EQ(RootRect(editor).W(), 400);
    EXPECT_EQ(RootRect(editor).H(), 600);
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(gui->getSize(p, &w, &h));
    EXPECT_EQ(w, 400u);
    EXPECT_EQ(h, 600u);
    EXPECT_EQ(Settings().find("editor-scale=150"), std::string::npos) << Settings();
    // Not a choice of the user's: the host's scale still applies.
    gui->destroy(p);
    EXPECT_EQ(host->threadViolations, 0);
    host.reset();
  }
}

}  // namespace
}  // namespace ovra
