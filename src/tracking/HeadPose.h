#pragma once
// The listener's head orientation: how tracker angles and quaternions turn
// into a rotation of the renderer's frame, and how that rotation is composed
// with the listener rotation of the "Yaw" and "Pitch" parameters.
//
// Frames. The renderer's directions have +x to the front, +y to the right
// (the left ear is on -y) and +z up. Trackers speak in degrees with
//   yaw   > 0: the head turns to the left,
//   pitch > 0: the head looks up,
//   roll  > 0: the head tilts towards the right shoulder,
// and send quaternions (w, x, y, z) of the head's rotation in the usual
// ambisonic frame (x front, y left, z up), in which /ypr and /quaternion
// describe the same pose the same way. The per-axis invert switches flip
// these signs for trackers that count the other way.
#include <cstdint>

#include "binaural/Geometry.h"

namespace ovra::tracking {

enum class RotationOrder : uint8_t {
  YawPitchRoll = 0,  // yaw about the vertical, then pitch, then roll of the turned head
  RollPitchYaw = 1,  // roll first, then pitch, then yaw about the head's own vertical
};

// Per-instance head-tracking settings (stored with the plug-in's state).
struct TrackingSettings {
  static constexpr int kDefaultPort = 9000;
  static constexpr float kMaxSmoothingMs = 1000.0f;

  bool enabled = false;
  int port = kDefaultPort;  // UDP port on 127.0.0.1
  bool invertYaw = false;
  bool invertPitch = false;
  bool invertRoll = false;
  RotationOrder order = RotationOrder::YawPitchRoll;
  float smoothingMs = 0.0f;  // time constant; 0 = none

  friend bool operator==(const TrackingSettings&, const TrackingSettings&) = default;
};

// A port a user may choose (1024 ... 65535).
bool ValidPort(int port);
// Clamps every field into its range (port, smoothing, order).
TrackingSettings Sanitised(const TrackingSettings& s);

// The tracker's raw pose as the last packets left it: either three angles in
// degrees or a quaternion in the ambisonic frame.
struct RawPose {
  bool isQuaternion = false;
  float v[4] = {0.0f, 0.0f, 0.0f, 0.0f};  // yaw, pitch, roll, - | w, x, y, z
};

// The head's rotation in the renderer's frame for a raw pose and the
// settings' inverts and order. Normalised.
Quaternion HeadRotation(const RawPose& pose, const TrackingSettings& s);

Quaternion Conjugate(const Quaternion& q);
Quaternion Normalised(const Quaternion& q);
// Moves `from` towards `to` by the fraction t (0 ... 1) along the shorter
// way, normalised.
Quaternion Nlerp(const Quaternion& from, Quaternion to, float t);

// The renderer's rotation for the parameters' rotation `parameters` and the
// head rotation `head`: the scene is turned by the parameters, then by the
// inverse of the head.
inline Quaternion SceneRotation(const Quaternion& parameters, const Quaternion& head) {
  return Multiply(Conjugate(head), parameters);
}

// Yaw, pitch and roll in degrees (the trackers' conventions above, order
// yaw-pitch-roll) of a head rotation in the renderer's frame; for displays.
void HeadAngles(const Quaternion& head, float& yaw, float& pitch, float& roll);

// One-pole smoothing of the head rotation, stepped once per block: with a
// time constant tau the rotation moves 1 - exp(-dt / tau) of the way each
// block of dt seconds. tau = 0 follows at once.
class HeadSmoother {
 public:
  void Reset(const Quaternion& q) {
    state = q;
    primed = true;
  }
  const Quaternion& Step(const Quaternion& target, float dtSeconds, float tauMs);
  const Quaternion& Value() const { return state; }

 private:
  Quaternion state;
  bool primed = false;
};

}  // namespace ovra::tracking
