#pragma once
// A value handed from one writer thread to readers that must never wait (the
// audio thread, or a thread asking the audio thread's latest state): a
// sequence lock. The writer makes the sequence odd, writes the value, makes
// it even again; a reader keeps a copy only when the sequence was even and
// unchanged around its reads, and otherwise tries again a few times. The
// value is kept as 64-bit atomic words, so no access is a data race: each
// word is stored with release after the odd count, so a reader that
// acquires a word of a write in progress also sees that count (or a later
// one) when it reads the count again. No fences: ThreadSanitizer follows
// every ordering. Neither side allocates, locks or makes a system call.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace ovra {

template <typename T>
class SeqLocked {
  static_assert(std::is_trivially_copyable_v<T>, "SeqLocked holds trivially copyable values");

 public:
  // One writer at a time.
  void Store(const T& value) {
    Word bits[kWords] = {};
    std::memcpy(bits, &value, sizeof(T));
    const uint64_t s = sequence.load(std::memory_order_relaxed);
    sequence.store(s + 1, std::memory_order_relaxed);
    for (int k = 0; k < kWords; ++k) words[k].store(bits[k], std::memory_order_release);
    sequence.store(s + 2, std::memory_order_release);
  }

  // Any thread, never waits: a consistent copy into `value` and true, or
  // false (`value` untouched) when nothing was stored yet, or a write was in
  // progress on each of `attempts` tries.
  bool Load(T& value, int attempts = 4) const {
    for (int attempt = 0; attempt < attempts; ++attempt) {
      const uint64_t before = sequence.load(std::memory_order_acquire);
      if (before == 0) return false;
      if (before & 1u) continue;
      Word bits[kWords];
      for (int k = 0; k < kWords; ++k) bits[k] = words[k].load(std::memory_order_acquire);
      if (sequence.load(std::memory_order_relaxed) == before) {
        std::memcpy(&value, bits, sizeof(T));
        return true;
      }
    }
    return false;
  }

  // Values stored so far (the writer's count; any thread).
  uint64_t Stores() const { return sequence.load(std::memory_order_relaxed) / 2; }

 private:
  using Word = uint64_t;
  static constexpr int kWords = static_cast<int>((sizeof(T) + sizeof(Word) - 1) / sizeof(Word));
  std::atomic<uint64_t> sequence{0};
  std::atomic<Word> words[kWords] = {};
};

}  // namespace ovra
