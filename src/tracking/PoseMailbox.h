#pragma once
// Hand-over of the latest raw pose from one writer thread to one reader that
// must never wait (the audio thread): a sequence lock (SeqLocked). A reader
// that meets a write in progress on every one of a few tries keeps what it
// had (a pose one packet older). Neither side allocates, locks or makes a
// system call.
#include <cstdint>

#include "sync/SeqLocked.h"
#include "tracking/HeadPose.h"

namespace ovra::tracking {

class PoseMailbox {
 public:
  // One writer at a time.
  void Publish(const RawPose& pose) { latest.Store(pose); }

  // Any thread, never waits: a consistent copy into `pose` and true, or
  // false (pose untouched) when nothing was published yet or a write was in
  // progress on every one of a few tries.
  bool Read(RawPose& pose) const { return latest.Load(pose); }

  // Poses published so far.
  uint32_t Count() const { return static_cast<uint32_t>(latest.Stores()); }

 private:
  SeqLocked<RawPose> latest;
};

}  // namespace ovra::tracking
