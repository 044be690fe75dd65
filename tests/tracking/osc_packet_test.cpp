// The decoder against packets made by liblo, the OSC library trackers and
// their bridges commonly use: every address form with float, int32 and
// double arguments, and bundles.
#include <gtest/gtest.h>
#include <lo/lo.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tracking/OscPacket.h"

namespace ovra::tracking {
namespace {

struct Collect final : PoseMessageSink {
  std::vector<PoseMessage> got;
  void OnPoseMessage(const PoseMessage& m) override { got.push_back(m); }
};

std::vector<uint8_t> Serialise(lo_message m, const char* path) {
  size_t size = 0;
  void* data = lo_message_serialise(m, path, nullptr, &size);
  std::vector<uint8_t> bytes(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
  std::free(data);
  return bytes;
}

lo_message Make(char type, const std::vector<double>& values) {
  lo_message m = lo_message_new();
  for (double v : values) {
    if (type == 'f') lo_message_add_float(m, static_cast<float>(v));
    if (type == 'i') lo_message_add_int32(m, static_cast<int32_t>(v));
    if (type == 'd') lo_message_add_double(m, v);
  }
  return m;
}

TEST(OscPacket, LibloMessagesOfEveryFormAndType) {
  const struct {
    const char* path;
    PoseField field;
    std::vector<double> values;
  } forms[] = {
      {"/ypr", PoseField::YawPitchRoll, {30, -15, 5}},
      {"/yaw", PoseField::Yaw, {-90}},
      {"/pitch", PoseField::Pitch, {12}},
      {"/roll", PoseField::Roll, {-7}},
      {"/SceneRotator/ypr", PoseField::YawPitchRoll, {170, 20, -3}},
      {"/SceneRotator/quaternions", PoseField::Quaternion, {1, 0, 0, 0}},
      {"/quaternion", PoseField::Quaternion, {0, 0, 0, 1}},
  };
  for (const auto& f : forms) {
    for (char type : {'f', 'i', 'd'}) {
      lo_message m = Make(type, f.values);
      const std::vector<uint8_t> bytes = Serialise(m, f.path);
      lo_message_free(m);
      Collect c;
      ASSERT_EQ(DecodeOscPacket(bytes.data(), bytes.size(), c), 1) << f.path << " " << type;
      EXPECT_EQ(c.got[0].field, f.field);
      for (size_t k = 0; k < f.values.size(); ++k) EXPECT_EQ(c.got[0].values[k], f.values[k]) << f.path << type;
    }
  }
}

TEST(OscPacket, LibloBundles) {
  lo_timetag now;
  lo_timetag_now(&now);
  lo_bundle inner = lo_bundle_new(now);
  lo_bundle_add_message(inner, "/pitch", Make('f', {4}));
  lo_bundle outer = lo_bundle_new(now);
  lo_bundle_add_message(outer, "/yaw", Make('i', {33}));
  lo_bundle_add_bundle(outer, inner);
  lo_bundle_add_message(outer, "/SceneRotator/quaternions", Make('f', {0.5, 0.5, 0.5, 0.5}));
  size_t size = 0;
  void* data = lo_bundle_serialise(outer, nullptr, &size);
  Collect c;
  EXPECT_EQ(DecodeOscPacket(static_cast<const uint8_t*>(data), size, c), 3);
  std::free(data);
  lo_bundle_free_recursive(outer);
  ASSERT_EQ(c.got.size(), 3u);
  EXPECT_EQ(c.got[0].field, PoseField::Yaw);
  EXPECT_EQ(c.got[0].values[0], 33.0f);
  EXPECT_EQ(c.got[1].field, PoseField::Pitch);
  EXPECT_EQ(c.got[2].field, PoseField::Quaternion);
}

}  // namespace
}  // namespace ovra::tracking
