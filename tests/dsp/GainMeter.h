#pragma once

#include <cmath>
#include <complex>
#include <functional>
#include <vector>

namespace ovra::test {

// Runs a sine (or DC, or the alternating Nyquist signal) of frequency f
// through `process` in blocks, lets it settle, and returns the gain in dB
// measured as the ratio of the output's and the input's Fourier component
// at f over a window of whole cycles.
//   process(in, out, count) must filter the block.
inline double MeasureGainDb(const std::function<void(float*, float*, int)>& process, double f, double sampleRate,
                            int warmup = 48000, int window = 4800, int block = 512) {
  const int total = warmup + window;
  std::vector<float> in(total), out(total);
  const double w = 2.0 * M_PI * f / sampleRate;
  for (int n = 0; n < total; ++n) in[n] = static_cast<float>(std::cos(w * n + 0.3));
  for (int n = 0; n < total; n += block) {
    const int count = std::min(block, total - n);
    process(in.data() + n, out.data() + n, count);
  }
  std::complex<double> x{0.0, 0.0}, y{0.0, 0.0};
  for (int n = warmup; n < total; ++n) {
    const std::complex<double> e = std::polar(1.0, -w * n);
    x += static_cast<double>(in[n]) * e;
    y += static_cast<double>(out[n]) * e;
  }
  return 20.0 * std::log10(std::abs(y) / std::abs(x));
}

}  // namespace ovra::test
