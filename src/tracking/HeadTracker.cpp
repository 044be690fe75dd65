/*
 * Coordinates one instance's head tracking across threads. Configure, Settings and StatusText
 * share configMutex on editor threads. OnPoseMessage runs on the receiver thread, builds a RawPose
 * from the OSC messages so far and publishes it to oscMailbox; FeedPose publishes directly given
 * poses to fedMailbox instead. HeadForBlock, on the audio thread, reads the latest pose without
 * the mutex, converting, recentring and smoothing it, using atomic copies of the settings that
 * Configure keeps. The settings are also written to and read from a tagged little-endian byte
 * record.
 */
#include "tracking/HeadTracker.h"

#include <cstdio>
#include <cstring>

namespace ovra::tracking {

void HeadTracker::Configure(const TrackingSettings& requested) {
  // Sanitising first keeps every stored field and the port given to the receiver in range; a
  // requested port of 80, say, becomes 9000.
  const TrackingSettings s = Sanitised(requested);
  std::lock_guard lock(configMutex);
  // The atomic copies are written before the receiver is touched, so the audio thread takes new
  // inverts, order and smoothing at its next block even when opening the port fails.
  invertYaw.store(s.invertYaw);
  invertPitch.store(s.invertPitch);
  invertRoll.store(s.invertRoll);
  order.store(static_cast<uint8_t>(s.order));
  smoothingMs.store(s.smoothingMs);
  // Both flags are taken before settings is overwritten; a stopped receiver counts as a change, so
  // enabling again after disabling reopens even the same port.
  const bool portChanged = !receiver.Running() || receiver.Port() != s.port;
  // A Failed status makes every enabled Configure try again, so the same port can be retried once
  // it is free.
  const bool retry = status.load() == TrackingStatus::Failed;
  settings = s;
  if (!s.enabled) {
    receiver.Stop();
    enabled.store(false);
    status.store(TrackingStatus::Off);
    statusText = "Head tracking is off";
    return;
  }
  enabled.store(true);
  // Enabled, same port, receiver running: the socket and thread stay as they are and poses keep
  // arriving.
  if (!portChanged && !retry) return;
  std::string error;
  // Start stops any earlier receiver itself, so moving to another port closes the old one first;
  // this tracker is the sink whose OnPoseMessage the receiver thread calls.
  if (receiver.Start(s.port, *this, error)) {
    status.store(TrackingStatus::Listening);
    statusText = "Listening for OSC on 127.0.0.1:" + std::to_string(s.port);
  } else {
    status.store(TrackingStatus::Failed);
    statusText = error;
    std::fprintf(stderr, "Ovra: %s\n", error.c_str());
  }
}

TrackingSettings HeadTracker::Settings() const {
  std::lock_guard lock(configMutex);
  return settings;
}

std::string HeadTracker::StatusText() const {
  std::lock_guard lock(configMutex);
  return statusText;
}

void HeadTracker::OnPoseMessage(const PoseMessage& m) {
  switch (m.field) {
    case PoseField::Quaternion:
      // Only the receiver thread touches `received`, so it needs no lock; it keeps state across
      // messages, e.g. /ypr 10 20 5 then /yaw 30 gives 30, 20, 5.
      received.isQuaternion = true;
      for (int k = 0; k < 4; ++k) received.v[k] = m.values[k];
      break;
    case PoseField::YawPitchRoll:
      received.isQuaternion = false;
      for (int k = 0; k < 3; ++k) received.v[k] = m.values[k];
      received.v[3] = 0.0f;
      break;
    default: {
      // A single axis keeps the other two angles the last messages gave
      // (none: 0) and leaves quaternion mode.
      if (received.isQuaternion) received = RawPose{};
      // Indices follow RawPose's yaw, pitch, roll layout.
      const int axis = m.field == PoseField::Yaw ? 0 : m.field == PoseField::Pitch ? 1 : 2;
      received.v[axis] = m.values[0];
      break;
    }
  }
  oscMailbox.Publish(received);
}

void HeadTracker::FeedPose(float yaw, float pitch, float roll) {
  RawPose p;
  p.v[0] = yaw;
  p.v[1] = pitch;
  p.v[2] = roll;
  fedMailbox.Publish(p);
  // Stored after publishing, so a block that sees it with acquire finds the pose in fedMailbox;
  // nothing sets it back, so fed poses win from then on.
  fed.store(true, std::memory_order_release);
}

bool HeadTracker::HeadForBlock(float dtSeconds, Quaternion& head) {
  const bool useFed = fed.load(std::memory_order_acquire);
  const bool active = useFed || enabled.load(std::memory_order_relaxed);
  if (!active) {
    // Clearing these makes a restart reset the smoother and ignore the pose from before.
    wasActive = false;
    haveLatest = false;
    shownActive.store(false, std::memory_order_relaxed);
    head = Quaternion{};
    return false;
  }
  // haveLatest is set only by a successful read and cleared only when inactive, so until a pose
  // arrives raw is a default Quaternion.
  if ((useFed ? fedMailbox : oscMailbox).Read(latest)) haveLatest = true;
  TrackingSettings s;
  s.invertYaw = invertYaw.load(std::memory_order_relaxed);
  s.invertPitch = invertPitch.load(std::memory_order_relaxed);
  s.invertRoll = invertRoll.load(std::memory_order_relaxed);
  s.order = static_cast<RotationOrder>(order.load(std::memory_order_relaxed));
  const Quaternion raw = haveLatest ? HeadRotation(latest, s) : Quaternion{};
  // The exchange consumes one request; at that block target is the conjugate of raw times raw, so
  // the head reads straight ahead.
  if (recenterRequested.exchange(false, std::memory_order_acq_rel)) reference = raw;
  const Quaternion target = Normalised(Multiply(Conjugate(reference), raw));
  // Smoothing starts afresh when tracking (re)starts: no glide from a stale pose.
  if (!wasActive) smoother.Reset(target);
  wasActive = true;
  // Read each block; 0 follows the target at once.
  head = smoother.Step(target, dtSeconds, smoothingMs.load(std::memory_order_relaxed));
  float yaw = 0.0f, pitch = 0.0f, roll = 0.0f;
  HeadAngles(head, yaw, pitch, roll);
  shownYaw.store(yaw, std::memory_order_relaxed);
  shownPitch.store(pitch, std::memory_order_relaxed);
  shownRoll.store(roll, std::memory_order_relaxed);
  // Relaxed stores: a reader may get angles from different blocks.
  shownActive.store(true, std::memory_order_relaxed);
  return true;
}

// ---- Saved form ----------------------------------------------------------------------------
//
// "OvHT", int32 version, int32 byte count of the fields that follow, then the
// fields: flags (bit 0 enabled, 1-3 invert yaw/pitch/roll), order byte, two
// zero bytes, int32 port, float32 smoothing in ms. All little-endian. Later
// versions append fields; a reader takes the ones it knows.

namespace {
constexpr uint8_t kTag[4] = {'O', 'v', 'H', 'T'};
constexpr int32_t kVersion = 1;
// Flags, order, two zero bytes, port, smoothing: 1 + 1 + 2 + 4 + 4.
constexpr int32_t kFieldBytes = 12;

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  // Least significant byte first: 9000 (0x2328) gives 28 23 00 00.
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
}
uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
}  // namespace

