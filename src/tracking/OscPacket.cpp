/*
 * Decodes one UDP payload as an OSC element: a message starting with '/' is decoded directly, a
 * "#bundle" is walked element by element, recursing up to kMaxBundleDepth. A message counts only
 * when its address and argument count match kAddresses; its numbers become floats and it goes to
 * the sink at once, so a bundle that breaks off halfway has already delivered its earlier
 * messages. Each level returns how many messages it delivered.
 */
#include "tracking/OscPacket.h"

#include <cmath>
#include <cstring>

namespace ovra::tracking {
namespace {

uint32_t ReadBig32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

uint64_t ReadBig64(const uint8_t* p) { return (uint64_t(ReadBig32(p)) << 32) | ReadBig32(p + 4); }

// An OSC string at data[pos...end): characters, a terminating 0, then zeros
// up to a multiple of four. Returns the position after the padding, or 0
// when the string is not terminated inside the data or padded badly.
size_t SkipString(const uint8_t* data, size_t pos, size_t end) {
  size_t i = pos;
  while (i < end && data[i] != 0) ++i;
  if (i >= end) return 0;
  // Rounds up past the terminator: "/ypr" ends at 4, giving 8; "/pitch" ends at 6, also 8. Since
  // next is above i, 0 never means success.
  const size_t next = (i + 4) & ~size_t(3);
  if (next > end) return 0;
  // The terminator and every padding byte must be zero.
  for (size_t k = i; k < next; ++k) {
    if (data[k] != 0) return 0;
  }
  return next;
}

struct Address {
  const char* text;
  PoseField field;
  int count;
};

// Address and argument count must both match exactly: "/ypr" with two arguments is not a pose.
constexpr Address kAddresses[] = {
    {"/ypr", PoseField::YawPitchRoll, 3},
    {"/yaw", PoseField::Yaw, 1},
    {"/pitch", PoseField::Pitch, 1},
    {"/roll", PoseField::Roll, 1},
    {"/quaternion", PoseField::Quaternion, 4},
    {"/SceneRotator/ypr", PoseField::YawPitchRoll, 3},
    {"/SceneRotator/yaw", PoseField::Yaw, 1},
    {"/SceneRotator/pitch", PoseField::Pitch, 1},
    {"/SceneRotator/roll", PoseField::Roll, 1},
    {"/SceneRotator/quaternions", PoseField::Quaternion, 4},
};

// One message at data[0...size); 1 when it was an orientation message.
int DecodeMessage(const uint8_t* data, size_t size, PoseMessageSink& sink) {
  const size_t afterAddress = SkipString(data, 0, size);
  // afterAddress < size keeps data[afterAddress] in range; type tags must start with ','.
  if (afterAddress == 0 || afterAddress >= size || data[afterAddress] != ',') return 0;
  const size_t afterTags = SkipString(data, afterAddress, size);
  if (afterTags == 0) return 0;
  const char* address = reinterpret_cast<const char*>(data);
  const char* tags = reinterpret_cast<const char*>(data + afterAddress + 1);
  // SkipString found the tags' terminator inside the data, so strlen stays within it; the count
  // excludes the ','.
  const int count = static_cast<int>(std::strlen(tags));
  PoseField field{};
  // A match caps count at 4, which keeps values[k] in range.
  if (!MatchPoseAddress(address, count, field)) return 0;
  PoseMessage message;
  message.field = field;
  size_t pos = afterTags;
  for (int k = 0; k < count; ++k) {
    double v = 0.0;
    if (tags[k] == 'f' || tags[k] == 'i') {
      // pos never exceeds size, so size - pos cannot wrap.
      if (size - pos < 4) return 0;
      const uint32_t bits = ReadBig32(data + pos);
      if (tags[k] == 'f') {
        float f;
        std::memcpy(&f, &bits, sizeof f);
        v = f;
      } else {
        // Signed: bits 0xFFFFFFFF give -1.
        v = static_cast<int32_t>(bits);
      }
      pos += 4;
    } else if (tags[k] == 'd') {
      if (size - pos < 8) return 0;
      const uint64_t bits = ReadBig64(data + pos);
      std::memcpy(&v, &bits, sizeof v);
      pos += 8;
    } else {
      return 0;
    }
    // Angles beyond a million degrees and non-numbers are not a pose.
    if (!std::isfinite(v) || std::fabs(v) > 1.0e6) return 0;
    message.values[k] = static_cast<float>(v);
  }
  if (field == PoseField::Quaternion) {
    const float* q = message.values;
    const float norm = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
    // A quaternion of (near) zero length, such as all zeros, has no direction and is dropped.
    if (!(norm > 1.0e-6f)) return 0;
  }
  sink.OnPoseMessage(message);
  return 1;
}

int DecodeElement(const uint8_t* data, size_t size, PoseMessageSink& sink, int depth) {
  static constexpr char kBundle[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0};
  // OSC elements are whole multiples of four bytes.
  if (size < 4 || size % 4 != 0) return 0;
  if (data[0] == '/') return DecodeMessage(data, size, sink);
  // 16 bytes: "#bundle" with its zero, then the 8-byte time tag.
  if (size < 16 || std::memcmp(data, kBundle, 8) != 0 || depth >= kMaxBundleDepth) return 0;
  // "#bundle", a time tag (ignored: poses apply when they arrive), then
  // elements of an int32 size each.
  int found = 0;
  size_t pos = 16;
  while (size - pos >= 4) {
    const uint32_t length = ReadBig32(data + pos);
    pos += 4;
    // An element longer than what remains ends the walk; messages before it still count.
    if (length > size - pos) break;
    // At depth kMaxBundleDepth a nested bundle yields 0 while its messages are still read.
    found += DecodeElement(data + pos, length, sink, depth + 1);
    pos += length;
  }
  return found;
}

}  // namespace

bool MatchPoseAddress(const char* address, int argumentCount, PoseField& field) {
  for (const Address& a : kAddresses) {
    if (std::strcmp(address, a.text) == 0 && argumentCount == a.count) {
      field = a.field;
      return true;
    }
  }
  return false;
}

int DecodeOscPacket(const uint8_t* data, size_t size, PoseMessageSink& sink) {
  if (!data) return 0;
  return DecodeElement(data, size, sink, 0);
}

}  // namespace ovra::tracking
