// A nested allpass whose growth fails part-way must keep both rings as they
// were: they share one mask, so rings of different sizes would be read out
// of bounds by the next Tick.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <new>
#include <vector>

#include "dsp/IIRFilterAllpassNested.h"
#include "support/AllocationHooks.h"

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
  {
    test::AllocationFailureGuard disarm;
    test::FailLargeAllocations(std::size_t{1} << 20, 1);
    EXPECT_THROW(allpass.SetLength(0, 1 << 20), std::bad_alloc);
  }

  EXPECT_EQ(allpass.outputHistory.size, sizeBefore);
  EXPECT_EQ(allpass.inputHistory.size, sizeBefore);
  EXPECT_EQ(allpass.outputHistory.mask, maskBefore);
  EXPECT_EQ(allpass.length, 20);
  // The filter keeps running on its old rings.
  for (int n = 0; n < 1000; ++n) EXPECT_TRUE(std::isfinite(allpass.Tick(0.0f)));
}

}  // namespace
}  // namespace ovra
