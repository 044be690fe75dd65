// The module loader on Linux: dlopen, each module with its own symbols
// (RTLD_LOCAL), resolved at once (RTLD_NOW) so a missing symbol fails the
// load rather than a later call.
#include <dlfcn.h>

#include "Module.h"

namespace ovra::hosts {

std::string LoadablePath(const std::string& path) { return path.find('/') == std::string::npos ? "./" + path : path; }

std::shared_ptr<Module> Module::Open(const std::string& path, std::string& error) {
  void* handle = dlopen(LoadablePath(path).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    error = "cannot load " + path + ": " + (why ? why : "unknown error");
    return nullptr;
  }
  return std::shared_ptr<Module>(new Module(handle, path));
}

Module::~Module() {
  if (handle && !keep) dlclose(handle);
}

void* Module::Symbol(const char* name) const { return dlsym(handle, name); }

}  // namespace ovra::hosts
