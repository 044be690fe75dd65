// SeqLocked between a writer and readers on threads of their own: every copy
// a reader keeps is one the writer stored whole (its fields agree with each
// other), and the copies a reader keeps never go back in time.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "sync/SeqLocked.h"

namespace ovra {
namespace {

// Odd sizes on purpose: a bool and a float pad, the whole is no multiple of
// the words the value is kept in.
struct Record {
  uint32_t serial = 0;
  bool odd = false;
  float asFloat = 0.0f;
  double asDouble = 0.0;
  int16_t low = 0;
};

Record Make(uint32_t serial) {
  Record r;
  r.serial = serial;
  r.odd = (serial & 1u) != 0;
  r.asFloat = static_cast<float>(serial % 100000u);
  r.asDouble = -static_cast<double>(serial) * 0.5;
  r.low = static_cast<int16_t>(serial & 0x7fffu);
  return r;
}

bool Whole(const Record& r) {
  const Record m = Make(r.serial);
  return r.odd == m.odd && r.asFloat == m.asFloat && r.asDouble == m.asDouble && r.low == m.low;
}

TEST(SeqLocked, ReadersOnlyEverSeeWholeValuesInTheOrderStored) {
  SeqLocked<Record> box;
  Record r;
  EXPECT_FALSE(box.Load(r));  // nothing stored yet
  EXPECT_EQ(r.serial, 0u);
  box.Store(Make(1));
  ASSERT_TRUE(box.Load(r));
  EXPECT_EQ(r.serial, 1u);
  EXPECT_EQ(box.Stores(), 1u);

  constexpr uint32_t kStores = 200000;
  std::atomic<bool> done{false};
  std::atomic<int> torn{0}, backwards{0};
  std::atomic<uint64_t> kept{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 2; ++t) {
    readers.emplace_back([&] {
      uint32_t last = 0;
      bool finished = false;
      do {
        // Once the writer is done, this is the last round (and it succeeds).
        finished = done.load(std::memory_order_acquire);
        Record copy;
        if (!box.Load(copy)) continue;
        kept.fetch_add(1, std::memory_order_relaxed);
        if (!Whole(copy)) torn.fetch_add(1, std::memory_order_relaxed);
        if (copy.serial < last) backwards.fetch_add(1, std::memory_order_relaxed);
        last = copy.serial;
      } while (!finished);
    });
  }
  for (uint32_t k = 2; k <= kStores; ++k) box.Store(Make(k));
  done.store(true, std::memory_order_release);
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(backwards.load(), 0);
  EXPECT_GE(kept.load(), 2u);  // at least the round after the last store, per reader
  ASSERT_TRUE(box.Load(r));
  EXPECT_EQ(r.serial, kStores);
  EXPECT_TRUE(Whole(r));
  EXPECT_EQ(box.Stores(), kStores);
}

}  // namespace
}  // namespace ovra
