// The echo network's processing never touches the heap.

#include <gtest/gtest.h>

#include <vector>

#include "echo/EchoTestSupport.h"
#include "echo/FDNOvra.h"
#include "support/AllocationHooks.h"

namespace ovra {
namespace {

TEST(EchoNetworkAllocation, ProcessingDoesNotAllocate) {
  test::NetworkConfig config;
  for (auto& m : config.modulation) m = ModulationSettings{3.0f, 0.7f, -0.4f};
  config.swirlAngle = 0.5f;
  std::vector<float> left(512, 0.25f), right(512, -0.5f), out(512);
  for (EchoProcessingPath path : {EchoProcessingPath::OneSample, EchoProcessingPath::FourSample}) {
    auto network = config.Make(path);
    const long before = test::Allocations();
    for (int count : {512, 511, 3, 0, 64}) {
      network->ProcessStereo(left.data(), right.data(), out.data(), count);
      float* in = left.data();
      float* sum = out.data();
      network->Process(in, sum, count);
    }
    network->Reset();
    network->ResetPositions(12345.0);
    EXPECT_EQ(test::Allocations(), before);
  }
}

}  // namespace
}  // namespace ovra
