/*
 * Converts the degree-valued position parameters into radians, then into a unit source direction
 * vector and a listener rotation quaternion; source angles are converted in double precision,
 * listener angles in single precision.
 */
#include "plugin/PositionConversions.h"

namespace ovra {

namespace {

constexpr double kPi = 3.141592653589793;

}  // namespace

float AzimuthToPhi(double azimuthDegrees) { return static_cast<float>(azimuthDegrees * kPi / 180.0); }

// Elevation is measured up from the horizontal plane and theta down from +z, so elevation 30 gives
// theta = pi/2 - pi/6 = pi/3.
float ElevationToTheta(double elevationDegrees) {
  return static_cast<float>(kPi / 2.0 - elevationDegrees * kPi / 180.0);
}

Vec3 SourceDirection(double azimuthDegrees, double elevationDegrees) {
  return SphericalToCartesian(ElevationToTheta(elevationDegrees), AzimuthToPhi(azimuthDegrees));
}

float SourceDistance(double metres) { return static_cast<float>(metres); }

float YawToRadians(float yawDegrees) { return yawDegrees * 0.0055555557f * 3.1415927f; }

float PitchToRadians(float pitchDegrees) { return pitchDegrees * -0.0055555557f * 3.1415927f; }

Quaternion ListenerRotation(float yawDegrees, float pitchDegrees) {
  return QuaternionFromEuler(0.0f, PitchToRadians(pitchDegrees), YawToRadians(yawDegrees));
}

}  // namespace ovra
