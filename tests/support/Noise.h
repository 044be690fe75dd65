#pragma once
// Reproducible noise for test signals.
#include <random>
#include <vector>

namespace ovra::test {

// n samples in [-1, 1) from a linear congruential generator (24-bit steps):
// the same sequence on every system and compiler.
inline std::vector<float> Noise(int n, unsigned seed = 1) {
  std::vector<float> v(static_cast<size_t>(n));
  for (float& s : v) {
    seed = seed * 1664525u + 1013904223u;
    s = static_cast<float>(static_cast<int>(seed >> 8) - (1 << 23)) / static_cast<float>(1 << 23);
  }
  return v;
}

// n samples uniform in [-amplitude, amplitude] from std::mt19937.
inline std::vector<float> UniformNoise(int n, unsigned seed, float amplitude = 1.0f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-amplitude, amplitude);
  std::vector<float> v(static_cast<size_t>(n));
  for (float& s : v) s = dist(rng);
  return v;
}

// n double samples in [-amplitude, amplitude) from the same generator as
// Noise, its seed scrambled first.
inline std::vector<double> ScaledNoise(int n, double amplitude, unsigned seed = 1) {
  std::vector<double> v(static_cast<size_t>(n));
  unsigned x = seed * 2654435761u + 12345u;
  for (double& s : v) {
    x = x * 1664525u + 1013904223u;
    s = amplitude * (static_cast<double>(x >> 8) / 8388608.0 - 1.0);
  }
  return v;
}

// n double samples of bursts of noise at half scale, 3000 frames on and
// 6000 off, from the same generator as Noise: input whose echoes ring out
// between the bursts.
inline std::vector<double> BurstNoise(int n, unsigned seed) {
  std::vector<double> x(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const double noise = static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
    x[static_cast<size_t>(i)] = (i % 9000) < 3000 ? 0.5 * noise : 0.0;
  }
  return x;
}

}  // namespace ovra::test
