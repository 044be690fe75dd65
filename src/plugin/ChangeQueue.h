#pragma once
// Parameter changes on their way from the threads that set them (host
// automation, editor, text entry) to the one thread that applies them (the
// audio thread at the start of a block). Lock-free and allocation-free after
// construction: any number of posting threads, one consumer.
//
// A change is the parameter's index; the value is read from the parameter
// store when the change is applied, so a parameter changed twice before the
// consumer gets to it is applied once, with its latest value. Each index is
// in the queue at most once, so a queue with room for every index never runs
// full.

#include <atomic>
#include <cstdint>
#include <memory>

namespace ovra {

class ChangeQueue {
 public:
  // Room for indices 0 ... count - 1.
  explicit ChangeQueue(int count);
  ChangeQueue(const ChangeQueue&) = delete;
  ChangeQueue& operator=(const ChangeQueue&) = delete;

  // Any thread: index changed. False only for an index out of range.
  bool Post(int index);
  // The consumer: the oldest change not yet taken; false when none is ready.
  // The index is free to be posted again from the moment it is taken, so a
  // value stored after this call is posted anew.
  bool Take(int& index);
  // Whether index is waiting to be taken.
  bool Pending(int index) const;

 private:
  struct Cell {
    std::atomic<uint32_t> sequence{0};
    int32_t index = 0;
  };

  int count;
  uint32_t mask;
  std::unique_ptr<Cell[]> cells;
  std::unique_ptr<std::atomic<bool>[]> queued;
  std::atomic<uint32_t> head{0};  // next position to post to
  uint32_t tail = 0;              // next position to take from (consumer only)
};

inline ChangeQueue::ChangeQueue(int n) : count(n > 0 ? n : 0) {
  uint32_t size = 1;
  while (size < static_cast<uint32_t>(count) + 1) size <<= 1;
  mask = size - 1;
  cells = std::make_unique<Cell[]>(size);
  for (uint32_t i = 0; i < size; ++i) cells[i].sequence.store(i, std::memory_order_relaxed);
  queued = std::make_unique<std::atomic<bool>[]>(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) queued[i].store(false, std::memory_order_relaxed);
}

inline bool ChangeQueue::Post(int index) {
  if (index < 0 || index >= count) return false;
  // Already waiting: the consumer reads the latest value when it takes it.
  if (queued[index].exchange(true, std::memory_order_acq_rel)) return true;
  uint32_t pos = head.load(std::memory_order_relaxed);
  for (;;) {
    Cell& cell = cells[pos & mask];
    const uint32_t seq = cell.sequence.load(std::memory_order_acquire);
    const int32_t diff = static_cast<int32_t>(seq - pos);
    if (diff == 0) {
      if (head.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
        cell.index = index;
        cell.sequence.store(pos + 1, std::memory_order_release);
        return true;
      }
    } else {
      // diff < 0 cannot happen: every index is queued at most once and there
      // are more cells than indices.
      pos = head.load(std::memory_order_relaxed);
    }
  }
}

inline bool ChangeQueue::Take(int& index) {
  Cell& cell = cells[tail & mask];
  // A poster that claimed this cell but has not yet filled it: the change
  // is taken at the next call.
  if (cell.sequence.load(std::memory_order_acquire) != tail + 1) return false;
  index = cell.index;
  cell.sequence.store(tail + mask + 1, std::memory_order_release);
  ++tail;
  // A read-modify-write, so that a poster who found the index still queued
  // (and so posted nothing) stored its value before this point: the value
  // read after Take returns is at least that one.
  queued[index].exchange(false, std::memory_order_acq_rel);
  return true;
}

inline bool ChangeQueue::Pending(int index) const {
  return index >= 0 && index < count && queued[index].load(std::memory_order_acquire);
}

}  // namespace ovra
