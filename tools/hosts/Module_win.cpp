// The module loader on Windows: LoadLibraryEx with the module's own directory
// searched for its dependencies, GetProcAddress, FreeLibrary.
#include <windows.h>

#include "Module.h"

namespace ovra::hosts {

namespace {

// Turns a Win32 error code into "what: system text". When the system has no text for the code, it
// falls back to "error N".
std::string ErrorText(const char* what, DWORD code) {
  char* text = nullptr;
  FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = std::string(what) + ": " + (text ? text : "error " + std::to_string(code));
  if (text) LocalFree(text);
  // System messages end in CR LF, and sometimes a space. These are trimmed so the text can sit
  // inside a longer message.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
    message.pop_back();
  }
  return message;
}

std::wstring WidePath(const std::string& path) {
  std::string p(path);
  for (char& c : p) {
    if (c == '/') c = '\\';  // LoadLibrary wants backslashes in relative paths
  }
  // The first call measures the length, including the terminator, because -1 asks for it. If the
  // result is zero or negative, a one-character string is kept, so the wide path is empty.
  const int n = MultiByteToWideChar(CP_UTF8, 0, p.c_str(), -1, nullptr, 0);
  std::wstring w(size_t(n > 0 ? n : 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, p.c_str(), -1, w.data(), n);
  return w;
}

}  // namespace

// A name with no separator or drive colon is made relative to the current directory. For example,
// "gain.dll" becomes ".\\gain.dll", while "C:gain.dll" is left as it is.
std::string LoadablePath(const std::string& path) {
  // Windows paths may use '\\' and a drive letter.
  return path.find_first_of("/\\:") == std::string::npos ? ".\\" + path : path;
}

std::shared_ptr<Module> Module::Open(const std::string& path, std::string& error) {
  HMODULE handle = LoadLibraryExW(WidePath(LoadablePath(path)).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!handle) {
    // GetLastError is read at once, before anything else can overwrite it.
    error = "cannot load " + path + ": " + ErrorText("LoadLibrary failed", GetLastError());
    return nullptr;
  }
  return std::shared_ptr<Module>(new Module(handle, path));
}

Module::~Module() {
  // A module marked with KeepLoaded stays mapped.
  if (handle && !keep) FreeLibrary(static_cast<HMODULE>(handle));
}

void* Module::Symbol(const char* name) const {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

}  // namespace ovra::hosts
