#include "dsp/Oversampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ovra {

namespace {

// Smallest power of two >= n (n >= 1).
int PowerOfTwoAtLeast(int n) {
  int p = 1;
  while (p < n) p <<= 1;
  return p;
}

// Copies n samples of ring from index start (wrapping) to dst and leaves
// zeros behind, ready for the next overlap-add.
void Drain(BufferCircular& ring, int start, float* dst, int n) {
  float* data = ring.data.data();
  const int first = std::min(n, ring.size - start);
  std::memcpy(dst, data + start, sizeof(float) * first);
  std::memset(data + start, 0, sizeof(float) * first);
  std::memcpy(dst + first, data, sizeof(float) * (n - first));
  std::memset(data, 0, sizeof(float) * (n - first));
}

}  // namespace

Oversampler::Oversampler(int factorIn, int blockSizeIn)
    : factor(std::clamp(factorIn, 1, 4)),
      blockSize(std::max(blockSizeIn, 1)),
      phaseLength((kPrototypeLength - 1) / factor + 1) {
  // Windowed sinc with its cutoff at half the host rate, as a fraction of
  // the high rate. The sinc in double, each factor rounded to float.
  const float cutoff = 0.5f / static_cast<float>(factor);
  const int centre = (kPrototypeLength - 1) / 2;
  prototype.Assign(kPrototypeLength, 0.0f);
  for (int j = 0; j < kPrototypeLength; ++j) {
    const int t = j - centre;
    float h;
    if (t == 0) {
      h = 2.0f * cutoff;
    } else {
      h = static_cast<float>(std::sin(6.283185307179586 * static_cast<double>(cutoff) * t) *
                             (0.3183098861837907 / t));
    }
    // Hann window over 50 intervals.
    const float window = static_cast<float>(0.5 - 0.5 * std::cos(j * 0.12566370614359174));
    prototype[j] = h * window;
  }

  for (int p = 0; p < factor; ++p) {
    phases[p].Assign(phaseLength, 0.0f);
    for (int i = 0; p + i * factor < kPrototypeLength; ++i) phases[p][i] = prototype[p + i * factor];
  }

  convolution.Prepare(blockSize, phaseLength);
  convolutionOut.Assign(phaseLength + blockSize - 1, 0.0f);
  gathered.Assign(blockSize, 0.0f);
  upRing.Allocate(PowerOfTwoAtLeast((phaseLength + blockSize) * factor));
  downInRing.Allocate(PowerOfTwoAtLeast((phaseLength + blockSize + 1) * factor));
  downOutRing.Allocate(PowerOfTwoAtLeast(phaseLength + blockSize + 1));
}

// Phase p of the prototype, convolved with the host-rate block, gives the
// high-rate outputs at offsets p, p + L, p + 2L, … from the write index: the
// zero-stuffed input filtered by the prototype.
void Oversampler::Upsample(const float* in, float* out, int count) {
  if (count <= 0) return;
  const int w = upRing.writeIndex;
  const int mask = upRing.mask;
  float* ring = upRing.data.data();
  const int produced = count + phaseLength - 1;
  for (int p = 0; p < factor; ++p) {
    convolution.Process(in, count, phases[p].data(), phaseLength, convolutionOut.data());
    int index = (w + p) & mask;
    for (int k = 0; k < produced; ++k) {
      ring[index] += convolutionOut[k];
      index = (index + factor) & mask;
    }
  }
  Drain(upRing, w, out, count * factor);
  upRing.writeIndex = (w + count * factor) & mask;
}

// y[k] = Σ_t h[t]·x[i0 + k·L − t]: phase p filters the input samples at
// offsets −p, L − p, 2L − p, … (the first ones from the previous block) and
// all L results add into the same host-rate outputs.
void Oversampler::Downsample(const float* in, float* out, int count) {
  const int m = count / factor;
  if (m <= 0) return;
  const int i0 = downInRing.writeIndex;
  const int inMask = downInRing.mask;
  downInRing.Write(in, count);
  const float* history = downInRing.data.data();

  const int d = downOutRing.writeIndex;
  for (int p = 0; p < factor; ++p) {
    int index = (i0 - p) & inMask;
    for (int k = 0; k < m; ++k) {
      gathered[k] = history[index];
      index = (index + factor) & inMask;
    }
    convolution.Process(gathered.data(), m, phases[p].data(), phaseLength, convolutionOut.data());
    downOutRing.Accumulate(d, convolutionOut.data(), m + phaseLength - 1);
  }
  Drain(downOutRing, d, out, m);
  downOutRing.writeIndex = (d + m) & downOutRing.mask;
}

void Oversampler::Reset() {
  upRing.Clear();
  downInRing.Clear();
  downOutRing.Clear();
}

}  // namespace ovra
