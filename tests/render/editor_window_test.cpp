// The render host's editor window (ovra-render --editor) follows the
// editor's resize requests: a scale chosen in the editor's menu resizes the
// host's window to the editor's new size, in the VST 2.4 and CLAP formats.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/X11Fixture.h"

namespace ovra {
namespace {

class RenderEditorWindow : public test::X11Test {
 protected:
  // The render host's top-level window, titled with the plug-in's name.
  Window HostWindow() {
    // Returns 0 when no viewable top-level window is named "Ovra" yet, so WaitFor can keep
    // polling; the name is freed before the check returns.
    for (Window w : Children(root)) {
      char* name = nullptr;
      if (!XFetchName(display, w, &name) || !name) continue;
      const bool ours = std::string(name) == "Ovra";
      XFree(name);
      if (ours && Viewable(w)) return w;
    }
    return 0;
  }
  Window ChildOf(Window w) {
    const auto kids = Children(w);
    // The editor is taken to be the host's only child, and only once it is viewable.
    return kids.size() == 1 && Viewable(kids[0]) ? kids[0] : 0;
  }
  // Sends WM_DELETE_WINDOW in a WM_PROTOCOLS message, with format 32 because data.l holds an atom,
  // and flushes at once so the host closes along its own path.
  void CloseHostWindow(Window w) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    XSendEvent(display, w, False, NoEventMask, &ev);
    XFlush(display);
  }
};

TEST_F(RenderEditorWindow, FollowsAScaleChosenInTheEditor) {
  for (const char* format : {"vst2", "clap"}) {
    SCOPED_TRACE(format);
    const std::filesystem::path config =
        std::filesystem::temp_directory_path() / ("ovra-render-window-" + std::to_string(getpid()));
    // A fresh per-process config folder, and no OVRA_EDITOR_SCALE, keep settings from earlier runs
    // from setting the starting size.
    std::filesystem::remove_all(config);
    const pid_t tool = fork();
    if (tool == 0) {
      setenv("XDG_CONFIG_HOME", config.c_str(), 1);
      unsetenv("OVRA_EDITOR_SCALE");
      execl(OVRA_RENDER_PATH, OVRA_RENDER_PATH, "--editor", "--format", format, "--quiet", static_cast<char*>(nullptr));
      // Reached only if execl fails; _exit skips the test process's exit handlers in the child.
      _exit(127);
    }
    Window host = 0, editor = 0;
    const bool opened =
        test::WaitFor([&] { return (host = HostWindow()) != 0 && (editor = ChildOf(host)) != 0; }, 10000);
    if (opened) {
      EXPECT_EQ(RootRect(host).W(), 400);
      Click(editor, 5, 590, Button3);  // the panel's frame: the scale menu
      std::vector<Window> lists;
      ASSERT_TRUE(test::WaitFor([&] { return (lists = PopupWindows()).size() == 1; }));
      const int itemH = 18, border = 2;  // the list drawn at 100 %
      // y = 2 + 2 × 18 + 9 = 47, the middle of the third item.
      SendMotion(lists[0], 20, border + 2 * itemH + itemH / 2);
      Click(lists[0], 20, border + 2 * itemH + itemH / 2);  // "Scale 150 %"
      EXPECT_TRUE(test::WaitFor([&] { return RootRect(host).W() == 600 && RootRect(host).H() == 900; }))
          << RootRect(host).W() << " x " << RootRect(host).H();
      EXPECT_TRUE(test::WaitFor([&] { return RootRect(editor).W() == 600 && RootRect(editor).H() == 900; }));
      CloseHostWindow(host);
    }
    int status = 0;
    // The wait and the kill come before ASSERT_TRUE(opened), so a window that never opened still
    // leaves no child process or folder behind.
    if (!test::WaitFor([&] { return waitpid(tool, &status, WNOHANG) == tool; }, 10000)) {
      kill(tool, SIGKILL);
      waitpid(tool, &status, 0);
      ADD_FAILURE() << "the render host did not close";
    }
    std::filesystem::remove_all(config);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

}  // namespace
}  // namespace ovra
