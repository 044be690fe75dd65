// Real-time harness: how long the audio callback takes while a host-like
// thread automates parameters, the oversampling factor and the program.
//
// Loads the built module through its entry point, as a host does. The audio
// thread (real-time priority when the system allows it) calls process once
// per block period (256 frames at 48 kHz unless --block says otherwise);
// another thread sets four parameters every millisecond, "Oversample
// Factor" every 10 ms and the program every 100 ms. Prints the distribution
// of the call durations and
// how many took over half and over the whole block period.
//
//   plugin_realtime_harness [--seconds S] [--block N] [--quiet-host] [--list] [module.so]
//
// --quiet-host runs the same audio without any automation, for comparison;
// --list prints every call over half the block period (its time from the
// start and its duration).
// A benchmark, not a test: the figures depend on the machine and its load.

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "VstHost.h"
#include "formats/vst2/VstAbi.h"
#include "plugin/Parameters.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kRate = 48000.0;

bool TryRealtime(int priority) {
  sched_param param{};
  param.sched_priority = priority;
  return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

double Percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0.0;
  const size_t at = std::min(sorted.size() - 1, static_cast<size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5));
  return sorted[at];
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 60.0;
  bool automate = true;
  bool list = false;
  int block = 256;
  std::string module = OVRA_MODULE_PATH;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (std::strcmp(argv[i], "--block") == 0 && i + 1 < argc) {
      block = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--list") == 0) {
      list = true;
    } else if (std::strcmp(argv[i], "--quiet-host") == 0) {
      automate = false;
    } else {
      module = argv[i];
    }
  }

  ovra::VstHost host(module);
  host.Open();
  host.SetSampleRate(kRate);
  host.SetBlockSize(block);
  host.SetTempo(120.0);
  host.Resume();

  const auto period = std::chrono::duration<double>(block / kRate);
  const double periodUs = 1e6 * block / kRate;
  const long calls = static_cast<long>(seconds * kRate / block);
  std::vector<double> durations;
  durations.reserve(static_cast<size_t>(calls));
  std::atomic<bool> done{false};
  std::atomic<bool> realtime{false};

  std::thread automation;
  if (automate) {
    automation = std::thread([&] {
      using ovra::SourceParamIndex;
      const int params[4] = {SourceParamIndex(1, ovra::kSourceDelay), ovra::kMixPercent,
                             SourceParamIndex(0, ovra::kSourceAzimuth),
                             SourceParamIndex(2, ovra::kSourceFeedbackStrength)};
      const int programs[] = {0, 3, 24, 45, 65, 75, 85};
      auto next = Clock::now();
      long tick = 0;
      while (!done.load(std::memory_order_relaxed)) {
        // A slow sweep per parameter, as a drawn automation lane sends it.
        for (int k = 0; k < 4; ++k) {
          const double phase = static_cast<double>((tick + 250 * k) % 2000) / 2000.0;
          const double x = phase < 0.5 ? 2.0 * phase : 2.0 - 2.0 * phase;
          host.SetParameter(params[k], static_cast<float>(0.05 + 0.9 * x));
        }
        if (tick % 10 == 0) host.SetParameter(ovra::kOversampleFactor, (tick / 10) % 2 ? 1.0f / 7.0f : 0.0f);
        if (tick % 100 == 0) host.Dispatch(ovra::vst::effSetProgram, 0, programs[(tick / 100) % 7]);
        ++tick;
        next += std::chrono::milliseconds(1);
        std::this_thread::sleep_until(next);
      }
    });
  }

  std::thread audio([&] {
    realtime = TryRealtime(80);
    std::vector<float> inL(block), inR(block), outL(block), outR(block);
    unsigned seed = 1;
    auto deadline = Clock::now();
    for (long c = 0; c < calls; ++c) {
      for (int i = 0; i < block; ++i) {
        seed = seed * 1664525u + 1013904223u;
        inL[static_cast<size_t>(i)] = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
        inR[static_cast<size_t>(i)] = -inL[static_cast<size_t>(i)];
      }
      float* in[2] = {inL.data(), inR.data()};
      float* out[2] = {outL.data(), outR.data()};
      const auto start = Clock::now();
      host.ProcessFloat(in, out, block);
      const auto end = Clock::now();
      durations.push_back(std::chrono::duration<double, std::micro>(end - start).count());
      deadline += std::chrono::duration_cast<Clock::duration>(period);
      // A late call does not make the next one wait: the schedule resumes from now.
      if (deadline < end) deadline = end;
      std::this_thread::sleep_until(deadline);
    }
  });
  audio.join();
  done = true;
  if (automation.joinable()) automation.join();

  std::vector<double> sorted = durations;
  std::sort(sorted.begin(), sorted.end());
  const auto overHalf = std::count_if(sorted.begin(), sorted.end(), [&](double d) { return d > 0.5 * periodUs; });
  const auto overWhole = std::count_if(sorted.begin(), sorted.end(), [&](double d) { return d > periodUs; });
  std::printf("module: %s\n", module.c_str());
  std::printf("audio thread: %s\n", realtime ? "SCHED_FIFO priority 80" : "normal priority (SCHED_FIFO not permitted)");
  std::printf("automation: %s\n",
              automate ? "4 parameters / 1 ms, Oversample Factor / 10 ms, program / 100 ms" : "none");
  std::printf("calls %zu, block period %.1f us\n", sorted.size(), periodUs);
  std::printf("p50 %.1f us, p99 %.1f us, p99.9 %.1f us, max %.1f us\n", Percentile(sorted, 0.5),
              Percentile(sorted, 0.99), Percentile(sorted, 0.999), sorted.empty() ? 0.0 : sorted.back());
  std::printf("over half the period: %ld, over the whole period: %ld\n", static_cast<long>(overHalf),
              static_cast<long>(overWhole));
  if (list) {
    for (size_t c = 0; c < durations.size(); ++c) {
      if (durations[c] > 0.5 * periodUs) {
        std::printf("  call %zu at %.3f s: %.1f us\n", c, static_cast<double>(c) * block / kRate, durations[c]);
      }
    }
  }
  host.Suspend();
  return 0;
}
