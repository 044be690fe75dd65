#pragma once
// Directions and rotations of the binaural renderer, all in single precision.
//
// A direction is a unit vector with +x to the front, +y to the listener's
// right, +z up; ear 0 (left output) is on the -y side. theta is the polar
// angle from +z (0 ... pi), phi the azimuth (-pi ... pi), so phi = +pi/2 at
// theta = pi/2 is a source on the right.

#include <cmath>

namespace ovra {

struct Vec3 {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;

  friend bool operator==(const Vec3&, const Vec3&) = default;
};

// Rotation quaternion (w, x, y, z).
struct Quaternion {
  float w = 1.0f;
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;

  friend bool operator==(const Quaternion&, const Quaternion&) = default;
};

// (sin theta cos phi, sin theta sin phi, cos theta).
inline Vec3 SphericalToCartesian(float theta, float phi) {
  const float s = std::sin(theta);
  return {s * std::cos(phi), s * std::sin(phi), std::cos(theta)};
}

// Roll turns about x, pitch about y, yaw about z; the result is the yaw
// rotation applied after the pitch rotation after the roll rotation.
inline Quaternion QuaternionFromEuler(float roll, float pitch, float yaw) {
  const float r = roll * 0.5f;
  const float p = pitch * 0.5f;
  const float y = yaw * 0.5f;
  const float cr = std::cos(r), sr = std::sin(r);
  const float cp = std::cos(p), sp = std::sin(p);
  const float cy = std::cos(y), sy = std::sin(y);
  Quaternion q;
  q.w = cr * cp * cy + sr * sp * sy;
  q.x = sr * cp * cy - cr * sp * sy;
  q.y = cr * sp * cy + sr * cp * sy;
  q.z = cr * cp * sy - sr * sp * cy;
  return q;
}

// Hamilton product a * b.
inline Quaternion Multiply(const Quaternion& a, const Quaternion& b) {
  Quaternion q;
  q.w = a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z;
  q.x = a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y;
  q.y = a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x;
  q.z = a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w;
  return q;
}

// Normalises q, then returns the vector part of q (0, v) conj(q).
inline Vec3 RotateVector(const Quaternion& q, const Vec3& v) {
  const float length = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
  const Quaternion n{q.w / length, q.x / length, q.y / length, q.z / length};
  const Quaternion conjugate{n.w, -n.x, -n.y, -n.z};
  const Quaternion r = Multiply(Multiply(n, Quaternion{0.0f, v.x, v.y, v.z}), conjugate);
  return {r.x, r.y, r.z};
}

}  // namespace ovra
