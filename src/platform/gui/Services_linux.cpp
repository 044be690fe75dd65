// Linux module resources and link opening.
#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/gui/PlatformBackends.h"

extern char** environ;

namespace ovra {

namespace {

class LinuxModuleResources final : public ModuleResources {
 public:
  EmbeddedBlob FindImage(int id, const char* name) override { return EmbeddedImage(id, name); }

  std::string ModulePath() override {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&MakeLinuxModuleResources), &info) != 0 && info.dli_fname) {
      return info.dli_fname;
    }
    return {};
  }
};

// xdg-open picks the desktop's browser. It fails fast (non-zero exit) when no
// handler exists; with some desktops it keeps running as long as the browser
// it started, so a launcher still running after a short wait counts as
// success and is reaped in the background.
class XdgLinkOpener final : public LinkOpener {
 public:
  bool OpenURL(const std::string& url) override {
    if (url.empty()) return false;
    pid_t pid = 0;
    std::string program = "xdg-open";
    char* argv[] = {program.data(), const_cast<char*>(url.c_str()), nullptr};
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      const pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
      if (r < 0) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::thread([pid] {
      int status = 0;
      waitpid(pid, &status, 0);
    }).detach();
    return true;
  }
};

}  // namespace

std::unique_ptr<ModuleResources> MakeLinuxModuleResources() { return std::make_unique<LinuxModuleResources>(); }
std::unique_ptr<LinkOpener> MakeXdgLinkOpener() { return std::make_unique<XdgLinkOpener>(); }

}  // namespace ovra
