#pragma once
// Environment variables a test sets (or removes) for itself and puts back as
// they were, and a fresh folder of the test's own, for the user's settings
// ($XDG_CONFIG_HOME) the editor and head tracking read and write (POSIX).
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ovra::test {

class SavedEnvironment {
 public:
  SavedEnvironment() = default;
  SavedEnvironment(const SavedEnvironment&) = delete;
  SavedEnvironment& operator=(const SavedEnvironment&) = delete;
  ~SavedEnvironment() { Restore(); }

  // Sets `name` to `value` (removes it for none), noting what it was.
  void Keep(const std::string& name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name.c_str());
    saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    Set(name, value);
  }
  // Puts every kept variable back, the latest first.
  void Restore() {
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) Set(it->first, it->second);
    saved.clear();
  }

 private:
  static void Set(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

// An empty folder named after `name` and this process in the system's
// temporary folder (whatever was there before is removed).
inline std::filesystem::path FreshFolder(const std::string& name) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(getpid()));
  std::filesystem::remove_all(folder);
  return folder;
}

}  // namespace ovra::test
