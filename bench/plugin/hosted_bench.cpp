// The plug-in module as a host runs it, side by side with other VST 2.4
// modules, in one interleaved run: every contestant is measured in turn,
// round after round, so that they all see the same machine load. Each
// scenario (module, setting, block size, 48 kHz) reports
//   realtime      seconds of audio per second of processing, calls back to back
//                 (median over the rounds);
// (all processing times are CPU time of the calling thread)
//   paced_*       time per call when the host calls once per block period (as a
//                 live host does, with the caches going cold between calls):
//                 mean, median, 90th and 99th percentile, in microseconds, over
//                 all rounds;
//   paced_rtf     the block period over the mean paced call;
// and, for the plug-in's own module, "program" scenarios at each block size:
//   program_us_*      a program change and the process call that follows
//                     it, less a plain call;
//   first_block_us_*  the process call right after a program change alone
//                     (a change may be applied at the start of that block),
//   plain_block_us_*  the plain call before it, and first_over_plain the
//                     ratio of their medians.
// Peers are asked for two inputs and two outputs (effSetSpeakerArrangement);
// the channels they run with are reported. After the benchmarks, a table of
// real-time ratios: each setting of each plug-in build against each peer's
// default, from the same interleaved run.
//
// Contestants: the module of this build; OVRA_BENCH_BASELINE=<path> adds
// another build of the plug-in (for example one of an earlier commit);
// OVRA_BENCH_PEERS="<name>=<path>;…" adds other modules, run with their own
// default settings. Modules that are not installed are left out.
// OVRA_BENCH_ROUNDS sets the number of rounds (default 5); OVRA_BENCH_ONLY=<text>
// keeps only the scenarios whose name contains the text (for profiling one).

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "plugin/Ovra.h"
#include "plugin/Parameters.h"
#include "VstHost.h"

namespace ovra {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSampleRate = 48000;

// Processing is timed in CPU time of the calling thread, so that other
// work on a shared machine does not count; the pacing uses the wall clock.
double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// Normalised values of the heavy setting, taken from an instance of the
// plug-in itself: all nine sources sounding, oversampling x4, full swirl,
// modulation, pitch shift and (with force) some force on every source.
std::vector<std::pair<int, float>> HeavyParameters(bool force) {
  Ovra local;
  std::vector<std::pair<int, float>> values;
  auto set = [&](int index, double plain) {
    values.emplace_back(index, static_cast<float>(local.GetParam(index)->ToNormalized(plain)));
  };
  for (int s = 0; s < kNumSources; ++s) set(SourceParamIndex(s, kSourceMute), 0.0);
  set(kOversampleFactor, 0.0);  // "OS4"
  set(kSwirlPercent, 100.0);
  set(SourceParamIndex(0, kSourceModulationRate), 1.5);
  set(SourceParamIndex(0, kSourceModulationDepth), 0.5);
  set(SourceParamIndex(0, kSourceModulationPitchShift), 0.5);
  if (force) {
    for (int s = 0; s < kNumSources; ++s) set(SourceParamIndex(s, kSourceForceOverdrive), 0.3);
  }
  return values;
}

struct Scenario {
  std::string name;
  std::unique_ptr<VstHost> host;
  int block = 512;
  bool programChanges = false;  // times program changes instead of audio
  std::vector<std::vector<float>> in, out;
  std::vector<float*> inPtr, outPtr;
  int position = 0;
  std::vector<float> source;  // one second of noise
  // Results.
  std::vector<double> backToBackRtf;  // per round
  std::vector<double> pacedCalls;     // seconds, every paced call
  std::vector<double> programCosts;   // seconds, every program change
  std::vector<double> firstBlocks;    // seconds, the call after every program change
  std::vector<double> plainBlocks;    // seconds, the plain call before it

