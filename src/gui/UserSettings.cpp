/*
 * Reads and writes the per-user settings file and picks the editor scale. Each read parses the
 * whole file again through ParseSettings. Each write reads it all, changes one key and writes it
 * back through FormatSettings, so keys come out sorted and comments and lines without '=' are
 * dropped. A scale from the file or the environment counts only when it equals a value of
 * kEditorScales; otherwise 0 means none.
 */
#include "gui/UserSettings.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace ovra {

namespace {

// Returns empty when the string holds only spaces, tabs and carriage returns.
std::string Trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return {};
  const size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

std::map<std::string, std::string> ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return {};
  std::stringstream text;
  text << file.rdbuf();
  return ParseSettings(text.str());
}

}  // namespace

int NearestEditorScale(double wanted) {
  // The negated test also sends NaN to 100.
  if (!(wanted > 0.0)) return 100;
  int best = kEditorScales[0];
  for (int s : kEditorScales) {
    // The strict comparison keeps the earlier, smaller scale on a tie: 112.5 is as far from 100 as
    // from 125 and gives 100.
    if (std::fabs(s - wanted) < std::fabs(best - wanted)) best = s;
  }
  return best;
}

// For example, 144 dpi is 150 %, which is offered; 110 dpi is about 114.6 %, which gives 125.
int ScaleForDpi(double dpi) { return dpi > 0.0 ? NearestEditorScale(dpi / 96.0 * 100.0) : 100; }

double ParseXftDpi(const std::string& resources) {
  std::istringstream lines(resources);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos || Trim(line.substr(0, colon)) != "Xft.dpi") continue;
    const std::string value = Trim(line.substr(colon + 1));
    char* end = nullptr;
    const double dpi = std::strtod(value.c_str(), &end);
    // The first Xft.dpi line with a positive number wins; a value that does not parse moves the
    // search on to later lines.
    if (end != value.c_str() && dpi > 0.0) return dpi;
  }
  return 0.0;
}

std::map<std::string, std::string> ParseSettings(const std::string& text) {
  std::map<std::string, std::string> out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const std::string t = Trim(line);
    if (t.empty() || t[0] == '#') continue;
    // Only the first '=' splits the line, so a value may itself contain '='.
    const size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = Trim(t.substr(0, eq));
    // A later line with the same key replaces the earlier value; an empty key is dropped, but an
    // empty value is stored.
    if (!key.empty()) out[key] = Trim(t.substr(eq + 1));
  }
  return out;
}

std::string FormatSettings(const std::map<std::string, std::string>& settings) {
  std::string out;
  for (const auto& [key, value] : settings) out += key + "=" + value + "\n";
  return out;
}

std::string SettingsFilePath(const std::string& folder) {
  const std::string base = UserConfigFolder();
  if (base.empty() || folder.empty()) return {};
  return base + kSeparator + folder + kSeparator + "settings.ini";
}

int ReadEditorScale(const std::string& folder) {
  const std::string path = SettingsFilePath(folder);
  if (path.empty()) return 0;
  const auto settings = ReadAll(path);
  const auto it = settings.find("editor-scale");
  if (it == settings.end()) return 0;
  // atoi gives 0 for text that is not a number, and 0 matches no offered scale.
  const int value = std::atoi(it->second.c_str());
  for (int s : kEditorScales) {
    if (s == value) return s;
  }
  return 0;
}

bool WriteEditorScale(const std::string& folder, int percent) {
  return WriteUserSetting(folder, "editor-scale", std::to_string(percent));
}

std::string ReadUserSetting(const std::string& folder, const std::string& key) {
  const std::string path = SettingsFilePath(folder);
  if (path.empty()) return {};
  const auto settings = ReadAll(path);
  const auto it = settings.find(key);
  return it == settings.end() ? std::string() : it->second;
}

bool WriteUserSetting(const std::string& folder, const std::string& key, const std::string& value) {
  const std::string path = SettingsFilePath(folder);
  if (path.empty()) return false;
  auto settings = ReadAll(path);
  settings[key] = value;
  // The folder is the path up to its last separator.
  if (!MakeFolders(path.substr(0, path.find_last_of(kSeparator)))) return false;
  // Written beside and renamed over, so a reader never sees half a file.
  const std::string temp = path + ".new";
  {
    std::ofstream file(temp, std::ios::binary | std::ios::trunc);
    if (!file) return false;
    file << FormatSettings(settings);
    if (!file) return false;
  }
  std::remove(path.c_str());  // Windows renames only onto a free name
  return std::rename(temp.c_str(), path.c_str()) == 0;
}

int EnvironmentEditorScale() {
  const char* value = std::getenv(kEditorScaleVariable);
  if (!value) return 0;
  const int percent = std::atoi(value);
  for (int s : kEditorScales) {
    if (s == percent) return s;
  }
  return 0;
}

int DefaultEditorScale() {
  // The local static queries the screen once, on the first call; later calls return that value
  // even if the density has changed since.
  static const int scale = ScaleForDpi(ScreenDpi());
  return scale;
}

}  // namespace ovra
