// Pose maths: where a frontal source ends up for tracker angles and
// quaternions, inverts, rotation order, recentring, smoothing and the saved
// form of the settings.
#include <gtest/gtest.h>

#include <cmath>

#include "tracking/HeadPose.h"
#include "tracking/HeadTracker.h"

namespace ovra::tracking {
namespace {

constexpr float kPi = 3.14159265f;

// The direction a source straight ahead is rendered from for a head pose
// (renderer frame: +x front, +y right, +z up).
Vec3 FrontalSourceFor(const RawPose& pose, const TrackingSettings& s) {
  return RotateVector(SceneRotation(Quaternion{}, HeadRotation(pose, s)), Vec3{1.0f, 0.0f, 0.0f});
}

RawPose Angles(float yaw, float pitch, float roll) {
  RawPose p;
  p.v[0] = yaw;
  p.v[1] = pitch;
  p.v[2] = roll;
  return p;
}

RawPose Quat(float w, float x, float y, float z) {
  RawPose p;
  p.isQuaternion = true;
  p.v[0] = w;
  p.v[1] = x;
  p.v[2] = y;
  p.v[3] = z;
  return p;
}

struct DirectionCase {
  const char* what;
  RawPose pose;
  TrackingSettings settings;
  Vec3 expected;  // where the frontal source is heard
};

TrackingSettings Inverted(bool yaw, bool pitch, bool roll) {
  TrackingSettings s;
  s.invertYaw = yaw;
  s.invertPitch = pitch;
  s.invertRoll = roll;
  return s;
}

TEST(HeadPose, FrontalSourceMovesAgainstTheHead) {
  const float h = std::sqrt(0.5f);
  const DirectionCase cases[] = {
      {"head turned left: source on the right", Angles(90, 0, 0), {}, {0, 1, 0}},
      {"head turned right: source on the left", Angles(-90, 0, 0), {}, {0, -1, 0}},
      {"head up: source below", Angles(0, 90, 0), {}, {0, 0, -1}},
      {"head down: source above", Angles(0, -90, 0), {}, {0, 0, 1}},
      {"turned round: source behind", Angles(180, 0, 0), {}, {-1, 0, 0}},
      {"yaw inverted", Angles(90, 0, 0), Inverted(true, false, false), {0, -1, 0}},
      {"pitch inverted", Angles(0, 90, 0), Inverted(false, true, false), {0, 0, 1}},
      {"a whole turn wraps", Angles(450, 0, 0), {}, {0, 1, 0}},
      {"quaternion: left turn (about +z, y left)", Quat(h, 0, 0, h), {}, {0, 1, 0}},
      {"quaternion: yaw inverted", Quat(h, 0, 0, h), Inverted(true, false, false), {0, -1, 0}},
      {"quaternion: nose down (about +y, y left)", Quat(h, 0, h, 0), {}, {0, 0, 1}},
      {"quaternion unnormalised", Quat(2 * h, 0, 0, 2 * h), {}, {0, 1, 0}},
  };
  for (const auto& c : cases) {
    const Vec3 v = FrontalSourceFor(c.pose, c.settings);
    EXPECT_NEAR(v.x, c.expected.x, 1e-5f) << c.what;
    EXPECT_NEAR(v.y, c.expected.y, 1e-5f) << c.what;
    EXPECT_NEAR(v.z, c.expected.z, 1e-5f) << c.what;
  }
}

TEST(HeadPose, RollTiltsASideSource) {
  // Head tilted 90 degrees towards the right shoulder: a source on the
  // right is now above the head; inverted, below.
  const Vec3 right{0, 1, 0};
  EXPECT_NEAR(RotateVector(Conjugate(HeadRotation(Angles(0, 0, 90), {})), right).z, 1.0f, 1e-5f);
  EXPECT_NEAR(RotateVector(Conjugate(HeadRotation(Angles(0, 0, 90), Inverted(false, false, true))), right).z, -1.0f,
              1e-5f);
}

TEST(HeadPose, AnglesAndQuaternionOfTheSamePoseAgree) {
  // The ambisonic frame's quaternion of yaw, pitch (up), roll, built from
  // axis rotations independently of the code under test.
  const float yaw = 30.0f, pitch = 20.0f, roll = 10.0f;
  auto axis = [](float degrees, int a) {
    const float r = degrees * kPi / 360.0f;
    Quaternion q{std::cos(r), 0, 0, 0};
    (a == 0 ? q.x : a == 1 ? q.y : q.z) = std::sin(r);
    return q;
  };
  const Quaternion amb = Multiply(Multiply(axis(yaw, 2), axis(-pitch, 1)), axis(roll, 0));
  const Quaternion fromAngles = HeadRotation(Angles(yaw, pitch, roll), {});
  const Quaternion fromQuaternion = HeadRotation(Quat(amb.w, amb.x, amb.y, amb.z), {});
  for (const Vec3& v : {Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}}) {
    const Vec3 a = RotateVector(fromAngles, v), b = RotateVector(fromQuaternion, v);
    EXPECT_NEAR(a.x, b.x, 1e-5f);
    EXPECT_NEAR(a.y, b.y, 1e-5f);
    EXPECT_NEAR(a.z, b.z, 1e-5f);
  }
  // And the display angles give the angles back.
  float y = 0, p = 0, r = 0;
  HeadAngles(fromAngles, y, p, r);
  EXPECT_NEAR(y, yaw, 1e-3f);
  EXPECT_NEAR(p, pitch, 1e-3f);
  EXPECT_NEAR(r, roll, 1e-3f);
}

TEST(HeadPose, OrderMattersOnlyForCombinedTurns) {
  TrackingSettings rpy;
  rpy.order = RotationOrder::RollPitchYaw;
  // One axis alone: both orders agree.
  const Vec3 a = FrontalSourceFor(Angles(40, 0, 0), {});
  const Vec3 b = FrontalSourceFor(Angles(40, 0, 0), rpy);
  EXPECT_NEAR(a.y, b.y, 1e-6f);
  // Yaw 90 and pitch 45: yaw-pitch-roll pitches about the turned head's ear
  // axis, so a frontal source ends up on the right and below the head's
  // horizon; roll-pitch-yaw pitches about the world's ear axis first.
  const Vec3 ypr = FrontalSourceFor(Angles(90, 45, 0), {});
  const Vec3 rpyv = FrontalSourceFor(Angles(90, 45, 0), rpy);
  EXPECT_GT(std::fabs(ypr.x - rpyv.x) + std::fabs(ypr.y - rpyv.y) + std::fabs(ypr.z - rpyv.z), 0.5f);
  // Check both against matrices built by hand: H = Rz(-yaw) Ry(-pitch) versus Ry(-pitch) Rz(-yaw),
  // frontal source heard at H^T x.
  const float c = std::sqrt(0.5f);
  // H = Rz(-90) Ry(-45): H^T x = Ry(45) Rz(90) x = Ry(45) (0, 1, 0) = (0, 1, 0).
  EXPECT_NEAR(ypr.x, 0.0f, 1e-5f);
  EXPECT_NEAR(ypr.y, 1.0f, 1e-5f);
  EXPECT_NEAR(ypr.z, 0.0f, 1e-5f);
  // H = Ry(-45) Rz(-90): H^T x = Rz(90) Ry(45) x = Rz(90) (c, 0, -c) = (0, c, -c).
  EXPECT_NEAR(rpyv.x, 0.0f, 1e-5f);
  EXPECT_NEAR(rpyv.y, c, 1e-5f);
  EXPECT_NEAR(rpyv.z, -c, 1e-5f);
}

TEST(HeadPose, SceneTurnsByParametersThenHeadInverse) {
  // "Yaw" 90 alone puts the frontal source on the right; a head turned 90
  // to the right brings it back to the front.
  const Quaternion parameters = QuaternionFromEuler(0.0f, 0.0f, kPi / 2);
  const Vec3 v = RotateVector(SceneRotation(parameters, HeadRotation(Angles(-90, 0, 0), {})), Vec3{1, 0, 0});
  EXPECT_NEAR(v.x, 1.0f, 1e-5f);
  EXPECT_NEAR(v.y, 0.0f, 1e-5f);
}

TEST(HeadPose, SmoothingFollowsItsTimeConstant) {
  // A 90-degree step, blocks of 10 ms, tau 100 ms: after k blocks the
  // remaining angle is 90 * exp(-k dt / tau) (the nlerp's angle error is
  // below 0.5 degree for this step).
  HeadSmoother smoother;
  smoother.Reset(Quaternion{});
  const Quaternion target = HeadRotation(Angles(90, 0, 0), {});
  for (int k = 1; k <= 30; ++k) {
    const Quaternion q = smoother.Step(target, 0.01f, 100.0f);
    float yaw = 0, pitch = 0, roll = 0;
    HeadAngles(q, yaw, pitch, roll);
    const float expected = 90.0f * (1.0f - std::exp(-0.1f * static_cast<float>(k)));
    EXPECT_NEAR(yaw, expected, 3.0f) << k;
  }
  // No smoothing: at once.
  float yaw = 0, pitch = 0, roll = 0;
  HeadAngles(smoother.Step(HeadRotation(Angles(-30, 0, 0), {}), 0.01f, 0.0f), yaw, pitch, roll);
  EXPECT_NEAR(yaw, -30.0f, 1e-3f);
}

TEST(HeadTracker, RecenterMakesTheCurrentPoseStraightAhead) {
  HeadTracker tracker;
  Quaternion head;
  tracker.FeedPose(50, 10, 0);
  ASSERT_TRUE(tracker.HeadForBlock(0.01f, head));
  EXPECT_NEAR(RotateVector(Conjugate(head), Vec3{1, 0, 0}).y, std::sin(50 * kPi / 180), 1e-4f);
  tracker.Recenter();
  ASSERT_TRUE(tracker.HeadForBlock(0.01f, head));
  const Vec3 ahead = RotateVector(head, Vec3{1, 0, 0});
  EXPECT_NEAR(ahead.x, 1.0f, 1e-5f);
  // Turning 20 further to the left from there: the source goes 20 to the right.
  tracker.FeedPose(70, 10, 0);
  ASSERT_TRUE(tracker.HeadForBlock(0.01f, head));
  float yaw = 0, pitch = 0, roll = 0;
  tracker.CurrentAngles(yaw, pitch, roll);
  EXPECT_NEAR(yaw, 20.0f, 1.0f);
}

TEST(HeadTracker, OffUntilEnabledOrFed) {
  HeadTracker tracker;
  Quaternion head{0.5f, 0.5f, 0.5f, 0.5f};
  EXPECT_FALSE(tracker.HeadForBlock(0.01f, head));
  EXPECT_EQ(head, Quaternion{});
  EXPECT_EQ(tracker.Status(), TrackingStatus::Off);
}

TEST(TrackingSettings, SavedFormRoundTripsAndRejectsOtherBytes) {
  TrackingSettings s;
  s.enabled = true;
  s.port = 9123;
  s.invertPitch = true;
  s.invertRoll = true;
  s.order = RotationOrder::RollPitchYaw;
  s.smoothingMs = 35.5f;
  const std::vector<uint8_t> bytes = EncodeSettings(s);
  TrackingSettings back;
  ASSERT_TRUE(DecodeSettings(bytes.data(), bytes.size(), back));
  EXPECT_EQ(back, s);
  // Every cut-short form, a wrong tag, and values out of range.
  for (size_t n = 0; n < bytes.size(); ++n) {
    TrackingSettings untouched;
    EXPECT_FALSE(DecodeSettings(bytes.data(), n, untouched)) << n;
    EXPECT_EQ(untouched, TrackingSettings{});
  }
  std::vector<uint8_t> wrong = bytes;
  wrong[0] = 'X';
  EXPECT_FALSE(DecodeSettings(wrong.data(), wrong.size(), back));
  TrackingSettings odd;
  odd.port = 80;
  odd.smoothingMs = -5.0f;
  const std::vector<uint8_t> oddBytes = EncodeSettings(odd);
  ASSERT_TRUE(DecodeSettings(oddBytes.data(), oddBytes.size(), back));
  EXPECT_EQ(back.port, TrackingSettings::kDefaultPort);
  EXPECT_EQ(back.smoothingMs, 0.0f);
  // A later version with more fields: the known ones are read.
  std::vector<uint8_t> later = bytes;
  later[4] = 2;
  later[8] = 16;
  later.insert(later.end(), {1, 2, 3, 4});
  ASSERT_TRUE(DecodeSettings(later.data(), later.size(), back));
  EXPECT_EQ(back, s);
}

}  // namespace
}  // namespace ovra::tracking
