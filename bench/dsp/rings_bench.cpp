/*
 * Builds an 8192-sample ring filled with noise, then times a delayed read, a newest read, a
 * gliding read and Accumulate. A hand-masked delayed read serves as the reference. Each benchmark
 * builds its own Fixture outside the timed loop.
 */
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "dsp/BufferCircularInterp.h"

namespace {

constexpr int kBlock = 512;
constexpr int kRing = 8192;

struct Fixture {
  ovra::BufferCircularInterp ring;
  std::vector<float> block, out;
  Fixture() : block(kBlock), out(kBlock) {
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (float& s : block) s = dist(rng);
    ring.AllocatePow2(kRing);
    // 8192 / 512 gives 16 writes of the same block, which fills the whole ring once.
    for (int i = 0; i < kRing / kBlock; ++i) ring.Write(block.data(), kBlock);
    ring.writeIndex = 300;  // reads wrap around the end of the ring
  }
};

// Baseline: a delayed read one sample at a time with the index mask.
void BM_RingReadMasked(benchmark::State& state) {
  Fixture f;
  const int delay = 1000;
  for (auto _ : state) {
    const float* d = f.ring.data.data();
    // With writeIndex at 300, start is 300 − 512 − 1000 = −1212. The & with mask below maps that
    // negative index back into the ring.
    const int start = f.ring.writeIndex - kBlock - delay;
    // The loop never moves writeIndex, so every iteration reads the same span.
    for (int k = 0; k < kBlock; ++k) f.out[k] = d[(start + k) & f.ring.mask];
    benchmark::DoNotOptimize(f.out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
}

void BM_RingReadDelayed(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    // The delay of 1000 matches the masked baseline, so the two read the same samples.
    f.ring.ReadDelayed(f.out.data(), kBlock, 1000);
    benchmark::DoNotOptimize(f.out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
}

void BM_RingReadNewest(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    f.ring.ReadNewest(f.out.data(), kBlock);
    benchmark::DoNotOptimize(f.out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
}

void BM_RingReadGlideLinear(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    f.ring.ReadGlideLinear(f.out.data(), kBlock, 37, 52);
    benchmark::DoNotOptimize(f.out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
}

void BM_RingAccumulate(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    // The result goes through DoNotOptimize so that the call is not discarded. The fixture ring
    // stays the same size, so each iteration works on the same region.
    benchmark::DoNotOptimize(f.ring.Accumulate(kRing - 100, f.block.data(), kBlock));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
}

BENCHMARK(BM_RingReadMasked);
BENCHMARK(BM_RingReadDelayed);
BENCHMARK(BM_RingReadNewest);
BENCHMARK(BM_RingReadGlideLinear);
BENCHMARK(BM_RingAccumulate);

}  // namespace
