// The echo network's processing never touches the heap.

#include <gtest/gtest.h>

#include <array>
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

// Every ring and index of two networks, compared exactly.
void ExpectSameState(const FDNOvra& a, const FDNOvra& b) {
  auto same = [](const BufferCircular& x, const BufferCircular& y) {
    ASSERT_EQ(x.size, y.size);
    ASSERT_EQ(x.mask, y.mask);
    ASSERT_EQ(x.writeIndex, y.writeIndex);
    for (int n = 0; n < x.size; ++n) ASSERT_EQ(x.data[n], y.data[n]) << n;
  };
  for (int c = 0; c < 2; ++c) same(a.InputLine(c), b.InputLine(c));
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(a.Delay(i), b.Delay(i));
    EXPECT_EQ(a.LineReadIndex(i), b.LineReadIndex(i));
    EXPECT_EQ(a.InputReadIndex(i), b.InputReadIndex(i));
    same(a.Line(i), b.Line(i));
    for (int l = 0; l < 3; ++l) {
      const IIRFilterAllpassNested* x = &a.Allpass(i, l);
      const IIRFilterAllpassNested* y = &b.Allpass(i, l);
      for (; x != nullptr && y != nullptr; x = x->inner.get(), y = y->inner.get()) {
        EXPECT_EQ(x->length, y->length);
        EXPECT_EQ(x->capacity, y->capacity);
        same(x->inputHistory, y->inputHistory);
        same(x->outputHistory, y->outputHistory);
      }
      EXPECT_EQ(x, y);  // both chains end together
    }
  }
}

// Rings prepared elsewhere and adopted without an allocation leave the
// network exactly as SetDelay leaves it, and it sounds the same afterwards:
// lines growing, shrinking and keeping their size, input lines growing and
// shrinking, allpass levels growing, one source or several at once.
TEST(EchoNetworkAllocation, AdoptingPreparedDelaysEqualsSettingThem) {
  struct Case {
    const char* name;
    std::array<int32_t, 8> delays;
  };
  test::NetworkConfig config;
  const Case cases[] = {
      {"one line grows", {300, 9000, 380, 420, 460, 500, 540, 580}},
      {"same size", {300, 350, 380, 420, 460, 500, 540, 580}},
      {"unchanged", {300, 340, 380, 420, 460, 500, 540, 580}},
      {"several grow", {48000, 340, 12000, 420, 460, 7000, 540, 30000}},
      {"all change", {5, 6, 7, 8, 9000, 10, 11, 12}},
  };
  std::vector<float> noise(4000);
  uint32_t seed = 17;
  for (float& v : noise) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<float>(static_cast<int32_t>(seed)) * (1.0f / 2147483648.0f);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from long lines, so that the shorter delays shrink them; the
    // four-sample loop with its diffusion bypass (all gains 0) too.
    for (int start = 0; start < 4; ++start) {
      SCOPED_TRACE(start);
      test::NetworkConfig from = config;
      if (start % 2 == 1) from.delays = {40000, 20000, 380, 420, 460, 500, 540, 9000};
      const EchoProcessingPath path = start < 2 ? EchoProcessingPath::OneSample : EchoProcessingPath::FourSample;
      auto set = from.Make(path);
      auto adopted = from.Make(path);
      test::RunNetwork(*set, noise, noise, 500);
      test::RunNetwork(*adopted, noise, noise, 500);
      if (path == EchoProcessingPath::FourSample) {
        ASSERT_TRUE(adopted->DiffusionBypassed(1));
      }

      std::array<bool, 8> covered{};
      std::array<int32_t, 8> current{};
      for (int i = 0; i < 8; ++i) {
        covered[i] = true;
        current[i] = adopted->Delay(i);
      }
      auto storage = FDNOvra::PrepareDelays(c.delays, covered, current, config.blockSize, config.sampleRate);
      for (int i = 0; i < 8; ++i) set->SetDelay(c.delays[i], i);
      const long before = test::Allocations();
      ASSERT_TRUE(adopted->AdoptDelays(*storage));
      EXPECT_EQ(test::Allocations(), before);
      ExpectSameState(*set, *adopted);
      const test::Recording a = test::RunNetwork(*set, noise, noise, 500);
      const test::Recording b = test::RunNetwork(*adopted, noise, noise, 500);
      EXPECT_EQ(a.sum, b.sum);
      // Storage prepared for a network with other delays is refused, and
      // nothing changes.
      const std::array<bool, 8> none{};
      auto stale = FDNOvra::PrepareDelays(from.delays, none, from.delays, config.blockSize, config.sampleRate);
      if (c.delays != from.delays) {
        EXPECT_FALSE(adopted->AdoptDelays(*stale));
        ExpectSameState(*set, *adopted);
      }
    }
  }
}

}  // namespace
}  // namespace ovra
