/*
 * Compares LinearConvolution::Process with ConvolveReference on identical random signal and kernel
 * data for kernels of 13, 16, 26, 51 and 64 taps. Each iteration convolves one 512-sample block.
 */
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "dsp/LinearConvolution.h"

namespace {

constexpr int kBlock = 512;

struct Input {
  std::vector<float> signal, kernel, out;
  // out holds the full linear convolution, kBlock + taps − 1 samples. With 16 taps, for example,
  // that is 527.
  explicit Input(int taps) : signal(kBlock), kernel(static_cast<size_t>(taps)), out(kBlock + taps - 1) {
    // The fixed seed gives both benchmarks the same signal and kernel for a given tap count.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (float& s : signal) s = dist(rng);
    for (float& k : kernel) k = dist(rng);
  }
};

// Ours: the four-lane direct form, one 512-sample block per iteration.
void BM_ConvolutionFourLane(benchmark::State& state) {
  const int taps = static_cast<int>(state.range(0));
  Input in(taps);
  ovra::LinearConvolution conv;
  // Prepare receives the block size and tap count before any Process call, and it runs outside the
  // timed loop.
  conv.Prepare(kBlock, taps);
  for (auto _ : state) {
    conv.Process(in.signal.data(), kBlock, in.kernel.data(), taps, in.out.data());
    benchmark::DoNotOptimize(in.out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
}

// Baseline: the plain reference loop.
void BM_ConvolutionPlain(benchmark::State& state) {
  const int taps = static_cast<int>(state.range(0));
  Input in(taps);
  for (auto _ : state) {
    ovra::ConvolveReference(in.signal.data(), kBlock, in.kernel.data(), taps, in.out.data());
    benchmark::DoNotOptimize(in.out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
}

BENCHMARK(BM_ConvolutionFourLane)->Arg(13)->Arg(16)->Arg(26)->Arg(51)->Arg(64);
BENCHMARK(BM_ConvolutionPlain)->Arg(13)->Arg(16)->Arg(26)->Arg(51)->Arg(64);

}  // namespace
