// The whole plug-in through its process call, as a host drives it: "Default"
// and a heavy setting (all nine sources sounding, oversampling x4, full
// swirl, modulation and pitch shift), at 44.1, 48 and 96 kHz with host blocks
// of 512 and 64 frames. The "realtime" counter is seconds of audio rendered
// per second of processing (the real-time factor).

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "plugin/Ovra.h"
#include "plugin/Parameters.h"

namespace ovra {
namespace {

void SetPlain(Ovra& ovra, int index, double plain) {
  ovra.HostSetParameter(index, ovra.GetParam(index)->ToNormalized(plain));
}

void Heavy(Ovra& ovra) {
  for (int s = 0; s < kNumSources; ++s) SetPlain(ovra, SourceParamIndex(s, kSourceMute), 0.0);
  SetPlain(ovra, kOversampleFactor, 0.0);  // "OS4"
  SetPlain(ovra, kSwirlPercent, 100.0);
  // The master's character reaches every (linked) echo source.
  SetPlain(ovra, SourceParamIndex(0, kSourceModulationRate), 1.5);
  SetPlain(ovra, SourceParamIndex(0, kSourceModulationDepth), 0.5);
  SetPlain(ovra, SourceParamIndex(0, kSourceModulationPitchShift), 0.5);
  for (int s = 0; s < kNumSources; ++s) SetPlain(ovra, SourceParamIndex(s, kSourceForceOverdrive), 0.3);
}

void ProcessCall(benchmark::State& state, bool heavy) {
  const int sampleRate = static_cast<int>(state.range(0));
  const int block = static_cast<int>(state.range(1));
  auto ovra = std::make_unique<Ovra>();
  ovra->HostSetSampleRate(sampleRate);
  ovra->HostSetBlockSize(block);
  ovra->HostSetProgram(0);  // "Default"
  if (heavy) Heavy(*ovra);
  ovra->HostSetActive(true);

  // One second of noise, made once; the host feeds it block by block.
  std::vector<float> inL(sampleRate), inR(sampleRate), outL(block), outR(block);
  unsigned x = 1;
  for (int i = 0; i < sampleRate; ++i) {
    x = x * 1664525u + 1013904223u;
    inL[i] = 0.25f * (static_cast<float>(x >> 8) / 8388608.0f - 1.0f);
    x = x * 1664525u + 1013904223u;
    inR[i] = 0.25f * (static_cast<float>(x >> 8) / 8388608.0f - 1.0f);
  }
  int pos = 0;
  auto oneCall = [&] {
    float* in[2] = {inL.data() + pos, inR.data() + pos};
    float* out[2] = {outL.data(), outR.data()};
    ovra->HostProcessFloat(in, out, block);
    pos += block;
    if (pos + block > sampleRate) pos = 0;
  };
  for (int i = 0; i < sampleRate / block; ++i) oneCall();  // a second to fill the echoes
  for (auto _ : state) {
    oneCall();
    benchmark::DoNotOptimize(outL.data());
    benchmark::ClobberMemory();
  }
  state.counters["realtime"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * block / sampleRate, benchmark::Counter::kIsRate);
}

void Default(benchmark::State& state) { ProcessCall(state, false); }
void HeavySetting(benchmark::State& state) { ProcessCall(state, true); }

void Arguments(benchmark::internal::Benchmark* b) {
  b->ArgNames({"rate", "block"});
  for (const int rate : {44100, 48000, 96000}) {
    for (const int block : {512, 64}) b->Args({rate, block});
  }
  b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(Default)->Apply(Arguments);
BENCHMARK(HeavySetting)->Apply(Arguments);

}  // namespace
}  // namespace ovra