  void Call() {
    const int channels = static_cast<int>(in.size());
    for (int c = 0; c < channels; ++c) {
      std::copy(source.begin() + position, source.begin() + position + block, in[static_cast<size_t>(c)].begin());
    }
    host->ProcessFloat(inPtr.data(), outPtr.data(), block);
    position += block;
    if (position + block > kSampleRate) position = 0;
  }
};

std::unique_ptr<Scenario> MakeScenario(const std::string& name, const std::string& path, int block,
                                       const std::vector<std::pair<int, float>>& parameters, int program = -1,
                                       bool stereo = false) {
  auto s = std::make_unique<Scenario>();
  s->name = name;
  s->block = block;
  s->host = std::make_unique<VstHost>(path);
  VstHost& h = *s->host;
  h.Open();
  h.SetSampleRate(kSampleRate);
  h.SetBlockSize(block);
  if (stereo) h.SetChannels(2, 2);  // a module that cannot keeps its own layout
  if (program >= 0) h.Dispatch(vst::effSetProgram, 0, program);
  for (const auto& [index, value] : parameters) h.SetParameter(index, value);
  h.Resume();
  const int inputs = std::max(h.Effect().numInputs, 1);
  const int outputs = std::max(h.Effect().numOutputs, 1);
  s->in.assign(static_cast<size_t>(inputs), std::vector<float>(static_cast<size_t>(block)));
  s->out.assign(static_cast<size_t>(outputs), std::vector<float>(static_cast<size_t>(block)));
  for (auto& v : s->in) s->inPtr.push_back(v.data());
  for (auto& v : s->out) s->outPtr.push_back(v.data());
  s->source.resize(kSampleRate);
  unsigned x = 1;
  for (float& v : s->source) {
    x = x * 1664525u + 1013904223u;
    v = 0.25f * (static_cast<float>(x >> 8) / 8388608.0f - 1.0f);
  }
  for (int i = 0; i < kSampleRate / block; ++i) s->Call();  // a second to fill the echoes
  return s;
}

void BackToBack(Scenario& s, double seconds) {
  int calls = 0;
  const double start = CpuSeconds();
  double elapsed = 0.0;
  do {
    for (int i = 0; i < 8; ++i) s.Call();
    calls += 8;
    elapsed = CpuSeconds() - start;
  } while (elapsed < seconds);
  s.backToBackRtf.push_back(static_cast<double>(calls) * s.block / kSampleRate / elapsed);
}

void Paced(Scenario& s, double seconds) {
  const auto period = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(static_cast<double>(s.block) / kSampleRate));
  const int calls = std::max(1, static_cast<int>(seconds * kSampleRate / s.block));
  Clock::time_point next = Clock::now() + period;
  for (int i = 0; i < calls; ++i) {
    std::this_thread::sleep_until(next);
    const double t0 = CpuSeconds();
    s.Call();
    s.pacedCalls.push_back(CpuSeconds() - t0);
    next += period;
    const Clock::time_point now = Clock::now();
    if (next < now) next = now + period;
  }
}

// A program change, then the call that follows it (a change may be applied
// at the start of the next block), between "Default" and a second program,
// less the plain call before it.
void ProgramChanges(Scenario& s, int changes, int other) {
  for (int i = 0; i < changes; ++i) {
    s.Call();
    const double t0 = CpuSeconds();
    s.Call();
    const double t1 = CpuSeconds();
    s.host->Dispatch(vst::effSetProgram, 0, i % 2 == 0 ? other : 0);
    const double t1b = CpuSeconds();
    s.Call();
    const double t2 = CpuSeconds();
    s.programCosts.push_back((t2 - t1) - (t1 - t0));
    s.firstBlocks.push_back(t2 - t1b);
    s.plainBlocks.push_back(t1 - t0);
  }
}

double Percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))];
}

double Mean(const std::vector<double>& v) {
  return v.empty() ? 0.0 : std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

void Report(benchmark::State& state, const Scenario& s) {
  for (auto _ : state) state.SetIterationTime(s.programChanges ? Percentile(s.programCosts, 0.5) : Mean(s.pacedCalls));
  if (s.programChanges) {
    state.counters["program_us_p50"] = Percentile(s.programCosts, 0.5) * 1e6;
    state.counters["program_us_p90"] = Percentile(s.programCosts, 0.9) * 1e6;
    state.counters["first_block_us_p50"] = Percentile(s.firstBlocks, 0.5) * 1e6;
    state.counters["first_block_us_max"] = Percentile(s.firstBlocks, 1.0) * 1e6;
    state.counters["plain_block_us_p50"] = Percentile(s.plainBlocks, 0.5) * 1e6;
    state.counters["first_over_plain"] = Percentile(s.firstBlocks, 0.5) / Percentile(s.plainBlocks, 0.5);
    return;
  }
  state.counters["channels_in"] = static_cast<double>(s.in.size());
  state.counters["channels_out"] = static_cast<double>(s.out.size());
  const double period = static_cast<double>(s.block) / kSampleRate;
  state.counters["realtime"] = Percentile(s.backToBackRtf, 0.5);
  state.counters["paced_us_mean"] = Mean(s.pacedCalls) * 1e6;
  state.counters["paced_us_p50"] = Percentile(s.pacedCalls, 0.5) * 1e6;
  state.counters["paced_us_p90"] = Percentile(s.pacedCalls, 0.9) * 1e6;
  state.counters["paced_us_p99"] = Percentile(s.pacedCalls, 0.99) * 1e6;
  state.counters["paced_rtf"] = period / Mean(s.pacedCalls);
}

// "name=path;name=path"
std::vector<std::pair<std::string, std::string>> ParseModules(const char* text) {
  std::vector<std::pair<std::string, std::string>> modules;
  if (text == nullptr) return modules;
  std::string rest = text;
  while (!rest.empty()) {
    const size_t end = rest.find(';');
    const std::string item = rest.substr(0, end);
    const size_t eq = item.find('=');
    if (eq != std::string::npos) modules.emplace_back(item.substr(0, eq), item.substr(eq + 1));
    rest = end == std::string::npos ? "" : rest.substr(end + 1);
  }
  return modules;
}

}  // namespace
}  // namespace ovra

