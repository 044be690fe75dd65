#pragma once
// What the head-tracking tests of the formats share: the user's settings in a
// folder of the test's own with a free UDP port as the default tracking port,
// menu items found by their text, and a head turned by a real OSC datagram
// (sent with liblo) until the processed scene follows.
#include <gtest/gtest.h>
#include <lo/lo.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "gui/IGraphics.h"
#include "gui/IPopupMenu.h"
#include "gui/UserSettings.h"
#include "support/FreeUdpPort.h"
#include "support/SavedEnvironment.h"

namespace ovra::test {

// $XDG_CONFIG_HOME in a fresh folder named after `name` and this process,
// with a free port stored as the head-tracking default of `product` (the
// name the editor reads its settings under);
// the folder goes again on destruction. `port` is 0 when none could be had.
class OwnTrackingSettings {
 public:
  explicit OwnTrackingSettings(const std::string& name, const std::string& product = "Ovra")
      : folder(FreshFolder(name)) {
    environment.Keep("XDG_CONFIG_HOME", folder.string());
    const int free = FreeUdpPort();
    if (free > 0 && WriteUserSetting(product, "head-tracking-port", std::to_string(free))) port = free;
  }
  ~OwnTrackingSettings() {
    environment.Restore();
    std::filesystem::remove_all(folder);
  }
  OwnTrackingSettings(const OwnTrackingSettings&) = delete;
  OwnTrackingSettings& operator=(const OwnTrackingSettings&) = delete;

  const std::filesystem::path folder;
  int port = 0;

 private:
  SavedEnvironment environment;
};

// The index of the first menu item whose text contains `part`; -1 for none.
inline int FindMenuItem(const IPopupMenu& menu, const std::string& part) {
  for (int i = 0; i < menu.GetNItems(); ++i) {
    if (std::string(menu.GetItemText(i)).find(part) != std::string::npos) return i;
  }
  return -1;
}

// Builds `editor`'s background menu afresh and chooses the item containing
// `part`, as a right click does.
inline void ChooseInBackgroundMenu(IGraphics& editor, const std::string& part) {
  IPopupMenu& menu = editor.BuildBackgroundMenu();
  const int i = FindMenuItem(menu, part);
  ASSERT_GE(i, 0) << part;
  menu.SetChosenItemIdx(i);
  editor.BackgroundMenuChosen(&menu, 0, 0);
}

// Sends "/yaw 90" (a head turned left) to 127.0.0.1:port, then runs blocks
// through `balance` (the output's left/right balance in dB after one block)
// at about the pace of real time until the scene has moved to the right
// (below -6 dB). The blocks that took; kTurnBlocks when it never moved.
constexpr int kTurnBlocks = 200;
inline int BlocksUntilTurned(int port, const std::function<double()>& balance) {
  lo_address to = lo_address_new("127.0.0.1", std::to_string(port).c_str());
  lo_send(to, "/yaw", "f", 90.0f);
  int blocks = 0;
  for (; blocks < kTurnBlocks; ++blocks) {
    std::this_thread::sleep_for(std::chrono::microseconds(5800));
    if (balance() < -6.0) break;
  }
  lo_address_free(to);
  return blocks;
}

}  // namespace ovra::test
