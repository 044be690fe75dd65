#pragma once
// Head tracking of one plug-in instance: its settings, the OSC receiver on
// the instance's port, the hand-over of the latest pose to the audio thread,
// and, on the audio thread, recentring and smoothing. The audio thread calls
// HeadForBlock once per processing block; it takes no lock, allocates
// nothing and makes no system call. Everything else runs on other threads.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tracking/HeadPose.h"
#include "tracking/OscReceiver.h"
#include "tracking/PoseMailbox.h"

namespace ovra::tracking {

enum class TrackingStatus : uint8_t {
  Off,        // disabled
  Listening,  // the port is open
  Failed,     // enabled, but the port could not be opened (StatusText says why)
};

// What an editor reads and changes of a tracker. An editor working on an
// editing copy of the plug-in (LV2, VST3) reaches the processing instance's
// tracker through it. The calls are virtual on purpose: they run the code of
// the module that built the tracker, which matters when the editor is a
// library of its own (LV2) that the host may unload while the receiver
// thread the tracker started keeps running.
class TrackingControl {
 public:
  virtual TrackingSettings Settings() const = 0;
  virtual void Configure(const TrackingSettings& settings) = 0;
  virtual TrackingStatus Status() const = 0;
  virtual std::string StatusText() const = 0;
  virtual void Recenter() = 0;
  virtual uint32_t MessagesReceived() const = 0;
  virtual void CurrentAngles(float& yaw, float& pitch, float& roll) const = 0;
  virtual bool Active() const = 0;

 protected:
  ~TrackingControl() = default;
};

class HeadTracker final : public TrackingControl, private PoseMessageSink {
 public:
  HeadTracker() = default;
  ~HeadTracker() override { receiver.Stop(); }
  HeadTracker(const HeadTracker&) = delete;
  HeadTracker& operator=(const HeadTracker&) = delete;

  // Not the audio thread: takes new settings (sanitised); opens, moves or
  // closes the port as they say. A port that cannot be opened leaves the
  // status Failed with a message (also written to the error stream).
  void Configure(const TrackingSettings& settings) override;
  TrackingSettings Settings() const override;
  TrackingStatus Status() const override { return status.load(std::memory_order_acquire); }
  // A line for the user: the port listened on, or why it is not.
  std::string StatusText() const override;

  // Any thread: the current pose becomes straight ahead (at the next block).
  void Recenter() override { recenterRequested.store(true, std::memory_order_release); }

  // Any thread but the audio thread, one caller at a time: a pose given
  // directly (offline renders: a pose track), in the trackers' degrees. From
  // the first such pose on, the instance follows these alone, whatever the
  // settings' enabled switch and port say.
  void FeedPose(float yaw, float pitch, float roll);

  // Audio thread, once per processing block of dtSeconds: the head rotation
  // (renderer frame) to compose with the listener rotation; false when head
  // tracking does not apply (the rotation is then the identity).
  bool HeadForBlock(float dtSeconds, Quaternion& head);

  // Any thread, for displays: orientation messages taken so far, and the
  // head's current (recentred, smoothed) angles in degrees.
  uint32_t MessagesReceived() const override { return oscMailbox.Count(); }
  uint32_t DatagramsRejected() const { return receiver.Rejected(); }
  void CurrentAngles(float& yaw, float& pitch, float& roll) const override {
    yaw = shownYaw.load(std::memory_order_relaxed);
    pitch = shownPitch.load(std::memory_order_relaxed);
    roll = shownRoll.load(std::memory_order_relaxed);
  }
  bool Active() const override { return shownActive.load(std::memory_order_relaxed); }

 private:
  // Receiver thread.
  void OnPoseMessage(const PoseMessage& message) override;

  mutable std::mutex configMutex;  // settings, receiver, status text
  TrackingSettings settings;
  std::string statusText = "Head tracking is off";
  OscReceiver receiver;
  std::atomic<TrackingStatus> status{TrackingStatus::Off};

  // What the audio thread reads of the settings.
  std::atomic<bool> enabled{false};
  std::atomic<bool> invertYaw{false}, invertPitch{false}, invertRoll{false};
  std::atomic<uint8_t> order{0};
  std::atomic<float> smoothingMs{0.0f};

  // Receiver thread: the pose the messages so far make.
  RawPose received;
  PoseMailbox oscMailbox;
  PoseMailbox fedMailbox;
  std::atomic<bool> fed{false};
  std::atomic<bool> recenterRequested{false};

  // Audio thread.
  RawPose latest;
  bool haveLatest = false;
  Quaternion reference;  // the pose that counts as straight ahead
  HeadSmoother smoother;
  bool wasActive = false;

  std::atomic<float> shownYaw{0.0f}, shownPitch{0.0f}, shownRoll{0.0f};
  std::atomic<bool> shownActive{false};
};

// Settings as bytes for the plug-in's saved state: a tagged, versioned
// record that readers skip when they do not know it.
std::vector<uint8_t> EncodeSettings(const TrackingSettings& s);
// False (and `s` untouched) for bytes that are not such a record.
bool DecodeSettings(const uint8_t* data, size_t size, TrackingSettings& s);

}  // namespace ovra::tracking
