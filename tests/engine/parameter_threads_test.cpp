// Parameter changes from a second thread while the audio thread processes:
// the instance mutex keeps the engine consistent (CI runs this under
// ThreadSanitizer), and changes that glide stay free of clicks.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "plugin/Ovra.h"
#include "plugin/Parameters.h"

namespace ovra {
namespace {

constexpr int kBlock = 256;

struct Rendered {
  float largestStep = 0.0f;          // largest sample-to-sample change of either channel
  float largestBoundaryStep = 0.0f;  // the same, into the first sample of a block
  float peak = 0.0f;
  bool finite = true;
};

// Renders a 100 Hz sine through a resumed instance while `changes` runs on a
// second thread until the audio is done. With a counter, each block waits
// until the other thread has made another change (the audio loop would
// otherwise hold the mutex almost all the time, unlike a host's callbacks).
template <typename Changes>
Rendered RenderWhile(Ovra& ovra, int blocks, Changes&& changes, std::atomic<int>* counter = nullptr) {
  ovra.HostSetSampleRate(44100.0);
  ovra.HostSetBlockSize(kBlock);
  ovra.HostSetActive(true);
  std::atomic<bool> done{false};
  std::thread ui([&] { changes(done); });
  std::vector<double> inL(kBlock), inR(kBlock), outL(kBlock), outR(kBlock);
  Rendered result;
  double previousL = 0.0, previousR = 0.0;
  long t = 0;
  for (int b = 0; b < blocks; ++b) {
    for (int i = 0; i < kBlock; ++i, ++t)
      inL[i] = inR[i] = 0.25 * std::sin(2.0 * 3.141592653589793 * 100.0 * t / 44100.0);
    double* in[2] = {inL.data(), inR.data()};
    double* out[2] = {outL.data(), outR.data()};
    ovra.HostProcessDouble(in, out, kBlock);
    while (counter != nullptr && counter->load() <= b) std::this_thread::yield();
    if (b < 40) {  // the first echoes build up
      previousL = outL[kBlock - 1];
      previousR = outR[kBlock - 1];
      continue;
    }
    for (int i = 0; i < kBlock; ++i) {
      result.finite = result.finite && std::isfinite(outL[i]) && std::isfinite(outR[i]);
      const float step = static_cast<float>(std::max(std::fabs(outL[i] - previousL), std::fabs(outR[i] - previousR)));
      float& largest = i == 0 ? result.largestBoundaryStep : result.largestStep;
      largest = std::max(largest, step);
      result.peak = std::max(result.peak, static_cast<float>(std::max(std::fabs(outL[i]), std::fabs(outR[i]))));
      previousL = outL[i];
      previousR = outR[i];
    }
  }
  done = true;
  ui.join();
  return result;
}

// Sets `index` to a plain value through the host's normalised interface.
void SetPlain(Ovra& ovra, int index, double plain) {
  ovra.HostSetParameter(index, ovra.GetParam(index)->ToNormalized(plain));
}

// Positions, spreads and the listener rotation all glide over one block. A
// change lands between two blocks; had it jumped, the step into the first
// sample of the next block would stand out. It does not: the steps at block
// boundaries stay within those inside the blocks.
TEST(EngineThreads, GlidingChangesFromAnotherThreadStayClickFree) {
  Ovra still;
  const Rendered reference = RenderWhile(still, 160, [](std::atomic<bool>&) {});
  ASSERT_TRUE(reference.finite);
  ASSERT_GT(reference.peak, 0.05f);

  Ovra moving;
  std::atomic<int> changes{0};
  const Rendered rendered = RenderWhile(
      moving, 160,
      [&](std::atomic<bool>& done) {
        unsigned seed = 7;
        while (!done.load()) {
          ++changes;
          seed = seed * 1664525u + 1013904223u;
          const double x = static_cast<double>(seed >> 8) / 16777216.0;
          const int s = static_cast<int>(seed % kNumSources);
          switch ((seed >> 4) % 5) {
            case 0:
              SetPlain(moving, SourceParamIndex(s, kSourceAzimuth), -180.0 + 360.0 * x);
              break;
            case 1:
              SetPlain(moving, SourceParamIndex(s, kSourceElevation), -45.0 + 90.0 * x);
              break;
            case 2:
              SetPlain(moving, SourceParamIndex(s, kSourceSpread), -1.0 + 2.0 * x);
              break;
            case 3:
              SetPlain(moving, kYaw, -30.0 + 60.0 * x);
              break;
            default:
              SetPlain(moving, SourceParamIndex(s, kSourceDistance), 1.0 + x);
              break;
          }
          std::this_thread::yield();
        }
      },
      &changes);
  EXPECT_GE(changes.load(), 160);
  EXPECT_TRUE(rendered.finite);
  // The output is a few low sines, so its slope is much the same at every
  // sample; a jump would be ten times the allowance.
  EXPECT_LE(rendered.largestBoundaryStep, 1.5f * rendered.largestStep);
  EXPECT_LE(reference.largestBoundaryStep, 1.5f * reference.largestStep);
}

// Every kind of change, including those that rebuild overdrive stages, move
// delays and clear the network, from another thread: nothing breaks.
TEST(EngineThreads, AnyChangeFromAnotherThreadKeepsTheOutputBounded) {
  Ovra ovra;
  std::atomic<int> changes{0};
  const Rendered rendered = RenderWhile(
      ovra, 120,
      [&](std::atomic<bool>& done) {
        unsigned seed = 11;
        while (!done.load()) {
          ++changes;
          seed = seed * 1664525u + 1013904223u;
          const int index = 2 + static_cast<int>((seed >> 8) % (kNumParams - 2));  // all but mix and gain
          ovra.HostSetParameter(index, static_cast<double>(seed >> 9) / 8388608.0);
          std::this_thread::yield();
        }
      },
      &changes);
  EXPECT_GE(changes.load(), 120);
  EXPECT_TRUE(rendered.finite);
  EXPECT_LT(rendered.peak, 1e4f);
}

}  // namespace
}  // namespace ovra
