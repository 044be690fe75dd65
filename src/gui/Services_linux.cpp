// Linux module resources, link opening, the user's configuration folder
// and the screen density.
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <errno.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "gui/PlatformBackends.h"
#include "gui/UserSettings.h"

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

std::string UserConfigFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (!home || !home[0]) {
    const passwd* pw = getpwuid(getuid());
    home = pw ? pw->pw_dir : nullptr;
  }
  return home && home[0] ? std::string(home) + "/.config" : std::string();
}

bool MakeFolders(const std::string& path) {
  if (path.empty()) return false;
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !MakeFolders(path.substr(0, slash))) return false;
  return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

double ScreenDpi() {
  // The desktop's font density, as toolkits read it (Xft.dpi), from a short
  // connection of its own.
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 0.0;
  const char* resources = XResourceManagerString(display);
  const double dpi = resources ? ParseXftDpi(resources) : 0.0;
  XCloseDisplay(display);
  return dpi;
}

std::unique_ptr<ModuleResources> MakeLinuxModuleResources() { return std::make_unique<LinuxModuleResources>(); }
std::unique_ptr<LinkOpener> MakeXdgLinkOpener() { return std::make_unique<XdgLinkOpener>(); }

}  // namespace ovra
