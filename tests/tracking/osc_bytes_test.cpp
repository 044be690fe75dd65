// The decoder against packets written byte by byte: every address form, and
// a table of malformed and hostile packets that must change nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tracking/OscPacket.h"
#include "OscTestPackets.h"

namespace ovra::tracking {
namespace {

using test::Bundle;
using test::Bytes;
using test::Message;

// Sink that keeps every pose message the decoder hands over, in the order it arrives.
struct Collect final : PoseMessageSink {
  std::vector<PoseMessage> got;
  void OnPoseMessage(const PoseMessage& m) override { got.push_back(m); }
};

// Decodes a whole packet and checks that the count DecodeOscPacket returns equals the number of
// messages it delivered to the sink, so every test below also checks that return value.
std::vector<PoseMessage> Decode(const Bytes& b) {
  Collect c;
  const int n = DecodeOscPacket(b.data(), b.size(), c);
  EXPECT_EQ(n, static_cast<int>(c.got.size()));
  return c.got;
}

TEST(OscBytes, EveryAddressForm) {
  struct Case {
    Bytes packet;
    PoseField field;
    std::vector<float> values;
  };
  // The last three cases mix int32 ('i') and float tags; Message writes an 'i' argument as the
  // value cast to a 32-bit integer, so 90, 0, -1 and -180 must come back as the same floats.
  const Case cases[] = {
      {Message("/ypr", {10, -20, 30}), PoseField::YawPitchRoll, {10, -20, 30}},
      {Message("/yaw", {45}), PoseField::Yaw, {45}},
      {Message("/pitch", {-5}), PoseField::Pitch, {-5}},
      {Message("/roll", {7.5f}), PoseField::Roll, {7.5f}},
      {Message("/SceneRotator/ypr", {1, 2, 3}), PoseField::YawPitchRoll, {1, 2, 3}},
      {Message("/SceneRotator/quaternions", {1, 0, 0, 0}), PoseField::Quaternion, {1, 0, 0, 0}},
      {Message("/quaternion", {0.5f, 0.5f, 0.5f, 0.5f}), PoseField::Quaternion, {0.5f, 0.5f, 0.5f, 0.5f}},
      {Message("/ypr", {90, 0, -1}, "iii"), PoseField::YawPitchRoll, {90, 0, -1}},
      {Message("/ypr", {90, 0.5f, -1}, "ifi"), PoseField::YawPitchRoll, {90, 0.5f, -1}},
      {Message("/yaw", {-180}, "i"), PoseField::Yaw, {-180}},
  };
  for (const Case& c : cases) {
    const auto got = Decode(c.packet);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].field, c.field);
    // Only as many values as the case lists are compared; for one-angle addresses the remaining
    // slots are not checked.
    for (size_t k = 0; k < c.values.size(); ++k) EXPECT_EQ(got[0].values[k], c.values[k]);
  }
}

TEST(OscBytes, BundlesInOrderAndNested) {
  const Bytes inner = Bundle({Message("/pitch", {3}), Message("/roll", {4})});
  // The "/nothing" message sits between known ones: it is skipped without ending the bundle, and
  // the nested bundle's two messages come out in place, giving yaw, pitch, roll, then ypr.
  const auto got = Decode(Bundle({Message("/yaw", {1}), inner, Message("/nothing", {1}), Message("/ypr", {5, 6, 7})}));
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].field, PoseField::Yaw);
  EXPECT_EQ(got[1].field, PoseField::Pitch);
  EXPECT_EQ(got[2].field, PoseField::Roll);
  EXPECT_EQ(got[3].values[2], 7.0f);
}

