// Module loading for the render host on Windows, behind the POSIX calls the
// VST host uses (win/dlfcn.h): LoadLibrary, GetProcAddress, FreeLibrary.
#include <windows.h>

#include <string>

#include "win/dlfcn.h"

namespace {

thread_local std::string lastError;
thread_local bool hasError = false;

void SetError(const char* what, DWORD code) {
  char* text = nullptr;
  FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  lastError = std::string(what) + ": " + (text ? text : "error " + std::to_string(code));
  if (text) LocalFree(text);
  while (!lastError.empty() && (lastError.back() == '\n' || lastError.back() == '\r' || lastError.back() == ' ')) {
    lastError.pop_back();
  }
  hasError = true;
}

std::wstring WidePath(const char* path) {
  std::string p(path);
  for (char& c : p) {
    if (c == '/') c = '\\';  // LoadLibrary wants backslashes in relative paths
  }
  const int n = MultiByteToWideChar(CP_UTF8, 0, p.c_str(), -1, nullptr, 0);
  std::wstring w(size_t(n > 0 ? n : 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, p.c_str(), -1, w.data(), n);
  return w;
}

}  // namespace

extern "C" {

void* dlopen(const char* path, int) {
  if (!path) {
    return GetModuleHandleW(nullptr);
  }
  // With a path, the module's own directory is searched for its dependencies.
  HMODULE module = LoadLibraryExW(WidePath(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module) SetError("LoadLibrary failed", GetLastError());
  return module;
}

void* dlsym(void* module, const char* name) {
  FARPROC proc = GetProcAddress(static_cast<HMODULE>(module), name);
  if (!proc) SetError("GetProcAddress failed", GetLastError());
  return reinterpret_cast<void*>(proc);
}

int dlclose(void* module) {
  if (FreeLibrary(static_cast<HMODULE>(module))) return 0;
  SetError("FreeLibrary failed", GetLastError());
  return -1;
}

char* dlerror(void) {
  static thread_local std::string reported;
  if (!hasError) return nullptr;
  hasError = false;
  reported = lastError;
  return reported.data();
}

}  // extern "C"
