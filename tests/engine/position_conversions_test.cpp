// The conversions from the position parameters to the renderer's and the
// pad's geometry, against directions and turns worked out by hand: ahead is
// +x, right +y, up +z; "Yaw" turns directions about +z, "Pitch" the other way
// about +y.
#include <gtest/gtest.h>

#include <cmath>

#include "binaural/Geometry.h"
#include "plugin/PositionConversions.h"

namespace ovra {
namespace {

TEST(PositionConversions, SourceDirections) {
  const double h = std::sqrt(0.5);
  const struct {
    double azimuth, elevation;
    Vec3 expected;
  } cases[] = {
      {0, 0, {1, 0, 0}},
      {90, 0, {0, 1, 0}},
      {-90, 0, {0, -1, 0}},
      {180, 0, {-1, 0, 0}},
      {0, 90, {0, 0, 1}},
      {0, -90, {0, 0, -1}},
      {45, 0, {float(h), float(h), 0}},
      {0, 45, {float(h), 0, float(h)}},
      {-135, -45, {-0.5f, -0.5f, -float(h)}},
  };
  for (const auto& c : cases) {
    const Vec3 d = SourceDirection(c.azimuth, c.elevation);
    EXPECT_NEAR(d.x, c.expected.x, 1e-6) << c.azimuth << " " << c.elevation;
    EXPECT_NEAR(d.y, c.expected.y, 1e-6) << c.azimuth << " " << c.elevation;
    EXPECT_NEAR(d.z, c.expected.z, 1e-6) << c.azimuth << " " << c.elevation;
    // The angles the renderer keeps give the same direction.
    const Vec3 e = SphericalToCartesian(ElevationToTheta(c.elevation), AzimuthToPhi(c.azimuth));
    EXPECT_EQ(d.x, e.x);
    EXPECT_EQ(d.y, e.y);
    EXPECT_EQ(d.z, e.z);
  }
  EXPECT_EQ(SourceDistance(2.35), 2.35f);
}

TEST(PositionConversions, ListenerRotationTurnsDirections) {
  const struct {
    float yaw, pitch;
    Vec3 from, to;
  } cases[] = {
      {0, 0, {1, 0, 0}, {1, 0, 0}},    {90, 0, {1, 0, 0}, {0, 1, 0}},   {-90, 0, {1, 0, 0}, {0, -1, 0}},
      {180, 0, {0, 1, 0}, {0, -1, 0}}, {0, 90, {1, 0, 0}, {0, 0, 1}},   {0, -90, {1, 0, 0}, {0, 0, -1}},
      {90, 90, {1, 0, 0}, {0, 0, 1}},  {90, 90, {0, 0, 1}, {0, -1, 0}},
  };
  for (const auto& c : cases) {
    const Vec3 v = RotateVector(ListenerRotation(c.yaw, c.pitch), c.from);
    EXPECT_NEAR(v.x, c.to.x, 1e-6) << c.yaw << " " << c.pitch;
    EXPECT_NEAR(v.y, c.to.y, 1e-6) << c.yaw << " " << c.pitch;
    EXPECT_NEAR(v.z, c.to.z, 1e-6) << c.yaw << " " << c.pitch;
  }
  // The single-precision angles the engine keeps.
  EXPECT_EQ(YawToRadians(90.0f), 90.0f * 0.0055555557f * 3.1415927f);
  EXPECT_EQ(PitchToRadians(30.0f), 30.0f * -0.0055555557f * 3.1415927f);
}

}  // namespace
}  // namespace ovra
