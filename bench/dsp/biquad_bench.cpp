/*
 * Times a biquad in three ways over 512 noise samples. The first is a hand-written direct-form-I
 * loop that uses the designed coefficients, which serves as the reference. The second is Process
 * for two designs chosen by index. The third is ProcessRamped on a block where the coefficients
 * move from a stored earlier set to the current one.
 */
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "dsp/IIRFilterBiquad.h"

namespace {

constexpr int kBlock = 512;

std::vector<float> MakeInput() {
  std::vector<float> v(kBlock);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  for (float& s : v) s = dist(rng);
  return v;
}

// Baseline: the same direct-form-I recursion, one sample per iteration.
void BM_BiquadPlainLoop(benchmark::State& state) {
  auto in = MakeInput();
  std::vector<float> out(kBlock);
  ovra::IIRFilterBiquad f;
  f.Design(ovra::BiquadType::Peak, 4.0f, 1200.0f, 48000.0f, 1.0f, true);
  // The history lives outside the timed loop, so the recursion continues across iterations just as
  // the filter's own state does.
  float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  for (auto _ : state) {
    for (int n = 0; n < kBlock; ++n) {
      const float y = f.b0 * in[n] + f.b1 * x1 + f.b2 * x2 - f.a1 * y1 - f.a2 * y2;
      x2 = x1;
      x1 = in[n];
      y2 = y1;
      y1 = y;
      out[n] = y;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
}

void BM_BiquadProcess(benchmark::State& state) {
  auto in = MakeInput();
  std::vector<float> out(kBlock);
  ovra::IIRFilterBiquad f;
  // The benchmark argument picks the design through BiquadTypeFromIndex, and the registration
  // below supplies 1 and 6.
  f.Design(ovra::BiquadTypeFromIndex(static_cast<int32_t>(state.range(0))), 4.0f, 1200.0f, 48000.0f, 1.0f, true);
  float* pi = in.data();
  float* po = out.data();
  for (auto _ : state) {
    f.Process(pi, po, kBlock);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
}

// Every block glides: the previous set is restored before each call.
void BM_BiquadProcessRamped(benchmark::State& state) {
  auto in = MakeInput();
  std::vector<float> out(kBlock);
  ovra::IIRFilterBiquad f;
  f.Design(ovra::BiquadType::Peak, 4.0f, 1200.0f, 48000.0f, 1.0f, true);
  // The first design is captured here, before the second Design call overwrites b0 to a2, so that
  // it can serve as the starting point of each glide.
  const float p[5] = {f.b0, f.b1, f.b2, f.a1, f.a2};
  f.Design(ovra::BiquadType::Peak, -3.0f, 900.0f, 48000.0f, 0.8f, false);
  for (auto _ : state) {
    // The restored fields must follow the capture order: b0, b1, b2, a1, a2.
    f.prevB0 = p[0];
    f.prevB1 = p[1];
    f.prevB2 = p[2];
    f.prevA1 = p[3];
    f.prevA2 = p[4];
    // settled is cleared as well, so each timed call starts from the restored set instead of
    // whatever state the previous call left.
    f.settled = false;
    f.ProcessRamped(in.data(), out.data(), kBlock);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
}

BENCHMARK(BM_BiquadPlainLoop);
BENCHMARK(BM_BiquadProcess)->Arg(1)->Arg(6);  // low-pass form, general form
BENCHMARK(BM_BiquadProcessRamped);

}  // namespace
