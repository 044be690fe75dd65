/*
 * Times one nested all-pass diffuser two ways on the same 512 samples of uniform noise: one sample
 * per Tick call, and four samples per Tick4 call. Both report samples per second, so the two rates
 * compare directly.
 */
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "dsp/IIRFilterAllpassNested.h"

namespace {

constexpr int kBlock = 512;

// A two-level diffuser as the echo lines use them: power-of-two rings with
// the block size as head-room.
ovra::IIRFilterAllpassNested MakeDiffuser() {
  const float gains[] = {0.6f, -0.5f};
  const int lengths[] = {616, 745};
  return ovra::IIRFilterAllpassNested(gains, lengths, 800, kBlock, 0, true);
}

std::vector<float> MakeInput() {
  std::vector<float> v(kBlock);
  // With a fixed seed, both benchmarks and every run see identical input.
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  for (float& s : v) s = dist(rng);
  return v;
}

void BM_AllpassTick(benchmark::State& state) {
  // The diffuser is built outside the timed loop and never reset, so each iteration carries on
  // from the state the previous block left.
  auto ap = MakeDiffuser();
  auto in = MakeInput();
  std::vector<float> out(kBlock);
  for (auto _ : state) {
    for (int n = 0; n < kBlock; ++n) out[n] = ap.Tick(in[n]);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
}

void BM_AllpassTick4(benchmark::State& state) {
  auto ap = MakeDiffuser();
  auto in = MakeInput();
  std::vector<float> out(kBlock);
  for (auto _ : state) {
    // 512 is a multiple of 4, so this stride covers the block exactly with no leftover samples.
    for (int n = 0; n < kBlock; n += 4) ap.Tick4(in.data() + n, out.data() + n);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
}

BENCHMARK(BM_AllpassTick);
BENCHMARK(BM_AllpassTick4);

}  // namespace
