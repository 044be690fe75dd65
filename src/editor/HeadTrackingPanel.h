#pragma once
// The editor's head-tracking entries: the items beside the scales in the
// panel's right-click menu (on/off, port, axis inverts and order, smoothing,
// recenter, and the receiver's status), and IHeadIndicator, a small head on
// the pad that shows the tracked yaw and whether poses arrive. Both act on
// the tracker Ovra::EditorTracking gives: the instance's own, or, for an
// editing copy (VST3, LV2), the processing instance's; a copy that cannot
// reach one shows the entries greyed and no indicator.
#include <cstdint>
#include <string>

#include "gui/IControl.h"
#include "gui/IPopupMenu.h"

namespace ovra {

class Ovra;
class IGraphics;

class HeadTrackingMenu {
 public:
  // `settingsFolder`: where the user's default port is kept.
  HeadTrackingMenu(Ovra& plugin, IGraphics& graphics, std::string settingsFolder);
  // Window thread: appends the entries to the background menu.
  void Build(IPopupMenu& menu);
  // Window thread: acts on a chosen entry (x, y: where the menu opened).
  void Chosen(const IPopupMenu* menu, int x, int y);

  // The smoothing choices in milliseconds (0: none).
  static constexpr int kSmoothingMs[] = {0, 10, 25, 50, 100, 250};

 private:
  void AskForPort(int x, int y);

  Ovra& plugin;
  IGraphics& graphics;
  std::string settingsFolder;
  IPopupMenu* background = nullptr;
  int enableItem = -1, portItem = -1, recenterItem = -1;
  IPopupMenu axes;
  IPopupMenu smoothing;
};

// The tracked head seen from above: a ring, a nose pointing where the head
// looks (up = straight ahead) and a dot that lights while poses arrive (red
// when the port could not be opened). Hidden while tracking is off; never
// takes the mouse, so the pad under it works as before.
class IHeadIndicator final : public IControl {
 public:
  IHeadIndicator(Ovra& plugin, const IRECT& rect);
  bool Draw(IGraphics& g) override;
  bool IsDirty() override;

 private:
  Ovra& ovra;
  float shownYaw = 0.0f;
  uint32_t shownCount = 0;
  int quietFrames = 1000;  // frames since the count last moved
  int shownState = -1;
};

}  // namespace ovra
