// Cost of the instance's own part of every host call (float conversion,
// re-buffering, gain, dry/wet, meters) against a plain copy of the same
// frames. The processing chain is left out so only the framework is timed.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "plugin/Ovra.h"

namespace {

constexpr int kBlock = 512;

std::vector<float> Signal(int n, double frequency) {
  std::vector<float> s(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) s[static_cast<size_t>(i)] = static_cast<float>(0.5 * std::sin(frequency * i));
  return s;
}

void PlainCopy(benchmark::State& state) {
  const std::vector<float> inL = Signal(kBlock, 0.01), inR = Signal(kBlock, 0.013);
  std::vector<float> outL(kBlock), outR(kBlock);
  for (auto _ : state) {
    std::copy(inL.begin(), inL.end(), outL.begin());
    std::copy(inR.begin(), inR.end(), outR.begin());
    benchmark::DoNotOptimize(outL.data());
    benchmark::DoNotOptimize(outR.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
}

// range(0): the host's block size; the instance's block stays 512.
void OvraCallback(benchmark::State& state) {
  const int hostBlock = static_cast<int>(state.range(0));
  ovra::Ovra plugin;
  plugin.SetWetChain(nullptr);
  plugin.HostSetParameter(ovra::kMixPercent, 0.7);  // dry/wet cross-fade active
  std::vector<float> inL = Signal(hostBlock, 0.01), inR = Signal(hostBlock, 0.013);
  std::vector<float> outL(static_cast<size_t>(hostBlock)), outR(static_cast<size_t>(hostBlock));
  float* in[2] = {inL.data(), inR.data()};
  float* out[2] = {outL.data(), outR.data()};
  for (auto _ : state) {
    plugin.HostProcessFloat(in, out, hostBlock);
    benchmark::DoNotOptimize(outL.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * hostBlock);
}

BENCHMARK(PlainCopy);
BENCHMARK(OvraCallback)->Arg(512)->Arg(384);

}  // namespace
