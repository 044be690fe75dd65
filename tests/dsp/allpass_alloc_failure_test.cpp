// A nested allpass whose growth fails part-way must keep both rings as they
// were: they share one mask, so rings of different sizes would be read out
// of bounds by the next Tick.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "dsp/IIRFilterAllpassNested.h"

namespace {
// While armed, allocations of at least 1 MiB succeed `bigAllowed` times and
// then fail, so a failure can be placed between the two rings' growth.
bool armed = false;
int bigAllowed = 0;
bool ShouldFail(std::size_t n) {
  if (!armed || n < (1u << 20)) return false;
  return bigAllowed-- <= 0;
}
}  // namespace

// GCC pairs the inlined malloc with a sized delete and warns of a mismatch
// that the replacement pair below does not have.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t n) {
  if (ShouldFail(n)) throw std::bad_alloc();
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, std::align_val_t a) {
  if (ShouldFail(n)) throw std::bad_alloc();
  const std::size_t align = static_cast<std::size_t>(a);
#ifdef _WIN32
  if (void* p = _aligned_malloc(n ? n : 1, align)) return p;
#else
  if (void* p = std::aligned_alloc(align, (n + align - 1) / align * align)) return p;
#endif
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#ifdef _WIN32
void operator delete(void* p, std::align_val_t) noexcept { _aligned_free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { _aligned_free(p); }
#else
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
#endif

namespace ovra {
namespace {

TEST(AllpassAllocationFailure, FailedGrowthKeepsBothRingsIntact) {
  const std::vector<float> gains{0.5f, 0.25f};
  const std::vector<int> lengths{20, 30};
  IIRFilterAllpassNested allpass(gains, lengths, 64, 8, 0, true);
  for (int n = 0; n < 100; ++n) allpass.Tick(n == 0 ? 1.0f : 0.0f);
  const int sizeBefore = allpass.outputHistory.size;
  const int maskBefore = allpass.outputHistory.mask;

  // The grown rings need 4 MiB each: the first grows, the second fails.
  armed = true;
  bigAllowed = 1;
  EXPECT_THROW(allpass.SetLength(0, 1 << 20), std::bad_alloc);
  armed = false;

  EXPECT_EQ(allpass.outputHistory.size, sizeBefore);
  EXPECT_EQ(allpass.inputHistory.size, sizeBefore);
  EXPECT_EQ(allpass.outputHistory.mask, maskBefore);
  EXPECT_EQ(allpass.length, 20);
  // The filter keeps running on its old rings.
  for (int n = 0; n < 1000; ++n) EXPECT_TRUE(std::isfinite(allpass.Tick(0.0f)));
}

}  // namespace
}  // namespace ovra
