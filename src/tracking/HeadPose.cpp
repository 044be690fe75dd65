#include "tracking/HeadPose.h"

#include <algorithm>
#include <cmath>

namespace ovra::tracking {
namespace {

constexpr float kRadiansPerDegree = 0.017453292f;

Quaternion AxisRotation(int axis, float radians) {
  const float h = radians * 0.5f;
  Quaternion q{std::cos(h), 0.0f, 0.0f, 0.0f};
  const float s = std::sin(h);
  if (axis == 0) q.x = s;
  if (axis == 1) q.y = s;
  if (axis == 2) q.z = s;
  return q;
}

// Angles wrapped into -180 ... 180, so that huge values keep their precision.
float Wrap(float degrees) { return std::remainder(degrees, 360.0f); }

}  // namespace

bool ValidPort(int port) { return port >= 1024 && port <= 65535; }

TrackingSettings Sanitised(const TrackingSettings& s) {
  TrackingSettings r = s;
  if (!ValidPort(r.port)) r.port = TrackingSettings::kDefaultPort;
  if (!(r.smoothingMs >= 0.0f)) r.smoothingMs = 0.0f;
  r.smoothingMs = std::min(r.smoothingMs, TrackingSettings::kMaxSmoothingMs);
  if (r.order != RotationOrder::RollPitchYaw) r.order = RotationOrder::YawPitchRoll;
  return r;
}

Quaternion Conjugate(const Quaternion& q) { return {q.w, -q.x, -q.y, -q.z}; }

Quaternion Normalised(const Quaternion& q) {
  const float n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
  if (!(n > 1.0e-12f) || !std::isfinite(n)) return Quaternion{};
  return {q.w / n, q.x / n, q.y / n, q.z / n};
}

Quaternion Nlerp(const Quaternion& from, Quaternion to, float t) {
  if (from.w * to.w + from.x * to.x + from.y * to.y + from.z * to.z < 0.0f) to = {-to.w, -to.x, -to.y, -to.z};
  return Normalised({from.w + (to.w - from.w) * t, from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t,
                     from.z + (to.z - from.z) * t});
}

Quaternion HeadRotation(const RawPose& pose, const TrackingSettings& s) {
  if (pose.isQuaternion) {
    // Ambisonic frame (y left) to ours (y right): a mirror in the x-z plane
    // turns (w, x, y, z) into (w, -x, y, -z). The inverts flip the axis
    // component of their angle (roll x, pitch y, yaw z) beforehand.
    Quaternion q{pose.v[0], pose.v[1], pose.v[2], pose.v[3]};
    if (s.invertRoll) q.x = -q.x;
    if (s.invertPitch) q.y = -q.y;
    if (s.invertYaw) q.z = -q.z;
    return Normalised({q.w, -q.x, q.y, -q.z});
  }
  const float yaw = Wrap(s.invertYaw ? -pose.v[0] : pose.v[0]);
  const float pitch = Wrap(s.invertPitch ? -pose.v[1] : pose.v[1]);
  const float roll = Wrap(s.invertRoll ? -pose.v[2] : pose.v[2]);
  // In our frame a left turn is a negative turn about z, looking up a
  // negative turn about y, a tilt to the right a negative turn about x.
  const Quaternion qz = AxisRotation(2, -yaw * kRadiansPerDegree);
  const Quaternion qy = AxisRotation(1, -pitch * kRadiansPerDegree);
  const Quaternion qx = AxisRotation(0, -roll * kRadiansPerDegree);
  if (s.order == RotationOrder::RollPitchYaw) return Normalised(Multiply(Multiply(qx, qy), qz));
  return Normalised(Multiply(Multiply(qz, qy), qx));
}

void HeadAngles(const Quaternion& head, float& yaw, float& pitch, float& roll) {
  const Quaternion q = Normalised(head);
  // Intrinsic z-y-x angles of q (our frame), then the trackers' signs.
  const float sinPitch = std::clamp(2.0f * (q.w * q.y - q.z * q.x), -1.0f, 1.0f);
  const float z = std::atan2(2.0f * (q.w * q.z + q.x * q.y), 1.0f - 2.0f * (q.y * q.y + q.z * q.z));
  const float y = std::asin(sinPitch);
  const float x = std::atan2(2.0f * (q.w * q.x + q.y * q.z), 1.0f - 2.0f * (q.x * q.x + q.y * q.y));
  yaw = -z / kRadiansPerDegree;
  pitch = -y / kRadiansPerDegree;
  roll = -x / kRadiansPerDegree;
}

const Quaternion& HeadSmoother::Step(const Quaternion& target, float dtSeconds, float tauMs) {
  if (!primed || !(tauMs > 0.0f) || !(dtSeconds > 0.0f)) {
    Reset(target);
    return state;
  }
  const float alpha = 1.0f - std::exp(-dtSeconds * 1000.0f / tauMs);
  state = Nlerp(state, target, alpha);
  return state;
}

}  // namespace ovra::tracking
