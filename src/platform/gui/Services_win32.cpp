// Windows module resources and link opening.
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "platform/gui/PlatformBackends.h"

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

}  // namespace ovra
