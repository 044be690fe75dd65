/*
 * Synthesizes 4 s of stereo at 44100 Hz: eight drum hits on the half-second beats, alternating a
 * low sine thump with a noise snap, plus six Karplus-Strong plucked notes starting a quarter
 * second after a beat. All noise comes from a linear congruential generator with a fixed seed, so
 * every call returns the same samples. Each sound is added into the zeroed buffers.
 */
#include "DemoPhrase.h"

#include <cmath>
#include <cstdint>

namespace ovra {

namespace {
constexpr double kPi = 3.14159265358979323846;
}  // namespace

StereoAudio DemoPhrase() {
  StereoAudio a;
  a.rate = 44100;
  const double sr = a.rate;
  const size_t frames = static_cast<size_t>(4.0 * sr);
  a.left.assign(frames, 0.0);
  a.right.assign(frames, 0.0);
  uint32_t seed = 0x1234567u;
  auto noise = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    // The top 24 bits divided by 2^23, minus 1, give a value in [-1, 1).
    return static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
  };
  const double beat = 0.5;  // seconds at 120 BPM
  for (int b = 0; b < 8; ++b) {
    const size_t start = static_cast<size_t>(b * beat * sr);
    const bool snap = b % 2 == 1;
    for (size_t i = 0; i < static_cast<size_t>(0.25 * sr) && start + i < frames; ++i) {
      const double t = static_cast<double>(i) / sr;
      // The snap decays with a 25 ms time constant and the 70 Hz thump with 80 ms; each hit lasts
      // 0.25 s.
      double v =
          snap ? 0.35 * noise() * std::exp(-t / 0.025) : 0.6 * std::sin(2.0 * kPi * 70.0 * t) * std::exp(-t / 0.08);
      a.left[start + i] += v * (snap ? 0.8 : 1.0);
      a.right[start + i] += v;
    }
  }
  const double notes[] = {220.0, 261.63, 329.63, 392.0, 329.63, 261.63};
  for (int n = 0; n < 6; ++n) {
    const size_t start = static_cast<size_t>((0.25 + n * 0.5) * sr);
    // The string's length in samples is rounded: 220 Hz gives 44100 / 220 = 200.45, so 200.
    const int period = static_cast<int>(sr / notes[n] + 0.5);
    std::vector<double> string(static_cast<size_t>(period));
    for (double& s : string) s = noise() * 0.4;
    // Even notes lean right (0.7 left, 1.0 right) and odd notes lean left (1.0 left, 0.7 right).
    const double pan = n % 2 == 0 ? 0.7 : 1.0;
    for (size_t i = 0, k = 0; i < static_cast<size_t>(1.2 * sr) && start + i < frames; ++i) {
      const size_t next = (k + 1) % string.size();
      const double v = string[k];
      string[k] = 0.4985 * (string[k] + string[next]);
      k = next;
      a.left[start + i] += v * pan;
      a.right[start + i] += v * (1.7 - pan);
    }
  }
  return a;
}

}  // namespace ovra
