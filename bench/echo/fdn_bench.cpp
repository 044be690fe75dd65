// Cost of the echo network per sample at 48 kHz with the plug-in's default
// settings, one-sample reference loop against the four-sample SSE loop, and
// the network's memory.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "echo/FDNOvra.h"
#include "echo/SettingConversions.h"

namespace ovra {
namespace {

constexpr int kSampleRate = 48000;
constexpr int kBlock = 512;

// The default parameter values: every echo source linked to the master
// source's character settings, with its own default delay.
std::unique_ptr<FDNOvra> MakeDefaultNetwork(const std::array<int, 8>& delayMs,
                                            ModulationSettings moving = ModulationFromParameters(0.05f, 0.0f, 0.0f)) {
  std::array<int32_t, 8> delays{};
  std::array<float, 8> shelfA{}, shelfB{};
  std::array<ModulationSettings, 8> modulation{};
  std::array<DynamicsSettings, 8> dynamics{};
  std::array<FilterSettings, 8> filters{};
  std::array<AllpassGains, 8> gains{};
  for (int i = 0; i < 8; ++i) {
    delays[i] = SourceDelaySamples(0, 120.0, delayMs[i], kSampleRate);
    const ShelfCoefficients shelf = FeedbackShelf(75.0f, 60.0f, delays[i], kSampleRate);
    shelfA[i] = shelf.a;
    shelfB[i] = shelf.b;
    modulation[i] = moving;
    dynamics[i] = DynamicsFromParameters(10, 0.0, 0.0);
    filters[i].lowCutHz = CutoffFromKilohertz(0.02, kSampleRate);
    filters[i].highCutHz = CutoffFromKilohertz(16.0, kSampleRate);
    filters[i].resonantHz = CutoffFromKilohertz(2.0, kSampleRate);
    filters[i].resonantQ = ResonanceQFromAmount(0.0);
    gains[i] = AllpassGainsFromParameters(0.0, 0.0);
  }
  return std::make_unique<FDNOvra>(delays, shelfA, shelfB, kBlock, kSampleRate, SwirlAngleFromPercent(0.0f), modulation,
                                   dynamics, filters, gains);
}

// Sources 1 ... 8 at their default delays (sources 1 and 8 sound, at 125 ms
// and 250 ms).
const std::array<int, 8> kDefaultDelays = {125, 37, 59, 79, 101, 109, 127, 250};

void ProcessDefault(benchmark::State& state, EchoProcessingPath path, bool modulated = false, bool avx = true) {
  auto network = modulated ? MakeDefaultNetwork(kDefaultDelays, ModulationFromParameters(1.5f, 0.5f, 0.5f))
                           : MakeDefaultNetwork(kDefaultDelays);
  network->SetProcessingPath(path);
  network->UseAvxEncoding(avx);
  std::vector<float> left(kBlock), right(kBlock), out(kBlock);
  uint32_t seed = 1;
  for (int n = 0; n < kBlock; ++n) {
    seed = seed * 1664525u + 1013904223u;
    left[n] = static_cast<float>(static_cast<int32_t>(seed)) * (0.5f / 2147483648.0f);
    seed = seed * 1664525u + 1013904223u;
    right[n] = static_cast<float>(static_cast<int32_t>(seed)) * (0.5f / 2147483648.0f);
  }
  // Fill the echo lines so the loop runs on live signal.
  for (int b = 0; b < 48; ++b) network->ProcessStereo(left.data(), right.data(), out.data(), kBlock);
  for (auto _ : state) {
    network->ProcessStereo(left.data(), right.data(), out.data(), kBlock);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
  // Seconds of CPU per sample (printed with an SI prefix, e.g. 300n).
  state.counters["s_per_sample"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlock,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_EchoOneSample(benchmark::State& state) { ProcessDefault(state, EchoProcessingPath::OneSample); }
void BM_EchoFourSample(benchmark::State& state) { ProcessDefault(state, EchoProcessingPath::FourSample); }
BENCHMARK(BM_EchoOneSample);
BENCHMARK(BM_EchoFourSample);

// Every source modulated and pitch-shifted (the moving tap readers), in the
// AVX build of the loop where the processor has it and in the plain one.
void BM_EchoFourSampleModulated(benchmark::State& state) {
  ProcessDefault(state, EchoProcessingPath::FourSample, true, true);
}
void BM_EchoFourSampleModulatedPlain(benchmark::State& state) {
  ProcessDefault(state, EchoProcessingPath::FourSample, true, false);
}
BENCHMARK(BM_EchoFourSampleModulated);
BENCHMARK(BM_EchoFourSampleModulatedPlain);

// Construction of the network, with the bytes it holds (the shared sine and
// cosine tables, 256 KiB once per process, not included).
void Memory(benchmark::State& state, const std::array<int, 8>& delayMs) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto network = MakeDefaultNetwork(delayMs);
    bytes = network->MemoryBytes();
    benchmark::DoNotOptimize(network.get());
  }
  state.counters["KiB"] = static_cast<double>(bytes) / 1024.0;
}

void BM_EchoMemoryDefaultDelays(benchmark::State& state) { Memory(state, kDefaultDelays); }
void BM_EchoMemoryAll1000ms(benchmark::State& state) {
  Memory(state, {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000});
}
BENCHMARK(BM_EchoMemoryDefaultDelays);
BENCHMARK(BM_EchoMemoryAll1000ms);

}  // namespace
}  // namespace ovra
