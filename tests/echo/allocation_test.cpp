// The echo network's processing never touches the heap.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "echo/EchoTestSupport.h"
#include "echo/FDNOvra.h"

namespace {
std::atomic<long> allocations{0};
}

// GCC pairs the inlined malloc with a sized delete and warns of a mismatch
// that is not there: both deletes below end in the matching free.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace ovra {
namespace {

TEST(EchoNetworkAllocation, ProcessingDoesNotAllocate) {
  test::NetworkConfig config;
  for (auto& m : config.modulation) m = ModulationSettings{3.0f, 0.7f, -0.4f};
  config.swirlAngle = 0.5f;
  std::vector<float> left(512, 0.25f), right(512, -0.5f), out(512);
  for (EchoProcessingPath path : {EchoProcessingPath::OneSample, EchoProcessingPath::FourSample}) {
    auto network = config.Make(path);
    const long before = allocations.load();
    for (int count : {512, 511, 3, 0, 64}) {
      network->ProcessStereo(left.data(), right.data(), out.data(), count);
      float* in = left.data();
      float* sum = out.data();
      network->Process(in, sum, count);
    }
    network->Reset();
    network->ResetPositions(12345.0);
    EXPECT_EQ(allocations.load(), before);
  }
}

}  // namespace
}  // namespace ovra
