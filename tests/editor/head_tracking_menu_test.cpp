// The head-tracking entries of the panel's right-click menu, chosen as the
// window would choose them: on/off with the user's default port, inverts,
// order, smoothing, the status line, and a taken port reported.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "editor/EditorRig.h"
#include "editor/HeadTrackingPanel.h"
#include "gui/UserSettings.h"
#include "support/FreeUdpPort.h"

namespace ovra {
namespace {

int Find(const IPopupMenu& menu, const std::string& part) {
  for (int i = 0; i < menu.GetNItems(); ++i) {
    if (std::string(menu.GetItemText(i)).find(part) != std::string::npos) return i;
  }
  return -1;
}

// Builds the menu afresh and chooses the item containing `part` in `which`
// (the menu itself, or the sub-list of its item containing `sub`).
void Choose(HeadTrackingMenu& m, const std::string& part, const std::string& sub = "") {
  IPopupMenu menu;
  m.Build(menu);
  IPopupMenu* target = &menu;
  if (!sub.empty()) {
    const int s = Find(menu, sub);
    ASSERT_GE(s, 0) << sub;
    target = menu.GetItem(s)->submenu;
    ASSERT_NE(target, nullptr);
  }
  const int i = Find(*target, part);
  ASSERT_GE(i, 0) << part;
  target->SetChosenItemIdx(i);
  m.Chosen(target, 0, 0);
}

TEST(HeadTrackingMenu, EntriesChangeTheSettingsAndShowTheStatus) {
  // A settings folder of our own, with a default port stored.
  const std::filesystem::path config = std::filesystem::temp_directory_path() / "ovra-head-tracking-menu-test";
  std::filesystem::remove_all(config);
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  const int port = test::FreeUdpPort();
  ASSERT_TRUE(WriteUserSetting("OvraTest", "head-tracking-port", std::to_string(port)));

  test::EditorRig rig;
  Ovra& plugin = rig.Plugin();
  HeadTrackingMenu m(plugin, rig.Graphics(), "OvraTest");
  IPopupMenu menu;
  m.Build(menu);
  EXPECT_GE(Find(menu, "[  ] Head tracking"), 0);
  EXPECT_GE(Find(menu, "Head tracking is off"), 0);

  Choose(m, "Head tracking (OSC");
  tracking::TrackingSettings s = plugin.HeadTracking().Settings();
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.port, port);  // the user's default
  EXPECT_EQ(plugin.HeadTracking().Status(), tracking::TrackingStatus::Listening) << plugin.HeadTracking().StatusText();
  menu.Clear();
  m.Build(menu);
  EXPECT_GE(Find(menu, "[x] Head tracking"), 0);
  EXPECT_GE(Find(menu, "127.0.0.1:" + std::to_string(port) + ", 0 poses received"), 0);

  Choose(m, "Invert pitch", "axes");
  Choose(m, "roll-pitch-yaw", "axes");
  Choose(m, "50 ms", "smoothing");
  s = plugin.HeadTracking().Settings();
  EXPECT_TRUE(s.invertPitch);
  EXPECT_FALSE(s.invertYaw);
  EXPECT_EQ(s.order, tracking::RotationOrder::RollPitchYaw);
  EXPECT_EQ(s.smoothingMs, 50.0f);
  Choose(m, "Invert pitch", "axes");
  EXPECT_FALSE(plugin.HeadTracking().Settings().invertPitch);

  // A second instance on the same port: the status says so, nothing breaks.
  test::EditorRig other;
  HeadTrackingMenu m2(other.Plugin(), other.Graphics(), "OvraTest");
  Choose(m2, "Head tracking (OSC");
  EXPECT_EQ(other.Plugin().HeadTracking().Status(), tracking::TrackingStatus::Failed);
  menu.Clear();
  m2.Build(menu);
  EXPECT_GE(Find(menu, "is already in use"), 0);

  Choose(m, "Head tracking (OSC");
  EXPECT_FALSE(plugin.HeadTracking().Settings().enabled);
  EXPECT_EQ(plugin.HeadTracking().Status(), tracking::TrackingStatus::Off);
  unsetenv("XDG_CONFIG_HOME");
  std::filesystem::remove_all(config);
}

}  // namespace
}  // namespace ovra