std::vector<uint8_t> EncodeSettings(const TrackingSettings& s) {
  std::vector<uint8_t> out(kTag, kTag + 4);
  Put32(out, kVersion);
  Put32(out, kFieldBytes);
  // E.g. enabled with pitch inverted gives 1 | 4 = 5.
  out.push_back(static_cast<uint8_t>((s.enabled ? 1 : 0) | (s.invertYaw ? 2 : 0) | (s.invertPitch ? 4 : 0) |
                                     (s.invertRoll ? 8 : 0)));
  out.push_back(static_cast<uint8_t>(s.order));
  out.push_back(0);
  out.push_back(0);
  Put32(out, static_cast<uint32_t>(s.port));
  uint32_t bits;
  // The float's bit pattern is stored unchanged.
  std::memcpy(&bits, &s.smoothingMs, sizeof bits);
  Put32(out, bits);
  return out;
}

bool DecodeSettings(const uint8_t* data, size_t size, TrackingSettings& s) {
  if (!data || size < 12 || std::memcmp(data, kTag, 4) != 0) return false;
  const int32_t version = static_cast<int32_t>(Get32(data + 4));
  const uint32_t length = Get32(data + 8);
  // Size is at least 12 here, so size - 12 cannot wrap; a longer length from a later version is
  // accepted and its extra fields ignored.
  if (version < 1 || length < static_cast<uint32_t>(kFieldBytes) || length > size - 12) return false;
  const uint8_t* f = data + 12;
  TrackingSettings r;
  r.enabled = f[0] & 1;
  r.invertYaw = f[0] & 2;
  r.invertPitch = f[0] & 4;
  r.invertRoll = f[0] & 8;
  // Any order byte but 1 reads as YawPitchRoll.
  r.order = f[1] == 1 ? RotationOrder::RollPitchYaw : RotationOrder::YawPitchRoll;
  r.port = static_cast<int32_t>(Get32(f + 4));
  const uint32_t bits = Get32(f + 8);
  std::memcpy(&r.smoothingMs, &bits, sizeof bits);
  // Stored bytes go through Sanitised too, so a bad port or a negative or NaN smoothing is
  // replaced; `s` is written only on success.
  s = Sanitised(r);
  return true;
}

}  // namespace ovra::tracking
