// The VST3 editor (IPlugView) under an X server: embedded in a host window
// as X11EmbedWindowID, driven by the host's run loop (a timer and a watch on
// the X connection, no thread of the editor's own), closed cleanly again and
// again while the instance processes; the host's content scale sizes it
// unless the user chose a scale, and the view asks the frame for the new
// size. Skips itself without $DISPLAY (CI runs it under Xvfb).

#include <gtest/gtest.h>

#include "support/X11Fixture.h"  // first: it includes Xlib after the kit's types
#include "support/SavedEnvironment.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Vst3Host.h"

namespace ovra {
namespace {

int ThreadCount() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

class Vst3Editor : public test::X11Test {
 protected:
  void SetUp() override {
    test::X11Test::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The user's settings go to a folder of the test's own: no stored scale.
    config = test::FreshFolder("ovra-vst3-editor");
    environment.Keep("XDG_CONFIG_HOME", config.string());
    environment.Keep("OVRA_EDITOR_SCALE", std::nullopt);
    host = std::make_unique<Vst3Host>(OVRA_VST3_BUNDLE);
    host->Create();
  }
  void TearDown() override {
    host.reset();
    environment.Restore();
    if (!config.empty()) std::filesystem::remove_all(config);
    test::X11Test::TearDown();
  }
  bool PumpUntil(const std::function<bool()>& done, int ms = 5000) {
    return test::WaitFor(
        [&] {
          host->IdleEditor();
          return done();
        },
        ms);
  }
  void* Parent() const { return reinterpret_cast<void*>(static_cast<uintptr_t>(parent)); }

  std::filesystem::path config;
  test::SavedEnvironment environment;
  std::unique_ptr<Vst3Host> host;
};

TEST_F(Vst3Editor, OpensInTheHostWindowOnItsRunLoopAndClosesWhileProcessing) {
  ASSERT_TRUE(host->Setup(48000.0, 256, false));
  ASSERT_TRUE(host->Activate(true));
  ASSERT_TRUE(host->StartProcessing(true));
  std::vector<float> buffer(256, 0.1f), out(256);
  float* in[2] = {buffer.data(), buffer.data()};
  float* o[2] = {out.data(), out.data()};
  const int threads = ThreadCount();
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(host->HasEditor());
    int w = 0, h = 0;
    ASSERT_TRUE(host->EditorSize(w, h));
    EXPECT_EQ(w, 400);
    EXPECT_EQ(h, 600);
    ASSERT_TRUE(host->OpenEditor(Parent()));
    // The host's run loop runs the window: a timer and the X connection's
    // descriptor, and no thread of the editor's own.
    EXPECT_EQ(host->EditorTimers(), 1);
    EXPECT_EQ(host->EditorFds(), 1);
    EXPECT_EQ(ThreadCount(), threads);
    EXPECT_TRUE(PumpUntil([&] { return EditorChild() != 0; }));
    for (int k = 0; k < 20; ++k) ASSERT_EQ(host->Process(in, o, 256), vst3::kResultOk);
    host->CloseEditor();
    EXPECT_TRUE(test::WaitFor([&] { return Children(parent).empty(); }, 3000));
    EXPECT_EQ(host->EditorTimers(), 0);
    EXPECT_EQ(host->EditorFds(), 0);
  }
}

TEST_F(Vst3Editor, WithoutARunLoopTheEditorRunsItself) {
  host->offerRunLoop = false;
  ASSERT_TRUE(host->OpenEditor(Parent()));
  EXPECT_EQ(host->EditorTimers(), 0);
  EXPECT_TRUE(test::WaitFor([&] { return EditorChild() != 0; }, 5000));
  host->CloseEditor();
  EXPECT_TRUE(test::WaitFor([&] { return Children(parent).empty(); }, 3000));
}

// The host's content scale, snapped to the editor's scales, sizes the view;
// with the view open the frame is asked for the new size.
TEST_F(Vst3Editor, ContentScaleSizesTheViewAndAsksTheFrame) {
  ASSERT_TRUE(host->HasEditor());
  EXPECT_TRUE(host->SetContentScale(1.5f));
  int w = 0, h = 0;
  ASSERT_TRUE(host->EditorSize(w, h));
  EXPECT_EQ(w, 600);
  EXPECT_EQ(h, 900);
  EXPECT_FALSE(host->SetContentScale(0.0f));
  ASSERT_TRUE(host->OpenEditor(Parent()));
  ASSERT_TRUE(PumpUntil([&] { return EditorChild() != 0; }));
  EXPECT_TRUE(host->SetContentScale(2.0f));
  int rw = 0, rh = 0;
  EXPECT_TRUE(PumpUntil([&] {
    host->LastResizeRequest(rw, rh);
    return rw == 800 && rh == 1200;
  }));
  ASSERT_TRUE(host->EditorSize(w, h));
  EXPECT_EQ(w, 800);
  EXPECT_EQ(h, 1200);
  host->CloseEditor();
}

}  // namespace
}  // namespace ovra
