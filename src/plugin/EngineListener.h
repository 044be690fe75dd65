#pragma once

#include <array>

#include "binaural/Geometry.h"

namespace ovra {

// The engine's side of the editor: parameter handling tells the editor which
// control groups to show and keeps the source pad's copies current. The
// editor implements what it needs; every call arrives under the instance
// mutex. Without a listener (no editor yet, tests, tools) nothing is shown.
class EngineListener {
 public:
  virtual ~EngineListener() = default;
  // Hides or shows the 14 character controls (offsets 8 ... 21) of `source`.
  virtual void ShowSourceControls(int source, bool hidden) { (void)source, (void)hidden; }
  // Hides or shows the 11 own controls of `source` (position, delay, spread,
  // overdrive, mute and link switches, the three small menus).
  virtual void ShowSourceOwnControls(int source, bool hidden) { (void)source, (void)hidden; }
  // Pad copies of a source's unrotated direction (unit vector x, y, z),
  // distance in metres and mute flag.
  virtual void PadDirection(int source, const Vec3& direction) { (void)source, (void)direction; }
  virtual void PadDistance(int source, float distance) { (void)source, (void)distance; }
  virtual void PadMuted(int source, bool muted) { (void)source, (void)muted; }
  // Pad copy of the listener rotation: angles {roll, pitch, yaw} in radians
  // and the quaternion {w, x, y, z} made from them.
  virtual void PadRotation(const std::array<float, 3>& angles, const Quaternion& rotation) {
    (void)angles, (void)rotation;
  }
};

}  // namespace ovra
