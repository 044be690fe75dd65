#pragma once
// The host kit's one module loader: a plug-in module (a shared object or a
// DLL) loaded by path, its exported symbols looked up by name, and unloaded
// when the last owner lets go. Module_posix.cpp answers with dlopen,
// Module_win.cpp with LoadLibrary; nothing else in the tree loads modules.

#include <memory>
#include <string>
#include <utility>

namespace ovra::hosts {

class Module {
 public:
  // Loads the module at `path` (UTF-8; on Windows '/' or '\\'). A bare file
  // name is the one in the current directory, never one the loader's search
  // path finds. Null with a readable reason in `error` when it cannot.
  static std::shared_ptr<Module> Open(const std::string& path, std::string& error);

  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // An exported symbol, null when the module has none of that name.
  void* Symbol(const char* name) const;
  template <typename T>
  T Function(const char* name) const {
    return reinterpret_cast<T>(Symbol(name));
  }

  // The system's handle (what dlopen or LoadLibrary returned), for entry
  // points that take it.
  void* Handle() const { return handle; }
  const std::string& Path() const { return path; }

  // Keeps the module mapped after the last owner lets go, as hosts keep a
  // module between instances for the life of the process.
  void KeepLoaded() { keep = true; }

 private:
  Module(void* handle, std::string path) : handle(handle), path(std::move(path)) {}

  void* handle = nullptr;
  std::string path;
  bool keep = false;
};

// `path` as Open loads it: a bare file name gets the current directory.
std::string LoadablePath(const std::string& path);

}  // namespace ovra::hosts
