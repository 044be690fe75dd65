// Pose tracks of ovra-render --head-track: plain lines and CSV with its
// columns found by name, the shorter way round between poses, and faults
// reported with their line.
#include <gtest/gtest.h>

#include <string>

#include "HeadTrack.h"

namespace ovra::render {
namespace {

TEST(HeadTrack, PlainLinesAndCsvGiveTheSamePoses) {
  const HeadTrack plain = ParseHeadTrack("# time yaw pitch roll\n0 10 0 0\n\n2 30 -10 4\n", "plain");
  const HeadTrack csv = ParseHeadTrack("Roll;Yaw (deg);Timestamp;Pitch;Quality\n0;10;0;0;1\n4;30;2;-10;1\n", "csv");
  for (double t : {-1.0, 0.0, 0.5, 1.0, 2.0, 3.0}) {
    const HeadPoseAt a = plain.At(t), b = csv.At(t);
    EXPECT_DOUBLE_EQ(a.yaw, b.yaw) << t;
    EXPECT_DOUBLE_EQ(a.pitch, b.pitch) << t;
    EXPECT_DOUBLE_EQ(a.roll, b.roll) << t;
  }
  EXPECT_DOUBLE_EQ(plain.At(1.0).yaw, 20.0);
  EXPECT_DOUBLE_EQ(plain.At(1.0).pitch, -5.0);
  EXPECT_DOUBLE_EQ(plain.At(-1.0).yaw, 10.0);  // before the first: the first
  EXPECT_DOUBLE_EQ(plain.At(9.0).roll, 4.0);   // after the last: the last
}

TEST(HeadTrack, AnglesMoveTheShorterWayRound) {
  // 170 to -170 is 20 degrees on, not 340 back; a circle written 0, 90, 180,
  // 270, 0 keeps turning.
  const HeadTrack t = ParseHeadTrack("0 170 0 0\n1 -170 0 0\n", "wrap");
  EXPECT_DOUBLE_EQ(t.At(0.5).yaw, 180.0);
  const HeadTrack circle = ParseHeadTrack("0,0,0,0\n1,90,0,0\n2,180,0,0\n3,270,0,0\n4,0,0,0\n", "circle");
  EXPECT_DOUBLE_EQ(circle.At(3.5).yaw, 315.0);
  EXPECT_DOUBLE_EQ(circle.At(4.0).yaw, 360.0);
}

TEST(HeadTrack, FaultsNameTheirLine) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"0 0 0 0\n1 0 x 0\n", "f:2: expected TIME YAW PITCH ROLL"},
      {"0 0 0\n", "f:1: expected TIME YAW PITCH ROLL"},
      {"1 0 0 0\n0 0 0 0\n", "f:2: time goes backwards"},
      {"time,yaw,pitch\n0,0,0\n", "f:1: the header names no column \"roll\""},
      {"0 nan 0 0\n", "f:1: expected"},
      {"# nothing\n", "f: no poses"},
  };
  for (const auto& c : cases) {
    try {
      ParseHeadTrack(c.text, "f");
      ADD_FAILURE() << c.text;
    } catch (const HeadTrackError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace ovra::render
