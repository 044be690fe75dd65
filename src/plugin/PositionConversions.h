#pragma once
// From the position parameters (a source's "Azimuth", "Elevation" and
// "Distance", the listener's "Yaw" and "Pitch") to the geometry both the
// binaural renderer and the editor's source pad work in. The engine and the
// editor each convert the values they read with these, so the pad shows the
// directions the sound comes from. The precision of every step is part of
// the result and is noted below.

#include "binaural/Geometry.h"

namespace ovra {

// Azimuth phi in radians: float(degrees * pi / 180), double precision
// (0 ahead, 90 to the right).
float AzimuthToPhi(double azimuthDegrees);
// Polar angle theta from +z in radians: float(pi / 2 - degrees * pi / 180),
// double precision (0 in the horizontal plane, 90 straight above).
float ElevationToTheta(double elevationDegrees);
// The unrotated unit direction of a source: SphericalToCartesian(theta, phi).
Vec3 SourceDirection(double azimuthDegrees, double elevationDegrees);
// A source's distance in metres, as the renderer and the pad keep it.
float SourceDistance(double metres);

// The listener rotation's yaw and pitch in radians, single precision:
// degrees * 0.0055555557f * 3.1415927f; pitch turns the other way (its
// factor is negated). The roll is always 0.
float YawToRadians(float yawDegrees);
float PitchToRadians(float pitchDegrees);
// The listener rotation as a quaternion: QuaternionFromEuler(0, pitch, yaw).
Quaternion ListenerRotation(float yawDegrees, float pitchDegrees);

}  // namespace ovra
