// The decoder against packets made by liblo, the OSC library trackers and
// their bridges commonly use: every address form with float, int32 and
// double arguments, and bundles.
#include <gtest/gtest.h>
#include <lo/lo.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include "tracking/OscPacket.h"

namespace ovra::tracking {
namespace {

// Copies a liblo argument into a T byte by byte, since the argument pointer may not be aligned for
// T.
template <typename T>
T LoadArg(const lo_arg* arg) {
  T v;
  std::memcpy(&v, arg, sizeof v);
  return v;
}

struct Collect final : PoseMessageSink {
  std::vector<PoseMessage> got;
  void OnPoseMessage(const PoseMessage& m) override { got.push_back(m); }
};

// Serialises the message under path; with a null buffer liblo returns one it allocated, which is
// copied out and then released with free.
std::vector<uint8_t> Serialise(lo_message m, const char* path) {
  size_t size = 0;
  void* data = lo_message_serialise(m, path, nullptr, &size);
  std::vector<uint8_t> bytes(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
  std::free(data);
  return bytes;
}

// Builds a message whose values all have one OSC type; 'i' truncates each value towards zero, and
// any other type letter yields a message with no arguments.
lo_message Make(char type, const std::vector<double>& values) {
  lo_message m = lo_message_new();
  for (double v : values) {
    if (type == 'f') lo_message_add_float(m, static_cast<float>(v));
    if (type == 'i') lo_message_add_int32(m, static_cast<int32_t>(v));
    if (type == 'd') lo_message_add_double(m, v);
  }
  return m;
}

// All values below are whole numbers, so the int32 forms carry the same numbers as the float and
// double forms and one expected list serves all three types.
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
      // Float compared with double exactly: the values are exactly representable, so float32,
      // converted int32 and double arguments must all match.
      for (size_t k = 0; k < f.values.size(); ++k) EXPECT_EQ(c.got[0].values[k], f.values[k]) << f.path << type;
    }
  }
}

// The outer bundle holds a yaw message, then the inner bundle with pitch, then a quaternion
// message; the decoder must give three messages in that order, the int32 33 read as 33.0f.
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
  // The returned count must agree with the three messages collected below.
  EXPECT_EQ(DecodeOscPacket(static_cast<const uint8_t*>(data), size, c), 3);
  std::free(data);
  lo_bundle_free_recursive(outer);
  ASSERT_EQ(c.got.size(), 3u);
  EXPECT_EQ(c.got[0].field, PoseField::Yaw);
  EXPECT_EQ(c.got[0].values[0], 33.0f);
  EXPECT_EQ(c.got[1].field, PoseField::Pitch);
  EXPECT_EQ(c.got[2].field, PoseField::Quaternion);
}

// Differential check against liblo's own message decoder: valid messages
// mutated byte by byte (a fixed pseudo-random sequence). Where liblo reads an
// orientation message with finite values, ours must read the same values;
// where liblo refuses the bytes or reads something else, ours must find
// nothing.
TEST(OscPacket, MutatedMessagesDecodeAsLibloDecodesThem) {
  // Three seeds, one per argument type (float, int32, double) and address form, picked in turn by
  // i % 3.
  std::vector<std::vector<uint8_t>> seeds;
  {
    lo_message m = Make('f', {30, -15, 5});
    seeds.push_back(Serialise(m, "/ypr"));
    lo_message_free(m);
    m = Make('i', {45});
    seeds.push_back(Serialise(m, "/yaw"));
    lo_message_free(m);
    m = Make('d', {0.5, 0.5, 0.5, 0.5});
    seeds.push_back(Serialise(m, "/SceneRotator/quaternions"));
    lo_message_free(m);
  }
  uint32_t state = 777;
  auto next = [&] { return state = state * 1664525u + 1013904223u; };
  int agreedAccepted = 0, agreedRefused = 0;
  for (int i = 0; i < 30000; ++i) {
    std::vector<uint8_t> b = seeds[static_cast<size_t>(i) % seeds.size()];
    const int flips = 1 + static_cast<int>(next() % 3);
    // One to three bytes are overwritten per round, with the same wrapping 32-bit step as the
    // byte-level mutation test, so failures repeat.
    for (int f = 0; f < flips; ++f) b[next() % b.size()] = static_cast<uint8_t>(next() >> 24);
    Collect ours;
    DecodeOscPacket(b.data(), b.size(), ours);

    int result = 0;
    std::vector<uint8_t> copy = b;  // liblo may touch the bytes it reads
    lo_message m = lo_message_deserialise(copy.data(), copy.size(), &result);
    bool libloPose = false;
    PoseMessage theirs;
    if (m) {
      const char* path = lo_get_path(copy.data(), static_cast<ssize_t>(copy.size()));
      const char* types = lo_message_get_types(m);
      lo_arg** argv = lo_message_get_argv(m);
      PoseField field{};
      // The reference decision: liblo must have parsed the message, and its path and argument
      // count must match one of the pose addresses; only then are values compared.
      if (path && types && MatchPoseAddress(path, lo_message_get_argc(m), field)) {
        libloPose = true;
        theirs.field = field;
        for (int k = 0; k < lo_message_get_argc(m) && libloPose; ++k) {
          // liblo's arguments point into the message and may be misaligned.
          double v = 0.0;
          if (types[k] == 'f')
            v = LoadArg<float>(argv[k]);
          else if (types[k] == 'i')
            v = LoadArg<int32_t>(argv[k]);
          else if (types[k] == 'd')
            v = LoadArg<double>(argv[k]);
          else
            libloPose = false;
          // A value counts only if finite and at most 1e6 in magnitude; anything else makes the
          // whole message no pose, and the loop condition stops at the first such value.
          if (!std::isfinite(v) || std::fabs(v) > 1.0e6) libloPose = false;
          theirs.values[k] = static_cast<float>(v);
        }
        // A quaternion whose squared length is 1e-6 or less counts as no pose, matching the
        // zero-quaternion refusal.
        if (libloPose && field == PoseField::Quaternion) {
          const float* q = theirs.values;
          libloPose = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3] > 1.0e-6f;
        }
      }
      lo_message_free(m);
    }
    if (libloPose) {
      ASSERT_EQ(ours.got.size(), 1u) << "liblo reads a pose we refuse, case " << i;
      EXPECT_EQ(ours.got[0].field, theirs.field);
      for (int k = 0; k < 4; ++k) EXPECT_EQ(ours.got[0].values[k], theirs.values[k]) << i;
      ++agreedAccepted;
    } else {
      EXPECT_TRUE(ours.got.empty()) << "we read a pose from bytes liblo refuses or reads as none, case " << i;
      // Only bytes liblo fails to parse count as agreed refusals; a message liblo parses that is
      // not a pose must still give nothing from ours, but is not counted.
      if (!m) ++agreedRefused;
    }
  }
  // Both kinds occur often enough for the comparison to mean something.
  EXPECT_GT(agreedAccepted, 1000);
  // Both counters must exceed 1000 of the 30000 rounds, so neither the accept path nor the refuse
  // path is compared only a handful of times.
  EXPECT_GT(agreedRefused, 1000);
}

}  // namespace
}  // namespace ovra::tracking
