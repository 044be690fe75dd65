#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "dsp/OverdriveStage.h"

namespace {

constexpr int kBlock = 512;

// One stage at L = range(0) with the resonant low-pass distance filter and
// the "Warm" curve active, settings held; cost per host-rate sample. The
// input block is made once and restored each iteration (the stage works in
// place).
void BM_OverdriveStage(benchmark::State& state) {
  const int factor = static_cast<int>(state.range(0));
  std::vector<float> input(kBlock);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
  for (float& s : input) s = dist(rng);
  std::vector<float> buffer = input;
  ovra::OverdriveStage stage(48000, factor, kBlock);
  for (auto _ : state) {
    std::copy(input.begin(), input.end(), buffer.begin());
    stage.Process(buffer.data(), 25.0f, 0.5f, ovra::OverdriveStage::kWarm, ovra::OverdriveStage::kResonantLow, kBlock);
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
}

BENCHMARK(BM_OverdriveStage)->DenseRange(1, 4);

}  // namespace