TEST(OscBytes, HostilePacketsAreIgnored) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const Bytes good = Message("/ypr", {10, 20, 30});
  Bytes hugeElement = Bundle({good});
  // Bundle writes "#bundle" (8 bytes with its terminator) and an 8-byte time tag, so byte 16 is
  // the high byte of the first element's big-endian size; 0x7f there claims an element far longer
  // than the packet.
  hugeElement[16] = 0x7f;  // element size 2^31 - 1 + ...
  Bytes negativeElement = Bundle({good});
  // 0xff sets the size's top bit, so read as a signed 32-bit length the element size is negative.
  negativeElement[16] = 0xff;
  Bytes unterminated = good;
  // Every zero byte becomes 'x', so no string in the packet has a terminator or padding left.
  for (uint8_t& c : unterminated) c = c ? c : 'x';
  Bytes badPadding = good;
  // "/ypr" is 4 bytes, so its terminator and padding fill bytes 4 to 7; byte 6 is padding that
  // must be zero.
  badPadding[6] = 'z';  // inside "/ypr"'s padding
  Bytes deep = good;
  // The loop wraps the message kMaxBundleDepth + 1 times, one level beyond the limit.
  for (int d = 0; d <= kMaxBundleDepth; ++d) deep = Bundle({deep});
  Bytes notAligned = good;
  // A valid message is a multiple of four bytes long; one extra zero byte makes the length 4k + 1.
  notAligned.push_back(0);
  const struct {
    const char* what;
    Bytes packet;
  } cases[] = {
      {"empty", {}},
      {"one byte", {'/'}},
      {"no type tags",
       [] {
         Bytes b;
         test::PutString(b, "/ypr");
         return b;
       }()},
      {"tags without comma",
       [] {
         Bytes b;
         test::PutString(b, "/ypr");
         test::PutString(b, "fff");
         return b;
       }()},
      {"wrong count for /ypr", Message("/ypr", {1, 2})},
      {"wrong count for /yaw", Message("/yaw", {1, 2})},
      {"string argument", Message("/yaw", {1}, "s")},
      {"blob tag", Message("/quaternion", {1, 0, 0, 0}, "bfff")},
      {"NaN", Message("/ypr", {nan, 0, 0})},
      {"infinity", Message("/yaw", {inf})},
      {"minus infinity", Message("/quaternion", {1, -inf, 0, 0})},
      {"absurd angle", Message("/yaw", {3.0e30f})},
      {"zero quaternion", Message("/quaternion", {0, 0, 0, 0})},
      {"unknown address", Message("/yawn", {1})},
      {"prefix only", Message("/SceneRotator", {1, 2, 3})},
      {"case differs", Message("/YPR", {1, 2, 3})},
      {"unterminated string", unterminated},
      {"bad padding", badPadding},
      {"length not a multiple of four", notAligned},
      {"huge bundle element", hugeElement},
      {"negative bundle element", negativeElement},
      {"bundle nested too deep", deep},
      {"bundle header only",
       [] {
         Bytes b;
         test::PutString(b, "#bundle");
         return b;
       }()},
      {"garbage", Bytes(64, 0xa5)},
  };
  // Each of these must yield no message at all, not even part of one.
  for (const auto& c : cases) EXPECT_TRUE(Decode(c.packet).empty()) << c.what;

  // Every truncation of valid packets decodes to nothing (and reads nothing
  // beyond the given length: the sanitiser build checks that).
  for (const Bytes& whole : {good, Bundle({good, Message("/yaw", {1})})}) {
    for (size_t n = 0; n < whole.size(); ++n) {
      // n runs from 0 to size - 1, so the full packet is never decoded here; for the bundle, a cut
      // inside the /yaw element must not yield that yaw, since its value 1 would fail the check
      // below.
      const Bytes cut(whole.begin(), whole.begin() + static_cast<long>(n));
      // A bundle cut after its first element still yields that element.
      for (const PoseMessage& m : Decode(cut)) EXPECT_EQ(m.values[0], 10.0f);
    }
  }
}

TEST(OscBytes, RandomMutationsNeverYieldNonFiniteValues) {
  // Deterministic: a fixed linear congruential sequence flips bytes of a
  // valid bundle; whatever still decodes must be a finite pose.
  const Bytes base = Bundle(
      {Message("/ypr", {10, 20, 30}), Message("/quaternion", {1, 0, 0, 0}), Bundle({Message("/yaw", {5}, "i")})});
  uint32_t state = 12345;
  // A 32-bit linear congruential step: the multiplication wraps modulo 2^32, and the fixed seed
  // always gives the same sequence, so any failure repeats.
  auto next = [&] { return state = state * 1664525u + 1013904223u; };
  int decoded = 0;
  for (int i = 0; i < 20000; ++i) {
    Bytes b = base;
    const int flips = 1 + static_cast<int>(next() % 4);
    // One to four bytes are overwritten, each at a position below b.size(), with the top eight
    // bits of a step as the new value.
    for (int f = 0; f < flips; ++f) b[next() % b.size()] = static_cast<uint8_t>(next() >> 24);
    // About one round in three also truncates the packet to a length from 0 to size - 1.
    if (next() % 3 == 0) b.resize(next() % b.size());
    for (const PoseMessage& m : Decode(b)) {
      ++decoded;
      for (float v : m.values) EXPECT_TRUE(std::isfinite(v));
    }
  }
  // Shows the finite check ran: if no mutated packet decoded, the loop above would pass without
  // testing anything.
  EXPECT_GT(decoded, 0);
}

}  // namespace
}  // namespace ovra::tracking