int main(int argc, char** argv) {
  using namespace ovra;
  benchmark::Initialize(&argc, argv);

  std::vector<std::pair<std::string, std::string>> plugins = {{"Ovra", OVRA_MODULE_PATH}};
  if (const char* baseline = std::getenv("OVRA_BENCH_BASELINE")) plugins.emplace_back("OvraBaseline", baseline);
  const auto peers = ParseModules(std::getenv("OVRA_BENCH_PEERS"));
  const int rounds = std::getenv("OVRA_BENCH_ROUNDS") ? std::atoi(std::getenv("OVRA_BENCH_ROUNDS")) : 5;
  const int otherProgram = 1;

  std::vector<std::unique_ptr<Scenario>> scenarios;
  const auto heavy = HeavyParameters(true);
  const auto heavyNoForce = HeavyParameters(false);
  for (const int block : {512, 64}) {
    const std::string suffix = "/block:" + std::to_string(block);
    for (const auto& [name, path] : plugins) {
      if (!Exists(path)) continue;
      scenarios.push_back(MakeScenario(name + "/Default" + suffix, path, block, {}, 0));
      scenarios.push_back(MakeScenario(name + "/Heavy" + suffix, path, block, heavy, 0));
      scenarios.push_back(MakeScenario(name + "/HeavyNoForce" + suffix, path, block, heavyNoForce, 0));
    }
    for (const auto& [name, path] : peers) {
      if (!Exists(path)) continue;
      try {
        scenarios.push_back(MakeScenario(name + "/Default" + suffix, path, block, {}, -1, true));
      } catch (const VstHostError&) {
        // A module that does not load is left out like a missing one.
      }
    }
  }
  for (const int block : {512, 64}) {
    for (const auto& [name, path] : plugins) {
      if (!Exists(path)) continue;
      auto s = MakeScenario(name + "/ProgramChange/block:" + std::to_string(block), path, block, {}, 0);
      s->programChanges = true;
      scenarios.push_back(std::move(s));
    }
  }

  if (const char* only = std::getenv("OVRA_BENCH_ONLY")) {
    std::erase_if(scenarios,
                  [&](const std::unique_ptr<Scenario>& s) { return s->name.find(only) == std::string::npos; });
  }

  for (int round = 0; round < rounds; ++round) {
    for (auto& s : scenarios) {
      if (s->programChanges) {
        ProgramChanges(*s, 20, otherProgram);
      } else {
        BackToBack(*s, 0.3);
        Paced(*s, 0.5);
      }
    }
  }

  for (auto& s : scenarios) {
    const Scenario* scenario = s.get();
    benchmark::RegisterBenchmark(scenario->name.c_str(),
                                 [scenario](benchmark::State& state) { Report(state, *scenario); })
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  // Real-time ratios against each peer's default, block by block.
  auto find = [&](const std::string& name) -> const Scenario* {
    for (const auto& s : scenarios) {
      if (s->name == name) return s.get();
    }
    return nullptr;
  };
  std::printf("\nreal-time ratio (median back-to-back RTF of the row / the peer's)\n");
  for (const int block : {512, 64}) {
    const std::string suffix = "/block:" + std::to_string(block);
    for (const auto& [name, path] : plugins) {
      for (const char* setting : {"/Default", "/Heavy", "/HeavyNoForce"}) {
        const Scenario* ours = find(name + setting + suffix);
        if (!ours) continue;
        const double rtf = Percentile(ours->backToBackRtf, 0.5);
        std::printf("%-36s rtf %8.1f", (name + setting + suffix).c_str(), rtf);
        for (const auto& [peer, peerPath] : peers) {
          const Scenario* theirs = find(peer + "/Default" + suffix);
          if (theirs) std::printf("  vs %s %.2fx", peer.c_str(), rtf / Percentile(theirs->backToBackRtf, 0.5));
        }
        std::printf("\n");
      }
    }
  }
  return 0;
}
