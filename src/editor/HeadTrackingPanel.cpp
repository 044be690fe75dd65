/*
 * Builds and handles the head-tracking entries of the editor's right-click menu, and draws the
 * head indicator on the pad. Each method takes a fresh tracker handle from Ovra::EditorTracking
 * and gives up when that handle is empty. Build records the item indices that Chosen compares
 * against, so Chosen relies on a preceding Build for the same menu. Changes are made on a copy of
 * TrackingSettings and handed back through Configure. The port prompt and message boxes run only
 * after the handle is released. IHeadIndicator polls the tracker in IsDirty and redraws when the
 * yaw or the activity state changes.
 */
#include "editor/HeadTrackingPanel.h"

#include <cmath>
#include <cstdlib>

#include "gui/IGraphics.h"
#include "gui/UserSettings.h"
#include "plugin/Ovra.h"

namespace ovra {
namespace {

using tracking::RotationOrder;
using tracking::TrackingSettings;
using tracking::TrackingStatus;

// The menu items are plain strings, so the tick is written into the text itself.
std::string Check(bool on, const std::string& text) { return (on ? "[x] " : "[  ] ") + text; }

// The port a new instance listens on: the user's stored default, else the
// built-in one.
int DefaultPort(const std::string& folder) {
  // atoi yields 0 for an empty or non-numeric setting, and ValidPort then decides whether the
  // stored value or the built-in port is used.
  const int stored = std::atoi(ReadUserSetting(folder, "head-tracking-port").c_str());
  return tracking::ValidPort(stored) ? stored : TrackingSettings::kDefaultPort;
}

}  // namespace

HeadTrackingMenu::HeadTrackingMenu(Ovra& plugin, IGraphics& graphics, std::string folder)
    : plugin(plugin), graphics(graphics), settingsFolder(std::move(folder)) {}

void HeadTrackingMenu::Build(IPopupMenu& menu) {
  background = &menu;
  // Resets the indices so that, when no tracker is reachable, an index left from an earlier build
  // cannot match a chosen item.
  enableItem = portItem = recenterItem = -1;
  const Ovra::TrackingAccess tracker = plugin.EditorTracking();
  if (!tracker) {
    // An editor apart from the instance that processes, which the host gives
    // no way to reach: the entries show, greyed, with the reason.
    menu.SetItemEnabled(menu.AddItem(Check(false, "Head tracking (OSC on 127.0.0.1)")), false);
    menu.SetItemEnabled(menu.AddItem("Head tracking is not available: this host keeps the editor apart from the audio"),
                        false);
    return;
  }
  const TrackingSettings s = tracker->Settings();
  enableItem = menu.AddItem(Check(s.enabled, "Head tracking (OSC on 127.0.0.1)"));
  portItem = menu.AddItem("Head tracking port: " + std::to_string(s.port) + "...");

  // The submenus are members reused on every Build, so they are emptied first to stop items piling
  // up.
  axes.Clear();
  axes.AddItem(Check(s.invertYaw, "Invert yaw"));
  axes.AddItem(Check(s.invertPitch, "Invert pitch"));
  axes.AddItem(Check(s.invertRoll, "Invert roll"));
  axes.AddItem(Check(s.order == RotationOrder::YawPitchRoll, "Order yaw-pitch-roll"));
  axes.AddItem(Check(s.order == RotationOrder::RollPitchYaw, "Order roll-pitch-yaw"));
  menu.AddItem("Head tracking axes", &axes);

  smoothing.Clear();
  for (int ms : kSmoothingMs) {
    // Rounds the stored float before comparing, so 25.0 ticks "25 ms". A value that is not in the
    // list ticks no entry.
    smoothing.AddItem(Check(std::lround(s.smoothingMs) == ms, ms == 0 ? "No smoothing" : std::to_string(ms) + " ms"));
  }
  menu.AddItem("Head tracking smoothing", &smoothing);
  recenterItem = menu.AddItem("Recenter head");
  // Recentering is offered only while tracking is on.
  menu.SetItemEnabled(recenterItem, s.enabled);

  // The receiver's state, for reading only.
  std::string status = tracker->StatusText();
  if (tracker->Status() == TrackingStatus::Listening) {
    status += ", " + std::to_string(tracker->MessagesReceived()) + " poses received";
  }
  menu.SetItemEnabled(menu.AddItem(status), false);
}

void HeadTrackingMenu::Chosen(const IPopupMenu* menu, int x, int y) {
  std::string failure;
  {
    const Ovra::TrackingAccess tracker = plugin.EditorTracking();
    if (!tracker) return;
    TrackingSettings s = tracker->Settings();
    if (menu == background) {
      const int i = background->GetChosenItemIdx();
      if (i < 0) return;
      // Only the enable, recenter and port items act. The greyed status line and any other index
      // return here.
      if (i == enableItem) {
        // Switched on for the first time: the user's default port.
        if (!s.enabled && s == TrackingSettings{}) s.port = DefaultPort(settingsFolder);
        s.enabled = !s.enabled;
      } else if (i == recenterItem) {
        tracker->Recenter();
        return;
      } else if (i != portItem) {
        return;
      }
    } else if (menu == &axes) {
      // These indices follow the order in which Build added the axis items.
      switch (axes.GetChosenItemIdx()) {
        case 0:
          s.invertYaw = !s.invertYaw;
          break;
        case 1:
          s.invertPitch = !s.invertPitch;
          break;
        case 2:
          s.invertRoll = !s.invertRoll;
          break;
        case 3:
          s.order = RotationOrder::YawPitchRoll;
          break;
        case 4:
          s.order = RotationOrder::RollPitchYaw;
          break;
        default:
          return;
      }
    } else if (menu == &smoothing) {
      const int i = smoothing.GetChosenItemIdx();
      // Guards the index into kSmoothingMs against a choice outside the list.
      if (i < 0 || i >= static_cast<int>(std::size(kSmoothingMs))) return;
      s.smoothingMs = static_cast<float>(kSmoothingMs[i]);
    } else {
      return;
    }
    // Choosing the port item applies nothing here; the new port is configured after the prompt in
    // AskForPort.
    if (menu != background || background->GetChosenItemIdx() != portItem) {
      tracker->Configure(s);
      // The failure text is copied while the handle is held, and shown only after it is released.
      if (s.enabled && tracker->Status() == TrackingStatus::Failed) failure = tracker->StatusText();
    }
  }
  // The port is asked for, and messages shown, without holding the tracker.
  if (menu == background && background->GetChosenItemIdx() == portItem) {
    AskForPort(x, y);
  } else if (!failure.empty()) {
    graphics.ShowMessageBox(failure, "Ovra head tracking");
  }
}

void HeadTrackingMenu::AskForPort(int x, int y) {
  TrackingSettings s;
  {
    const Ovra::TrackingAccess tracker = plugin.EditorTracking();
    if (!tracker) return;
    s = tracker->Settings();
  }
  std::string text = std::to_string(s.port);
  const IRECT box(x, y, x + 60, y + 18);
  if (!graphics.PromptText(box, IText(12, IColor(255, 0, 0, 0)), 5, text)) return;
  char* end = nullptr;
  const long port = std::strtol(text.c_str(), &end, 10);
  // Rejects empty input (end equals start), trailing characters such as "9000x", and any value
  // ValidPort refuses.
  if (end == text.c_str() || *end != 0 || !tracking::ValidPort(static_cast<int>(port))) {
    graphics.ShowMessageBox("\"" + text + "\" is not a port from 1024 to 65535.", "Ovra head tracking");
    return;
  }
  // The port is stored as the user's default before it is applied, so it is kept even if the
  // tracker can no longer be reached.
  WriteUserSetting(settingsFolder, "head-tracking-port", std::to_string(port));
  std::string failure;
  {
    const Ovra::TrackingAccess tracker = plugin.EditorTracking();
    if (!tracker) return;
    // The other settings as they are now: the prompt may have been open a while.
    s = tracker->Settings();
    s.port = static_cast<int>(port);
    tracker->Configure(s);
    if (s.enabled && tracker->Status() == TrackingStatus::Failed) failure = tracker->StatusText();
  }
  if (!failure.empty()) graphics.ShowMessageBox(failure, "Ovra head tracking");
}

// ---- IHeadIndicator --------------------------------------------------------------------------

IHeadIndicator::IHeadIndicator(Ovra& plugin, const IRECT& rect) : IControl(&plugin, rect), ovra(plugin) {
  SetTargetArea(IRECT());  // the pad under it keeps every click
  Hide(true);              // until tracking is on
}

bool IHeadIndicator::IsDirty() {
  const Ovra::TrackingAccess t = ovra.EditorTracking();
  // A failed receiver is not Off, so the indicator stays visible to show the red dot.
  const bool on = t && (t->Active() || t->Status() != TrackingStatus::Off);
  if (IsHidden() == on) Hide(!on);
  if (!on) return false;
  float yaw = 0, pitch = 0, roll = 0;
  t->CurrentAngles(yaw, pitch, roll);
  const uint32_t count = t->MessagesReceived();
  // quietFrames counts the polls since the message count last moved. After 12 quiet polls the dot
  // turns grey. It starts at 1000, so a new indicator starts out grey.
  quietFrames = count != shownCount ? 0 : quietFrames + 1;
  // 2 means failed, 1 means poses are arriving, and 0 means quiet. Draw uses the same encoding in
  // shownState.
  const int state = t->Status() == TrackingStatus::Failed ? 2 : quietFrames < 12 ? 1 : 0;
  // Only yaw is drawn, so pitch and roll are read but not compared. The half-degree threshold
  // keeps small jitter from forcing redraws.
  const bool changed = std::fabs(yaw - shownYaw) > 0.5f || state != shownState;
  shownCount = count;
  return changed || IControl::IsDirty();
}

bool IHeadIndicator::Draw(IGraphics& g) {
  float yaw = 0, pitch = 0, roll = 0;
  bool failed = false;
  {
    const Ovra::TrackingAccess t = ovra.EditorTracking();
    if (!t) return true;
    t->CurrentAngles(yaw, pitch, roll);
    failed = t->Status() == TrackingStatus::Failed;
  }
  shownYaw = yaw;
  shownState = failed ? 2 : quietFrames < 12 ? 1 : 0;
  const IRECT& r = GetRECT();
  const float cx = static_cast<float>(r.L + r.R) * 0.5f, cy = static_cast<float>(r.T + r.B) * 0.5f;
  const float radius = static_cast<float>(std::min(r.W(), r.H())) * 0.3f;
  const IColor ring(255, 230, 230, 230);
  g.DrawCircle(ring, cx, cy, radius);
  // The nose: up is straight ahead, a turn to the left moves it left.
  const float a = yaw * 0.017453292f;
  g.FillCircle(ring, static_cast<int>(std::lround(cx - radius * std::sin(a))),
               static_cast<int>(std::lround(cy - radius * std::cos(a))), radius * 0.35f);
  const IColor dot = shownState == 2   ? IColor(255, 230, 60, 60)
                     : shownState == 1 ? IColor(255, 80, 220, 90)
                                       : IColor(255, 110, 110, 110);
  // The status dot sits in the top right corner of the control.
  g.FillCircle(dot, r.R - 4, r.T + 4, 2.5f);
  return true;
}

}  // namespace ovra
