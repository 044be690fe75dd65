// Windows module resources, link opening, the user's configuration folder
// (the roaming application-data folder) and the screen density.
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <string>

#include "gui/PlatformBackends.h"
#include "gui/UserSettings.h"

namespace ovra {

namespace {

// The module this code is linked into (the plug-in DLL, or a test program).
HMODULE ThisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&ThisModule), &module);
  return module;
}

std::wstring Widen(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring w(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
  return w;
}

// Images are PNG resources of the module (resource type "PNG", numbered 101
// and up); a module built without its resource script falls back to the
// copies compiled into the library.
class Win32ModuleResources final : public ModuleResources {
 public:
  EmbeddedBlob FindImage(int id, const char* name) override {
    HMODULE module = ThisModule();
    if (HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(id), L"PNG")) {
      const DWORD size = SizeofResource(module, info);
      HGLOBAL loaded = LoadResource(module, info);
      const void* data = loaded ? LockResource(loaded) : nullptr;
      if (data && size > 0) return EmbeddedBlob{static_cast<const unsigned char*>(data), size_t(size)};
    }
    return EmbeddedImage(id, name);
  }

  std::string ModulePath() override {
    wchar_t path[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameW(ThisModule(), path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return {};
    const int len = WideCharToMultiByte(CP_UTF8, 0, path, int(n), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(len), '\0');
    WideCharToMultiByte(CP_UTF8, 0, path, int(n), out.data(), len, nullptr, nullptr);
    return out;
  }
};

// The shell opens the address with the user's default browser.
class ShellLinkOpener final : public LinkOpener {
 public:
  bool OpenURL(const std::string& url) override {
    if (url.empty()) return false;
    // ShellExecute may use COM; initialise it on this thread if nobody has.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const HINSTANCE result = ShellExecuteW(nullptr, L"open", Widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    if (SUCCEEDED(com)) CoUninitialize();
    // Values above 32 mean success.
    return reinterpret_cast<INT_PTR>(result) > 32;
  }
};

}  // namespace

std::unique_ptr<ModuleResources> MakeWin32ModuleResources() { return std::make_unique<Win32ModuleResources>(); }
std::unique_ptr<LinkOpener> MakeWin32LinkOpener() { return std::make_unique<ShellLinkOpener>(); }

std::string UserConfigFolder() {
  const char* appData = std::getenv("APPDATA");
  return appData && appData[0] ? std::string(appData) : std::string();
}

bool MakeFolders(const std::string& path) {
  if (path.empty()) return false;
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const size_t sep = path.find_last_of("\\/");
  if (sep != std::string::npos && sep > 2 && !MakeFolders(path.substr(0, sep))) return false;
  return CreateDirectoryA(path.c_str(), nullptr) != 0 || GetLastError() == ERROR_ALREADY_EXISTS;
}

double ScreenDpi() {
  // The system DPI (Windows 10 1607 and later), else the screen's logical
  // pixels per inch.
  using GetDpiForSystemFn = UINT(WINAPI*)();
  if (HMODULE user32 = GetModuleHandleW(L"user32.dll")) {
    if (auto fn =
            reinterpret_cast<GetDpiForSystemFn>(reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForSystem")))) {
      if (const UINT dpi = fn()) return double(dpi);
    }
  }
  HDC screen = GetDC(nullptr);
  if (!screen) return 0.0;
  const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? double(dpi) : 0.0;
}

}  // namespace ovra
