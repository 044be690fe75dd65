#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "dsp/BufferCircular.h"
#include "dsp/BufferCircularInterp.h"
#include "dsp/FloatArray.h"

namespace ovra {
namespace {

std::vector<float> Ramp(int n, float first = 1.0f) {
  std::vector<float> v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

TEST(FloatArray, StorageIsAlignedAndResizeKeepsContents) {
  FloatArray a;
  for (int n : {1, 3, 7, 100, 1001}) {
    const int old = a.size();
    if (old > 0) a[old - 1] = 42.0f;
    a.Resize(n);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a.data()) % 32, 0u) << n;
    if (old > 0) {
      EXPECT_EQ(a[old - 1], 42.0f);
    }
    for (int i = old; i < n; ++i) ASSERT_EQ(a[i], 0.0f);
  }
  a.Resize(2);
  a.Resize(5);  // elements re-exposed after shrinking come back as zero
  EXPECT_EQ(a[4], 0.0f);
  FloatArray b = a;
  b[0] = 7.0f;
  EXPECT_NE(a[0], 7.0f);
  FloatArray c = std::move(b);
  EXPECT_EQ(c[0], 7.0f);
  EXPECT_EQ(b.size(), 0);
}

TEST(BufferCircular, AllocateMasks) {
  const struct { int n, mask; } cases[] = {{1, 0}, {2, 1}, {6, 7}, {8, 7}, {9, 15}, {1000, 1023}};
  for (const auto& c : cases) {
    BufferCircular r;
    r.Allocate(c.n);
    EXPECT_EQ(r.size, c.n);
    EXPECT_EQ(r.mask, c.mask) << c.n;
    EXPECT_EQ(r.writeIndex, 0);
    EXPECT_EQ(r.data.size(), c.n);
  }
  BufferCircularInterp p;
  p.AllocatePow2(6);
  EXPECT_EQ(p.size, 8);
  EXPECT_EQ(p.mask, 7);
  p.AllocatePow2(16);
  EXPECT_EQ(p.size, 16);
}

TEST(BufferCircular, ResizeKeepsSamplesAndRewindsOnlyWhenNeeded) {
  BufferCircular r;
  r.Allocate(8);
  const auto src = Ramp(8);
  r.Write(src.data(), 8);
  r.writeIndex = 5;
  r.Resize(16);
  EXPECT_EQ(r.writeIndex, 5);
  EXPECT_EQ(r.mask, 15);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(r.data[i], src[i]);
  for (int i = 8; i < 16; ++i) EXPECT_EQ(r.data[i], 0.0f);
  r.writeIndex = 9;
  r.Resize(4);
  EXPECT_EQ(r.writeIndex, 0);
  EXPECT_EQ(r.size, 4);
  EXPECT_EQ(r.data.capacity(), 4);
  EXPECT_EQ(r.data[3], 4.0f);
}

TEST(BufferCircular, WriteLongerThanTheRingKeepsItsFirstSamples) {
  BufferCircular r;
  r.Allocate(8);
  r.writeIndex = 3;
  const auto src = Ramp(10);
  r.Write(src.data(), 10);
  EXPECT_EQ(r.writeIndex, 3);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(r.data[(3 + k) % 8], src[k]);
}

TEST(BufferCircular, ReadsAcrossTheEndOfTheRing) {
  BufferCircular r;
  r.Allocate(6);  // not a power of two: remainder indexing
  r.writeIndex = 4;
  const auto a = Ramp(4, 1.0f);   // lands at 4 5 0 1
  const auto b = Ramp(3, 10.0f);  // lands at 2 3 4
  r.Write(a.data(), 4);
  EXPECT_EQ(r.writeIndex, 2);
  std::vector<float> dst(4);
  r.ReadDelayed(dst.data(), 4, 0);
  EXPECT_EQ(dst, a);
  r.ReadNewest(dst.data(), 4);
  EXPECT_EQ(dst, a);
  r.Write(b.data(), 3);
  // The 6 newest samples, oldest first: 2 3 4 | 10 11 12.
  std::vector<float> all(6);
  r.ReadNewest(all.data(), 6);
  EXPECT_EQ(all, (std::vector<float>{2, 3, 4, 10, 11, 12}));
  // Three samples ending one before the write index: 4 10 11.
  std::vector<float> d3(3);
  r.ReadDelayed(d3.data(), 3, 1);
  EXPECT_EQ(d3, (std::vector<float>{4, 10, 11}));
  // The whole ring at delay 0 (start == end: two pieces).
  r.ReadDelayed(all.data(), 6, 0);
  EXPECT_EQ(all, (std::vector<float>{2, 3, 4, 10, 11, 12}));
  // ReadNewest of more than the ring fills only `size` entries.
  std::vector<float> big(9, -1.0f);
  r.ReadNewest(big.data(), 9);
  EXPECT_EQ(big[5], 12.0f);
  EXPECT_EQ(big[6], -1.0f);
  // Reading nothing touches nothing.
  std::vector<float> none(6, -1.0f);
  r.ReadDelayed(none.data(), 0, 2);
  EXPECT_EQ(none, std::vector<float>(6, -1.0f));
}

TEST(BufferCircular, AccumulateWrapsAndLeavesTheWriteIndex) {
  BufferCircular r;
  r.Allocate(8);
  r.writeIndex = 2;
  const auto src = Ramp(7);
  EXPECT_EQ(r.Accumulate(5, src.data(), 7), 4);
  EXPECT_EQ(r.Accumulate(5, src.data(), 7), 4);
  const float expect[8] = {8, 10, 12, 14, 0, 2, 4, 6};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(r.data[i], expect[i]) << i;
  EXPECT_EQ(r.writeIndex, 2);
  EXPECT_EQ(r.Accumulate(13, src.data(), 1), 6);  // a start past the end wraps too
  EXPECT_EQ(r.data[5], 3.0f);
  r.Clear();
  for (float s : r.data) EXPECT_EQ(s, 0.0f);
  EXPECT_EQ(r.writeIndex, 2);
}

// The worked example: ring of 8, a block of 4 just written at 4 ... 7
// (write index back at 0), delay gliding from 2 to 0 reads at 2, 3.5, 5, 6.5.
TEST(BufferCircularInterp, GlideReadPositions) {
  BufferCircularInterp r;
  r.AllocatePow2(8);
  // Sample value = its index, so the output is the read position itself.
  const auto idx = Ramp(8, 0.0f);
  r.Write(idx.data(), 8);
  ASSERT_EQ(r.writeIndex, 0);
  std::vector<float> dst(4);
  r.ReadGlideLinear(dst.data(), 4, 0, 2);
  EXPECT_EQ(dst, (std::vector<float>{2.0f, 3.5f, 5.0f, 6.5f}));

  // Growing delay by count - 1 or more: span 1, the read creeps forward by
  // 1/count per sample from the old position.
  r.ReadGlideLinear(dst.data(), 4, 5, 1);
  EXPECT_EQ(dst, (std::vector<float>{3.0f, 3.25f, 3.5f, 3.75f}));

  // Interpolation across the end of the ring reads b[0] after b[7].
  r.writeIndex = 3;
  r.ReadGlideLinear(dst.data(), 4, 0, 3);  // start 4, step 1.75: 4, 5.75, 7.5, 9.25
  EXPECT_EQ(dst[0], 4.0f);
  EXPECT_EQ(dst[1], 5.75f);
  EXPECT_EQ(dst[2], 7.0f + 0.5f * (0.0f - 7.0f));  // between b[7] and b[0]
  EXPECT_EQ(dst[3], 1.25f);                        // 9.25 reduced to 1.25
}

TEST(BufferCircularInterp, EqualDelaysReadLikeReadDelayed) {
  BufferCircularInterp r;
  r.AllocatePow2(64);
  std::vector<float> src(50);
  for (int i = 0; i < 50; ++i) src[i] = static_cast<float>(i * i % 17) - 8.0f;
  for (int w : {0, 13, 40}) {
    r.writeIndex = w;
    r.Write(src.data(), 50);
    for (int delay : {0, 3, 14}) {
      std::vector<float> a(50), b(50);
      r.ReadGlideLinear(a.data(), 50, delay, delay);
      r.ReadDelayed(b.data(), 50, delay);
      EXPECT_EQ(a, b);
    }
  }
}

}  // namespace
}  // namespace ovra
