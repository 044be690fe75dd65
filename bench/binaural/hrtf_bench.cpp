// Binaural renderer costs: the nearest-direction search against a plain scan
// of the grid, and one 512-sample block of one ear, steady and during a
// cross-fade, against the bare 16-tap convolution the block is built on.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "binaural/HRTFIIR.h"
#include "binaural/HRTFSet.h"
#include "dsp/LinearConvolution.h"

namespace ovra {
namespace {

constexpr int kBlock = 512;

std::vector<Vec3> Directions(int n) {
  std::vector<Vec3> v(n);
  unsigned seed = 99u;
  auto uniform = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / static_cast<float>(1 << 24);
  };
  for (Vec3& d : v) d = SphericalToCartesian(3.14159265f * uniform(), 6.2831853f * uniform() - 3.14159265f);
  return v;
}

std::vector<float> Noise(int n) {
  std::vector<float> v(n);
  unsigned seed = 7u;
  for (float& s : v) {
    seed = seed * 1664525u + 1013904223u;
    s = static_cast<float>(static_cast<int>(seed >> 8) - (1 << 23)) / static_cast<float>(1 << 23);
  }
  return v;
}

void BM_FindNearest(benchmark::State& state) {
  HRTFSet set(kBlock, 48000, 0, 1.0f);
  const auto queries = Directions(1024);
  std::size_t q = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(set.FindNearest(queries[q]));
    q = (q + 1) & 1023;
  }
}
BENCHMARK(BM_FindNearest);

// Baseline: the nearest point by scanning all 10242 directions.
void BM_FindNearestScan(benchmark::State& state) {
  HRTFSet set(kBlock, 48000, 0, 1.0f);
  const auto queries = Directions(1024);
  std::size_t q = 0;
  for (auto _ : state) {
    const Vec3 v = queries[q];
    int best = 0;
    float bestDistance = 1e30f;
    for (int i = 0; i < set.directionCount; ++i) {
      const Vec3& p = set.Point(i);
      const float d = (p.x - v.x) * (p.x - v.x) + (p.y - v.y) * (p.y - v.y) + (p.z - v.z) * (p.z - v.z);
      if (d < bestDistance) {
        bestDistance = d;
        best = i;
      }
    }
    benchmark::DoNotOptimize(best);
    q = (q + 1) & 1023;
  }
}
BENCHMARK(BM_FindNearestScan);

void BM_ProcessSteady(benchmark::State& state) {
  HRTFSet set(kBlock, 48000, 0, 1.0f);
  HRTFIIR filter(set, SphericalToCartesian(1.2f, 0.9f), kBlock, 0, 1.0f);
  std::vector<float> in = Noise(kBlock), out(kBlock);
  float* pi = in.data();
  float* po = out.data();
  for (auto _ : state) {
    filter.Process(pi, po, kBlock);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_ProcessSteady);

// Every block moves the source between two directions: a search, a delay
// glide and two convolutions per block.
void BM_ProcessCrossFade(benchmark::State& state) {
  HRTFSet set(kBlock, 48000, 0, 1.0f);
  const Vec3 a = SphericalToCartesian(1.2f, 0.9f), b = SphericalToCartesian(1.2f, -0.9f);
  HRTFIIR filter(set, a, kBlock, 0, 1.0f);
  std::vector<float> in = Noise(kBlock), out(kBlock);
  float* pi = in.data();
  float* po = out.data();
  bool toB = true;
  for (auto _ : state) {
    filter.SetDirection(toB ? b : a);
    toB = !toB;
    filter.Process(pi, po, kBlock);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_ProcessCrossFade);

// Baseline: one bare 16-tap convolution of a 512-sample block.
void BM_Convolution16(benchmark::State& state) {
  HRTFSet set(kBlock, 48000, 0, 1.0f);
  LinearConvolution convolution;
  convolution.Prepare(kBlock, 16);
  std::vector<float> in = Noise(kBlock), out(kBlock + 15);
  const float* kernel = set.Far(0).Record(100);
  for (auto _ : state) {
    convolution.Process(in.data(), kBlock, kernel, 16, out.data());
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_Convolution16);

}  // namespace
}  // namespace ovra
