#pragma once
// Hand-over of the latest raw pose from one writer thread to one reader that
// must never wait (the audio thread): a sequence lock over atomic fields.
// The writer bumps the sequence to odd, writes, bumps it to even; the reader
// takes a copy only when the sequence was even and unchanged around its
// reads, and otherwise keeps what it had (a pose one packet older). Neither
// side allocates, locks or makes a system call.
#include <atomic>
#include <cstdint>

#include "tracking/HeadPose.h"

namespace ovra::tracking {

class PoseMailbox {
 public:
  // One writer at a time.
  void Publish(const RawPose& pose) {
    const uint32_t s = sequence.load(std::memory_order_relaxed);
    sequence.store(s + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    isQuaternion.store(pose.isQuaternion, std::memory_order_relaxed);
    for (int k = 0; k < 4; ++k) values[k].store(pose.v[k], std::memory_order_relaxed);
    sequence.store(s + 2, std::memory_order_release);
    published.fetch_add(1, std::memory_order_relaxed);
  }

  // Any thread, never waits: a consistent copy into `pose` and true, or
  // false (pose untouched) when nothing was published yet or a write was in
  // progress on every one of a few tries.
  bool Read(RawPose& pose) const {
    for (int attempt = 0; attempt < 4; ++attempt) {
      const uint32_t before = sequence.load(std::memory_order_acquire);
      if (before == 0) return false;
      if (before & 1u) continue;
      RawPose copy;
      copy.isQuaternion = isQuaternion.load(std::memory_order_relaxed);
      for (int k = 0; k < 4; ++k) copy.v[k] = values[k].load(std::memory_order_relaxed);
      std::atomic_thread_fence(std::memory_order_acquire);
      if (sequence.load(std::memory_order_relaxed) == before) {
        pose = copy;
        return true;
      }
    }
    return false;
  }

  // Poses published so far.
  uint32_t Count() const { return published.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint32_t> sequence{0};
  std::atomic<bool> isQuaternion{false};
  std::atomic<float> values[4] = {};
  std::atomic<uint32_t> published{0};
};

}  // namespace ovra::tracking
