#pragma once
// Decoding of the Open Sound Control packets head trackers send: messages
// and bundles (nested up to a few levels), arguments of type float ('f'),
// int32 ('i') and double ('d'), big-endian as OSC defines them. Only the
// orientation addresses are recognised; everything else, and every packet
// that is cut short, badly padded, carries unknown type tags or non-finite
// values, is skipped without effect. Allocates nothing.
#include <cstddef>
#include <cstdint>

namespace ovra::tracking {

// What an orientation message says.
enum class PoseField : uint8_t {
  YawPitchRoll,  // three angles in degrees
  Yaw,           // one angle in degrees
  Pitch,
  Roll,
  Quaternion,  // w, x, y, z
};

struct PoseMessage {
  PoseField field = PoseField::YawPitchRoll;
  float values[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};

// Receives each orientation message of a packet, in packet order.
class PoseMessageSink {
 public:
  virtual ~PoseMessageSink() = default;
  virtual void OnPoseMessage(const PoseMessage& message) = 0;
};

// Bundles inside bundles deeper than this are skipped.
inline constexpr int kMaxBundleDepth = 8;

// Decodes one UDP payload; returns the number of orientation messages
// handed to `sink` (0 for a packet of nothing usable).
int DecodeOscPacket(const uint8_t* data, size_t size, PoseMessageSink& sink);

// The message an address and its arguments make, when they are an
// orientation message; false otherwise. Exposed for the tests.
bool MatchPoseAddress(const char* address, int argumentCount, PoseField& field);

}  // namespace ovra::tracking
