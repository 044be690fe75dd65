// The editor's per-user settings: the scale from a screen density, the
// density from X resources, and the settings file kept under the user's
// configuration folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "gui/UserSettings.h"

namespace ovra {
namespace {

TEST(UserSettings, ScaleFollowsTheNearestDensity) {
  const struct {
    double dpi;
    int scale;
  } cases[] = {{0, 100},   {-5, 100},  {72, 100},  {96, 100},  {108, 100}, {110, 125},
               {120, 125}, {144, 150}, {168, 175}, {192, 200}, {288, 200}};
  for (const auto& c : cases) EXPECT_EQ(ScaleForDpi(c.dpi), c.scale) << c.dpi;
}

TEST(UserSettings, XftDpiIsReadFromTheResourceString) {
  // The Xft.dpi line is found among other resource lines, tab or space may follow the colon, and
  // fractions are kept; a missing key, a non-number or an empty string give 0.
  EXPECT_EQ(ParseXftDpi("Xft.antialias:\t1\nXft.dpi:\t144\nXft.hinting:\t1\n"), 144.0);
  EXPECT_EQ(ParseXftDpi("Xft.dpi: 120.5"), 120.5);
  EXPECT_EQ(ParseXftDpi("Xcursor.size:\t24\n"), 0.0);
  EXPECT_EQ(ParseXftDpi("Xft.dpi:\tlarge\n"), 0.0);
  EXPECT_EQ(ParseXftDpi(""), 0.0);
}

TEST(UserSettings, LinesOfKeysAndValues) {
  // Comment lines, blank lines and lines without '=' are dropped, spaces and the trailing \r are
  // trimmed, and only the first '=' splits, so other keeps "a=b".
  const auto s = ParseSettings("# a comment\n editor-scale = 150 \r\n\nno equals sign\nother=a=b\n");
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s.at("editor-scale"), "150");
  EXPECT_EQ(s.at("other"), "a=b");
  EXPECT_EQ(ParseSettings(FormatSettings(s)), s);
}

#ifndef _WIN32
// The scale goes into $XDG_CONFIG_HOME/<folder>/settings.ini, made when
// missing, keeping other settings; an unknown value reads as none.
TEST(UserSettings, ScaleIsRememberedInTheConfigurationFolder) {
  const std::filesystem::path base = std::filesystem::temp_directory_path() / "ovra-settings-test";
  std::filesystem::remove_all(base);
  const char* previous = std::getenv("XDG_CONFIG_HOME");
  // The previous value is copied before setenv, and it is restored or removed at the end because
  // the change affects the whole process.
  const std::string saved = previous ? previous : "";
  setenv("XDG_CONFIG_HOME", base.c_str(), 1);
  EXPECT_EQ(SettingsFilePath("Ovra"), (base / "Ovra" / "settings.ini").string());
  // With no file in the folder yet, the scale reads as 0.
  EXPECT_EQ(ReadEditorScale("Ovra"), 0);
  ASSERT_TRUE(WriteEditorScale("Ovra", 175));
  EXPECT_EQ(ReadEditorScale("Ovra"), 175);
  {
    std::ofstream f(base / "Ovra" / "settings.ini", std::ios::app);
    f << "colour=blue\n";
  }
  ASSERT_TRUE(WriteEditorScale("Ovra", 125));
  std::ifstream f(base / "Ovra" / "settings.ini");
  const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The appended key survives the rewrite, and editor-scale holds only the new value.
  EXPECT_EQ(text, "colour=blue\neditor-scale=125\n");
  {
    std::ofstream g(base / "Ovra" / "settings.ini");
    g << "editor-scale=130\n";
  }
  EXPECT_EQ(ReadEditorScale("Ovra"), 0);
  if (previous) {
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
  std::filesystem::remove_all(base);
}
#endif

}  // namespace
}  // namespace ovra
